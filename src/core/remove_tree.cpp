/*
 * Deletes depth first: remove_tree asks the platform for the kind of the top entry, and
 * remove_entry_of_kind takes the kinds below it from each folder listing, going down only into
 * entries of kind Folder.
 */
#include "core/remove_tree.h"

#include "platform/file_moves.h"

namespace velorum::core {

namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> remove_entry_of_kind(const fs::path& path, platform::EntryKind kind) {
  if (kind == platform::EntryKind::Missing) return {};
  if (kind == platform::EntryKind::Folder) {
    auto entries = platform::list_folder(path);
    if (!entries) return std::unexpected(entries.error());
    std::expected<void, std::string> first;
    for (const auto& entry : *entries) {
      // A failure does not stop the loop, so the remaining siblings are still tried; later errors
      // are dropped.
      if (auto removed = remove_entry_of_kind(entry.path, entry.kind); !removed && first) first = removed;
    }
    // A folder with something left in it cannot go.
    if (!first) return first;
  }
  auto removed = platform::remove_entry(path);
  // Gone meanwhile is gone all the same.
  if (!removed && platform::entry_kind(path) == platform::EntryKind::Missing) return {};
  return removed;
}

}  // namespace

std::expected<void, std::string> remove_tree(const fs::path& path) {
  auto kind = platform::entry_kind(path);
  if (!kind) return std::unexpected(kind.error());
  return remove_entry_of_kind(path, *kind);
}

}  // namespace velorum::core
