#pragma once
// The one copy through which the data moves duplicate player and game data:
// every file is hashed while it is copied, given its source's modified time,
// read back and compared by size and SHA-256 before it counts; the copies are
// flushed to the disk together before the copy reports success.
// Its companions list, hash and remove trees the same way: a link is never
// followed, so a tree with a cycle in it is walked once.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/progress.h"
#include "platform/file_moves.h"
#include "relocation/file_ops.h"

namespace velorum::relocation {

// One copied file as it was found, so that a later removal of the original
// can tell that it is still the file that was copied.
struct CopiedFile {
  fs::path relative;
  std::uint64_t size = 0;
  std::optional<platform::FileTime> modified;
};

struct CopySummary {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  // Relative path (empty for a single-file source) -> lower-case hex SHA-256
  // of the source bytes as read.
  std::map<fs::path, std::string> digests;
  // One note per entry left out: links and entries that are not plain files.
  std::vector<std::string> skipped;
  std::vector<CopiedFile> copied;
};

// Copies the file, or the folder's content, to the destination. Existing
// target files are replaced; nothing is ever deleted. Progress reports
// {"copying", bytes copied so far in this call, 0} after every chunk. A
// failure is one line naming the path and what went wrong; everything copied
// up to it stays. The copies are on the disk when it succeeds, unless the
// caller takes the flush over: then the files written are added to
// `flush_later` for the caller's one flush of everything it copied.
std::expected<CopySummary, std::string> copy_verified(const fs::path& source, const fs::path& destination,
                                                      const SourceOpener& open_source, const core::ProgressFn& progress,
                                                      std::vector<fs::path>* flush_later = nullptr);

struct ListedEntry {
  fs::path path;
  platform::EntryKind kind = platform::EntryKind::File;  // File, Link or Other; never Folder
};

// Every entry under the path that is not a folder (a link to a folder is
// listed, not entered), sorted component by component; the path itself when
// it is not a folder; nothing when it does not exist.
std::expected<std::vector<ListedEntry>, std::string> list_entries(const fs::path& path);
std::expected<std::vector<fs::path>, std::string> list_files(const fs::path& path);

struct FileHash {
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const FileHash&) const = default;
};

std::expected<FileHash, std::string> hash_file(const fs::path& file);

// True when the path holds any file (an empty file and a link count), or when
// it exists and cannot be listed.
bool has_files(const fs::path& path);

// Removes a folder tree that holds nothing but folders, deepest first.
// Nothing to do for a missing path; a file or a link is an error.
std::expected<void, std::string> remove_empty_tree(const fs::path& path);

// The sizes of every file under the path added up; an unreadable size counts 0.
std::uint64_t tree_size(const fs::path& path);

// Each entry under the path by relative path: its size and digest; a link or
// another entry that is not a plain file is recorded as such, so two trees
// compare equal only when they hold the same plain files.
using TreeHash = std::map<fs::path, FileHash>;
std::expected<TreeHash, std::string> hash_tree(const fs::path& path);

struct RemovalResult {
  std::vector<std::string> kept;  // one text per entry that stays, with why
};

// Removes from `source` exactly the files of `summary` that are still as they
// were copied (same size and modified time), then every folder left empty,
// deepest first. Anything else stays: files that appeared or changed after
// the copy, links, and entries that could not be removed.
RemovalResult remove_copied_files(const fs::path& source, const CopySummary& summary);

}  // namespace velorum::relocation
