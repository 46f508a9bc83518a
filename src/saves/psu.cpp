/*
 * Turns the bytes of a PSU file into a save tree by walking its records once, front to back. The
 * folder entry gives the record count, and each file entry's length decides where the next entry
 * is looked for. Every range is checked against the input before it is read, and the first failure
 * discards what was gathered.
 */
#include "saves/psu.h"

#include <algorithm>

namespace velorum::saves {

namespace {

constexpr std::size_t kRecord = 512;

std::unexpected<CardError> psu_error(std::string_view reason) {
  return std::unexpected(card_corrupt("psu: " + std::string(reason)));
}

// Does no bounds check: the caller must know that 512 bytes exist from offset on.
Entry entry_at(ByteView bytes, std::uint64_t offset) {
  Entry e;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), kRecord, e.begin());
  return e;
}

}  // namespace

CardResult<PsuSave> parse_psu_file(ByteView bytes) {
  if (bytes.size() < kRecord) return psu_error("too short");
  PsuSave save{{entry_at(bytes, 0), {}, {}}, {}};
  SaveTree& tree = save.tree;
  if (!is_folder(tree)) return psu_error("the first entry is not a folder");
  if (!(entry_mode(tree.entry) & kModeExists)) return psu_error("the folder is marked deleted");
  // The count includes "." and "..", so 5 means three files, deleted ones among them.
  const std::uint32_t count = entry_length(tree.entry);
  if (count < 2) return psu_error("folder entry count below 2");
  // Two entries take a cluster of a card: more than the card's clusters
  // can never be played, however small the files.
  if (count / 2 > kAllocClusters) return std::unexpected(card_does_not_fit());
  std::uint64_t offset = kRecord;
  for (std::uint32_t record = 0; record < count; ++record) {
    if (offset + kRecord > bytes.size()) return psu_error("entry past the end");
    const Entry entry = entry_at(bytes, offset);
    if (record < 2) {
      const std::string name = entry_name(entry);
      if (name != "." && name != "..") return psu_error("missing \".\" or \"..\" entry");
      offset += kRecord;
      continue;
    }
    if (is_folder(entry)) return psu_error("nested folder");
    const std::uint64_t length = entry_length(entry);
    const std::uint64_t data = offset + kRecord;
    // Only the data must be present; a last file whose padding is cut off still passes.
    if (data + length > bytes.size()) return psu_error("file data past the end");
    if (entry_mode(entry) & kModeExists)
      tree.children.push_back({entry,
                               {},
                               Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(data),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(data + length))});
    else
      save.deleted.push_back(printable(entry_name(entry)));
    // Rounds up to whole 1024-byte blocks: length 0 adds 0, 1 adds 1024, 1025 adds 2048. Deleted
    // files are stepped over the same way.
    offset = data + (length + 1023) / 1024 * 1024;
  }
  if (card_clusters(std::span(&tree, 1)) > kAllocClusters) return std::unexpected(card_does_not_fit());
  return save;
}

}  // namespace velorum::saves
