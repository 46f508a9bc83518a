/*
 * Reads and writes byte buffers with failures returned as values, and finds or makes up names that
 * a timestamp puts in order. The input readers go through read_bytes and ask it for one byte past
 * their limit, which is how they tell a file that fits from one that is too large. The
 * stamped-name functions share stamped_keys, which parses a folder's names into sortable keys;
 * next_stamped_path must keep making names that it can parse, or the order is lost.
 */
#include "saves/files.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace velorum::saves {

std::string io_text(const std::error_code& error) { return core::sanitize_utf8(platform::OsError::from(error).text()); }

std::expected<Bytes, std::error_code> read_bytes(const fs::path& file, std::uint64_t limit, platform::FileKinds kinds) {
  Bytes bytes;
  if (auto error = platform::read_file_prefix_into(file, limit, bytes, kinds)) return std::unexpected(error);
  return bytes;
}

std::expected<InputFile, std::string> read_input_file(const fs::path& file, std::uint64_t limit,
                                                      platform::FileKinds kinds) {
  auto read = read_input_bytes(file, limit, kinds);
  if (!read) return std::unexpected(fmt::format("{}: {}", core::path_text(file), io_text(read.error())));
  return std::move(*read);
}

std::expected<InputFile, std::error_code> read_input_bytes(const fs::path& file, std::uint64_t limit,
                                                           platform::FileKinds kinds) {
  auto bytes = read_bytes(file, limit + 1, kinds);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() <= limit) {
    // Taken before the buffer is moved, since the moved-from buffer no longer gives the size.
    const std::uint64_t size = bytes->size();
    return InputFile{std::move(*bytes), size};
  }
  std::error_code error;
  const auto size = fs::file_size(file, error);
  // If the size cannot be asked, the count of bytes read stands in: it is limit + 1, so a caller
  // comparing it with the limit still sees a file that is too large.
  return InputFile{{}, error ? bytes->size() : size};
}

std::error_code write_bytes(const fs::path& file, ByteView bytes) {
  return platform::write_file_flushed(file,
                                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::error_code write_bytes_replacing(const fs::path& file, ByteView bytes, const fs::path& temporary) {
  // A failed write returns before the rename, so the file itself is untouched. Both paths belong
  // on one file system, because a rename does not copy across.
  if (auto error = write_bytes(temporary, bytes)) return error;
  std::error_code error;
  fs::rename(temporary, file, error);
  return error;
}

std::string name_text(const fs::path& path) { return core::path_text(path.filename()); }

std::optional<std::string> exact_name_text(const fs::path& path) {
  try {
    const auto u8 = path.filename().u8string();
    std::string text(u8.begin(), u8.end());
    // Sanitizing changes a name only if it holds invalid UTF-8, so any difference means the text
    // would not lead back to the same entry.
    if (core::sanitize_utf8(text) != text) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// A stamped name's place in time: its stamp, then its copy number (1 for none).
using StampKey = std::pair<std::string, unsigned long>;

// The stamped names of `folder` with their keys, oldest first.
std::vector<std::pair<StampKey, fs::path>> stamped_keys(const fs::path& folder, std::string_view prefix,
                                                        std::string_view suffix) {
  constexpr std::size_t kStamp = 15;  // YYYYMMDD-HHMMSS
  const auto digits = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::vector<std::pair<StampKey, fs::path>> found;
  std::error_code error;
  // A folder that cannot be opened gives an empty list, and an error midway keeps the names found
  // so far; neither is reported to the caller.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = name_text(it->path());
    // The length test keeps the prefix and suffix from overlapping and makes sure all 15 stamp
    // characters are there for the indexing below.
    if (name.size() < prefix.size() + kStamp + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
      continue;
    const std::string_view middle =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::string_view stamp = middle.substr(0, kStamp);
    const std::string_view copy = middle.substr(kStamp);
    if (stamp[8] != '-' || !digits(stamp.substr(0, 8)) || !digits(stamp.substr(9))) continue;
    // A dash and at most nine digits: 999999999 fits a 32-bit unsigned long, so stoul cannot go
    // out of range.
    if (!copy.empty() && (!copy.starts_with('-') || !digits(copy.substr(1)) || copy.size() > 10)) continue;
    found.push_back({{std::string(stamp), copy.empty() ? 1ul : std::stoul(std::string(copy.substr(1)))}, it->path()});
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

fs::path next_stamped_path(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                           const std::string& stamp) {
  const auto found = stamped_keys(folder, prefix, suffix);
  // A clock set back would give a name older than the newest one there: the
  // new name then takes the newest stamp with the next copy number instead.
  StampKey key{stamp, 1};
  // With 20240102-030405-2 as the newest and 20240102-030400 asked for, the key becomes
  // {20240102-030405, 3}. Stamps have a fixed width, so comparing them as text compares them in
  // time.
  if (!found.empty() && found.back().first >= key) key = {found.back().first.first, found.back().first.second + 1};
  const auto name = [&] {
    return folder / (key.second == 1 ? fmt::format("{}{}{}", prefix, key.first, suffix)
                                     : fmt::format("{}{}-{}{}", prefix, key.first, key.second, suffix));
  };
  // The link itself is looked at, not what it points to, so a dangling link also counts as a taken
  // name.
  std::error_code ignored;
  while (fs::exists(fs::symlink_status(name(), ignored))) ++key.second;
  return name();
}

std::vector<fs::path> stamped_entries(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
  const auto found = stamped_keys(folder, prefix, suffix);
  std::vector<fs::path> paths;
  paths.reserve(found.size());
  for (const auto& [key, path] : found) paths.push_back(path);
  return paths;
}

std::optional<fs::path> newest_stamped(const fs::path& folder, std::string_view prefix) {
  auto entries = stamped_entries(folder, prefix, {});
  if (entries.empty()) return std::nullopt;
  return std::move(entries.back());
}

}  // namespace velorum::saves
