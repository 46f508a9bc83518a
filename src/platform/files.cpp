#include "platform/files.h"

#include <random>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/file_replace.h"

namespace velorum::platform {
namespace {

std::string path_text(const std::filesystem::path& p) {
  try {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
  } catch (const std::exception&) {
    return "(a name that is not text)";  // a lone UTF-16 surrogate on Windows
  }
}

std::string rename_error(const std::filesystem::path& from, const std::filesystem::path& to,
                         const std::error_code& error) {
  return fmt::format("cannot rename {} to {}: {}", path_text(from), path_text(to), error.message());
}

// "<file_name>.<8 lowercase hex digits>.tmp", compared as the system's own
// names: no case folding, so "ABCD0123" is not one.
bool names_a_temporary_of(const std::filesystem::path& name, const std::filesystem::path& file_name) {
  const auto& n = name.native();
  const auto& f = file_name.native();
  constexpr std::string_view kTail = ".01234567.tmp";
  if (f.empty() || n.size() != f.size() + kTail.size() || n.compare(0, f.size(), f) != 0) return false;
  for (std::size_t i = 0; i < kTail.size(); ++i) {
    const std::filesystem::path::value_type c = n[f.size() + i];
    const bool digit = i >= 1 && i <= 8;
    if (digit ? !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
              : c != static_cast<std::filesystem::path::value_type>(kTail[i]))
      return false;
  }
  return true;
}

}  // namespace

namespace detail {

std::filesystem::path fresh_temporary_name(const std::filesystem::path& file) {
  thread_local std::mt19937 random{std::random_device{}()};
  auto tmp = file;
  tmp += fmt::format(".{:08x}.tmp", random());
  return tmp;
}

std::vector<std::filesystem::path> replace_temporaries(const std::filesystem::path& file) {
  const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const auto file_name = file.filename();
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (names_a_temporary_of(it->path().filename(), file_name)) found.push_back(it->path());
  }
  return found;
}

}  // namespace detail

std::expected<void, std::string> replace_file(const std::filesystem::path& file, std::string_view bytes,
                                              Access access) {
  auto replace = detail::FileReplace::begin(file, access);
  if (!replace) return std::unexpected(replace.error());
  if (auto written = replace->write(bytes); !written) return written;
  return replace->commit();
}

std::expected<void, std::string> exchange_by_renames(const std::filesystem::path& a, const std::filesystem::path& b,
                                                     const std::filesystem::path& aside, const RenameStep& rename) {
  // Three renames; each failure undoes the steps before it.
  if (auto ec = rename(b, aside)) return std::unexpected(rename_error(b, aside, ec));
  if (auto ec = rename(a, b)) {
    (void)rename(aside, b);
    return std::unexpected(rename_error(a, b, ec));
  }
  if (auto ec = rename(aside, a)) {
    if (!rename(b, a)) (void)rename(aside, b);
    return std::unexpected(rename_error(aside, a, ec));
  }
  return {};
}

std::expected<std::string, std::string> read_bounded_file(const std::filesystem::path& file, std::size_t limit) {
  auto text = read_regular_file(file, limit + 1);
  if (text && text->size() > limit)
    return std::unexpected(fmt::format("{}: larger than {} bytes", path_text(file), limit));
  return text;
}

std::expected<void, std::string> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b,
                                                const std::filesystem::path& aside) {
  auto atomic = exchange_atomically(a, b);
  if (!atomic) return std::unexpected(atomic.error());
  if (*atomic == Exchanged::Done) return {};
  return exchange_by_renames(a, b, aside, [](const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec;
  });
}

}  // namespace velorum::platform
