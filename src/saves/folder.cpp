/*
 * Stores a save tree as an ordinary folder, reads it back, and lets a write that was cut short be
 * finished or cleared later. write_save_folder builds the copy under a staging name, with a marker
 * first and the child list last, moves an earlier copy aside, renames the new one into place and
 * then drops the marker. finish_interrupted_writes judges what it finds by those same two files,
 * so the order in which they appear and vanish must hold. read_stored restores the entries kept on
 * disk, while read_plain makes new ones for a folder that has none; both recurse with one shared
 * budget.
 */
#include "saves/folder.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/remove_tree.h"
#include "core/text.h"
#include "platform/file_moves.h"
#include "platform/files.h"
#include "saves/files.h"

namespace velorum::saves {

namespace {

constexpr std::string_view kItemFile = "_item.hex";
constexpr std::string_view kChildrenFile = "_children.txt";
// Longer than any card name, so no child can ever carry it.
constexpr std::string_view kChildrenWriting = "_children.txt.writing-in-progress";
constexpr std::string_view kStagingPrefix = ".staging-";
constexpr std::string_view kStagingMarker = kStagingMarkerName;
constexpr std::uint16_t kModePlainFolder = 0x8427;
constexpr std::uint16_t kModePlainFile = 0x8497;
// A folder's entries and lines can never need more than this.
constexpr std::uint64_t kItemFileLimit = 64ull * 1024;
constexpr std::uint64_t kChildrenFileLimit = 32ull * 1024 * 1024;

// What one read may hold in file data: no more than a card carries.
struct Budget {
  // Passed by reference through the whole recursion, so it limits the sum over all files of a tree
  // and not each file by itself.
  std::uint64_t left = std::uint64_t{kAllocClusters} * kClusterBytes;
};

// T cannot be deduced from the argument, so each call names its own result type; the value built
// holds just the error.
template <class T>
std::unexpected<FolderError> io_failure(const std::error_code& error) {
  return std::unexpected(folder_io(error));
}

// The view borrows the text, which must outlive the call that uses it.
ByteView text_bytes(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

FolderResult<Entry> decode_entry(std::string_view hex) {
  if (hex.size() % 2) return std::unexpected(folder_layout("odd-length hex"));
  Bytes bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(folder_layout("bad hex digit"));
    // The first digit is the high half: "8f" gives 8 * 16 + 15 = 143, the reverse of hex_encode.
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  auto entry = check_entry_size(bytes);
  if (!entry) return std::unexpected(folder_card(entry.error()));
  return *entry;
}

FolderResult<std::string> read_text(const fs::path& file, std::uint64_t limit) {
  // One byte more than allowed is asked for, so a text of exactly the limit passes and a longer
  // one fails, instead of being cut off and parsed as if it were whole.
  auto bytes = read_bytes(file, limit + 1);
  if (!bytes) return std::unexpected(folder_io(bytes.error()));
  if (bytes->size() > limit) return std::unexpected(folder_layout(fmt::format("{} is too large", name_text(file))));
  return std::string(bytes->begin(), bytes->end());
}

FolderResult<Bytes> read_data(const fs::path& file, Budget& budget) {
  // With 10 bytes left, a 10-byte file passes and leaves 0, after which only empty files fit; an
  // 11-byte file fails here without being read any further.
  auto bytes = read_bytes(file, budget.left + 1);
  if (!bytes) return std::unexpected(folder_io(bytes.error()));
  if (bytes->size() > budget.left) return std::unexpected(folder_card(card_does_not_fit()));
  budget.left -= bytes->size();
  return std::move(*bytes);
}

FolderResult<void> check_names(const SaveTree& tree) {
  if (auto ok = check_tree_names(std::span(&tree, 1)); !ok) return std::unexpected(folder_card(ok.error()));
  return {};
}

// The staging copy loses its completion mark first, so a removal cut short
// never leaves something that looks complete, and its marker last, so that
// what is left is still known as the library's. A link of that name is not the
// library's copy: it goes itself, and what it points at keeps every file.
FolderResult<void> remove_staging(const fs::path& staging) {
  const auto io = [](std::string text) {
    return std::unexpected(FolderError{FolderError::Kind::Io, std::move(text), {}});
  };
  if (platform::entry_kind(staging) == platform::EntryKind::Folder) {
    std::error_code error;
    fs::remove(staging / kChildrenFile, error);
    auto entries = platform::list_folder(staging);
    if (!entries) return io(entries.error());
    for (const auto& entry : *entries) {
      // The marker goes with the folder itself in the last remove_tree. A removal cut short in
      // this loop therefore leaves a folder that staging_target still recognises, and a later
      // finish_interrupted_writes can clear it.
      if (entry.path.filename() == fs::path(kStagingMarker)) continue;
      if (auto removed = core::remove_tree(entry.path); !removed) return io(removed.error());
    }
  }
  if (auto removed = core::remove_tree(staging); !removed) return io(removed.error());
  return {};
}

// The name a staging folder's marker holds: none for a folder without one,
// which is not the library's, or for anything but a folder.
std::optional<std::string> staging_target(const fs::path& staging) {
  const auto kind = platform::entry_kind(staging);
  if (!kind || *kind != platform::EntryKind::Folder) return std::nullopt;
  // The length of the marker's own name serves as the read limit: it is longer than any card name,
  // so a valid name is read whole.
  auto name = platform::read_regular_file(staging / kStagingMarker, kStagingMarker.size());
  if (!name || !check_card_name(*name)) return std::nullopt;
  return std::move(*name);
}

FolderResult<SaveTree> read_stored(const fs::path& folder, int depth, Budget& budget) {
  // The top folder is depth 0, so kMaxDepth levels of sub-folders may lie below it. The limit is
  // what keeps the recursion finite.
  if (depth > kMaxDepth) return std::unexpected(folder_layout(fmt::format("folders nested deeper than {}", kMaxDepth)));
  auto item = read_text(folder / kItemFile, kItemFileLimit);
  if (!item) return std::unexpected(item.error());
  // A view into the text just read, trimmed at both ends so that a final newline, such as an
  // editor adds, does not count as a bad digit.
  std::string_view hex = *item;
  while (!hex.empty() && is_space(hex.front())) hex.remove_prefix(1);
  while (!hex.empty() && is_space(hex.back())) hex.remove_suffix(1);
  auto entry = decode_entry(hex);
  if (!entry) return std::unexpected(entry.error());
  SaveTree tree{*entry, {}, {}};
  if (auto ok = check_card_name(entry_name(tree.entry)); !ok) return std::unexpected(folder_card(ok.error()));

  // A missing list is an error and not an empty folder: write_folder_files leaves a list even when
  // there are no children, so its absence means the write did not finish.
  auto list = read_text(folder / kChildrenFile, kChildrenFileLimit);
  if (!list) return std::unexpected(list.error());
  std::string_view rest = *list;
  std::set<std::string> names;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline takes all the remaining text, and the rest becomes empty to
    // end the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) return std::unexpected(folder_layout("child line without a name"));
    const std::size_t tab2 = line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) return std::unexpected(folder_layout("child line without an entry"));
    const std::string_view kind = line.substr(0, tab1);
    const std::string_view name = line.substr(tab1 + 1, tab2 - tab1 - 1);
    // The entry ends at a third tab if there is one, and what follows it is ignored. In
    // "file<tab>A<tab>ff<tab>x" the second tab is at 6 and the third at 9, so 9 - 6 - 1 = 2
    // characters are taken. Without a third tab the count comes out huge, and substr cuts it at
    // the end of the line.
    const std::string_view child_hex = line.substr(tab2 + 1, line.find('\t', tab2 + 1) - tab2 - 1);
    // The name becomes part of a path below, so it has to pass this check first.
    if (auto ok = check_card_name(name); !ok) return std::unexpected(folder_card(ok.error()));
    // Names that differ only in ASCII case count as duplicates, since on a file system that
    // ignores case both lines would lead to the same file.
    if (!names.insert(core::ascii_lower(name)).second)
      return std::unexpected(
          folder_card(card_corrupt(fmt::format("two entries named {} in one folder", core::ascii_lower(name)))));
    auto child_entry = decode_entry(child_hex);
    if (!child_entry) return std::unexpected(child_entry.error());
    const fs::path path = folder / std::string(name);
    if (kind == "dir") {
      // The child's entry comes from its own _item.hex. The entry on this line has been decoded,
      // so a malformed one still fails the read, but its content is not compared with the child's.
      auto child = read_stored(path, depth + 1, budget);
      if (!child) return std::unexpected(child.error());
      tree.children.push_back(std::move(*child));
    } else if (kind == "file") {
      if (auto ok = check_card_name(entry_name(*child_entry)); !ok) return std::unexpected(folder_card(ok.error()));
      auto data = read_data(path, budget);
      if (!data) return std::unexpected(data.error());
      tree.children.push_back({*child_entry, {}, std::move(*data)});
    } else {
      return std::unexpected(folder_layout(fmt::format("unknown child kind {}", printable(kind))));
    }
  }
  // The entries name the children too, and may differ from their lines.
  if (auto ok = check_sibling_names(tree.children); !ok) return std::unexpected(folder_card(ok.error()));
  return tree;
}

FolderResult<SaveTree> read_plain(const fs::path& folder, int depth, Budget& budget) {
  if (depth > kMaxDepth) return std::unexpected(folder_layout(fmt::format("folders nested deeper than {}", kMaxDepth)));
  // The folder's own name goes into the entry, so a name that could only be shown with replacement
  // characters is refused.
  const auto own_name = exact_name_text(folder);
  if (!own_name) return std::unexpected(folder_layout("folder name is not text"));
  std::error_code error;
  std::vector<std::pair<std::string, fs::directory_entry>> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.emplace_back(name_text(it->path()), *it);
  if (error) return io_failure<SaveTree>(error);
  // The order of a directory listing depends on the file system; sorting by name makes the order
  // of the children depend on the names alone.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // Every entry made here gets zero times, so the dates of the files on disk play no part and the
  // same files can compare equal when they are imported again.
  const Ps2Time zero{};
  auto entry = new_entry(*own_name, kModePlainFolder, zero, zero);
  if (!entry) return std::unexpected(folder_card(entry.error()));
  SaveTree tree{*entry, {}, {}};
  for (const auto& [name, item] : entries) {
    // Tested before the kind of the entry, so a link or device with such a name is passed over too
    // instead of failing the read.
    if (name.starts_with('.') || name.starts_with("_pcsx2")) continue;
    if (item.is_directory(error)) {
      auto child = read_plain(item.path(), depth + 1, budget);
      if (!child) return std::unexpected(child.error());
      tree.children.push_back(std::move(*child));
    } else if (item.is_regular_file(error)) {
      auto child_entry = new_entry(name, kModePlainFile, zero, zero);
      if (!child_entry) return std::unexpected(folder_card(child_entry.error()));
      auto data = read_data(item.path(), budget);
      if (!data) return std::unexpected(data.error());
      tree.children.push_back({*child_entry, {}, std::move(*data)});
    } else {
      // A failed status query also ends up here; it is reported as the system's error, apart from
      // an entry that really is neither file nor folder.
      if (error) return io_failure<SaveTree>(error);
      return std::unexpected(folder_layout(fmt::format("{} is not a file or folder", printable(name))));
    }
  }
  if (auto ok = check_sibling_names(tree.children); !ok) return std::unexpected(folder_card(ok.error()));
  return tree;
}

}  // namespace

std::string folder_error_text(const FolderError& error) {
  switch (error.kind) {
    case FolderError::Kind::Io:
      return error.text;
    case FolderError::Kind::Card:
      return card_error_text(error.card);
    case FolderError::Kind::Layout:
      return fmt::format("folder layout: {}", error.text);
  }
  return error.text;
}

FolderError folder_io(const std::error_code& error) { return {FolderError::Kind::Io, io_text(error), {}}; }
FolderError folder_layout(std::string reason) { return {FolderError::Kind::Layout, std::move(reason), {}}; }
FolderError folder_card(CardError error) { return {FolderError::Kind::Card, {}, std::move(error)}; }

std::string hex_encode(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The folder must already exist. Its own entry is written first, then the children depth first,
// each under the name its entry holds.
FolderResult<void> write_folder_files(const fs::path& folder, const SaveTree& tree) {
  if (auto error = write_bytes(folder / kItemFile, text_bytes(hex_encode(tree.entry)))) return io_failure<void>(error);
  std::string lines;
  for (const auto& child : tree.children) {
    const std::string name = entry_name(child.entry);
    lines += fmt::format("{}\t{}\t{}\n", is_folder(child) ? "dir" : "file", name, hex_encode(child.entry));
    const fs::path path = folder / name;
    if (is_folder(child)) {
      std::error_code error;
      fs::create_directory(path, error);
      if (error) return io_failure<void>(error);
      // A sub-folder is finished, with its own list, before this folder's list appears, so the
      // list at the top vouches for the whole tree below it.
      if (auto written = write_folder_files(path, child); !written) return written;
    } else if (auto error = write_bytes(path, child.data)) {
      return io_failure<void>(error);
    }
  }
  // The list goes last and in one step: its presence says the folder is whole.
  if (auto error = write_bytes_replacing(folder / kChildrenFile, text_bytes(lines), folder / kChildrenWriting))
    return io_failure<void>(error);
  return {};
}

FolderResult<fs::path> write_save_folder(const fs::path& parent, const SaveTree& tree, const Clock& clock) {
  // Names turn into paths further down, so the whole tree is checked before anything on disk is
  // touched.
  if (auto ok = check_names(tree); !ok) return std::unexpected(ok.error());
  const std::string name = entry_name(tree.entry);
  const fs::path target = parent / name;
  fs::path staging = parent / (std::string(kStagingPrefix) + name);
  // A copy of this name that a write cut short left goes; whatever else has
  // the name stays, and the copy is made beside it.
  if (staging_target(staging) == name) {
    if (auto removed = remove_staging(staging); !removed) return std::unexpected(removed.error());
  }
  staging = platform::free_copy_name(staging);
  std::error_code error;
  fs::create_directories(staging, error);
  if (error) return io_failure<fs::path>(error);
  // Written before any of the save's data, so a write that stops at a later step leaves a folder
  // that can be recognised.
  if (auto failed = write_bytes(staging / kStagingMarker, text_bytes(name))) return io_failure<fs::path>(failed);
  if (auto written = write_folder_files(staging, tree); !written) return std::unexpected(written.error());
  // Looks at the entry itself, so a link in the target's place is moved aside as a link, even when
  // what it points to is gone.
  if (fs::exists(fs::symlink_status(target, error))) {
    const fs::path replaced = parent / ".replaced";
    fs::create_directories(replaced, error);
    if (error) return io_failure<fs::path>(error);
    // A stop between this rename and the next leaves no target but a whole staging copy, the state
    // that finish_interrupted_writes completes.
    fs::rename(target, platform::free_copy_name(replaced / fmt::format("{}-{}", name, utc_stamp_now(clock))), error);
    if (error) return io_failure<fs::path>(error);
  }
  fs::rename(staging, target, error);
  if (error) return io_failure<fs::path>(error);
  // The result is ignored because the save is already in place; finish_interrupted_writes takes
  // away a marker that stays behind.
  fs::remove(target / kStagingMarker, error);
  return target;
}

FolderResult<SaveTree> read_save_folder(const fs::path& folder) {
  Budget budget;
  return read_stored(folder, 0, budget);
}

FolderResult<SaveTree> read_folder_tree(const fs::path& folder) {
  Budget budget;
  return read_plain(folder, 0, budget);
}

// Meant for a time when no write to the parent is under way, since a staging copy still being
// filled looks just like one that was cut short.
FolderResult<std::vector<std::string>> finish_interrupted_writes(const fs::path& parent) {
  std::vector<std::string> lines;
  // The parent may be reached through a link (a Replays folder the player
  // keeps on another drive); its entries never are.
  std::error_code missing;
  if (!fs::is_directory(parent, missing)) return lines;
  auto entries = platform::list_folder(parent);
  if (!entries) return std::unexpected(FolderError{FolderError::Kind::Io, entries.error(), {}});
  for (const auto& entry : *entries) {
    if (!name_text(entry.path).starts_with(kStagingPrefix)) {
      // A write cut short right after its copy took its place leaves the
      // marker in the copy, naming that folder; a file of that name holding
      // anything else is not the library's.
      if (entry.kind != platform::EntryKind::Folder) continue;
      std::error_code ignored;
      if (staging_target(entry.path) == name_text(entry.path)) fs::remove(entry.path / kStagingMarker, ignored);
      continue;
    }
    // Only a folder the library made, as its marker proves: a player's
    // folder of a look-alike name stays as it is.
    const auto name = staging_target(entry.path);
    if (!name) continue;
    // The name comes from the marker and not from the staging folder, whose name may have been
    // altered to find a free one.
    const fs::path target = parent / *name;
    std::error_code error;
    const bool whole = fs::is_regular_file(entry.path / kChildrenFile, error);
    const auto there = platform::entry_kind(target);
    // A whole copy without a target was stopped just before its final rename, so that rename is
    // done now. If the target is there, the earlier copy was not yet moved aside: it stays as the
    // valid one and the staging copy goes, as does any copy without its list.
    if (whole && there && *there == platform::EntryKind::Missing) {
      fs::rename(entry.path, target, error);
      if (error) return io_failure<std::vector<std::string>>(error);
      fs::remove(target / kStagingMarker, error);
      lines.push_back(fmt::format("save library: the interrupted write of {} finished", core::path_text(target)));
    } else if (auto removed = remove_staging(entry.path); !removed) {
      return std::unexpected(removed.error());
    } else {
      lines.push_back(fmt::format("save library: leftover {} removed", core::path_text(entry.path)));
    }
  }
  return lines;
}

}  // namespace velorum::saves
