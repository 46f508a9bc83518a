#pragma once
// The file operations every data move is built on, passed in as a small table
// so that a test can make a rename fail or cross a disk, and the comparisons
// of folders as the disk sees them.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace velorum::relocation {

namespace fs = std::filesystem;

struct IoError {
  std::string text;           // the system's text
  bool cross_device = false;  // the target is on another disk
};

// An open source file.
class SourceReader {
 public:
  virtual ~SourceReader() = default;
  // Up to `buffer.size()` bytes; 0 at the end.
  virtual std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) = 0;
};

using SourceOpener = std::function<std::expected<std::unique_ptr<SourceReader>, std::string>(const fs::path&)>;
using RenameOp = std::function<std::expected<void, IoError>(const fs::path& from, const fs::path& to)>;

// Opens the file for reading only, while other programs may read, write and
// delete it.
std::expected<std::unique_ptr<SourceReader>, std::string> open_for_reading(const fs::path& file);

// A rename that fails, changing nothing, when anything is at the target: an
// entry that appeared there meanwhile is never replaced.
std::expected<void, IoError> rename_entry(const fs::path& from, const fs::path& to);

struct RelocationOps {
  RenameOp rename;
  SourceOpener open;
};

// The file system's own: `rename_entry` and `open_for_reading`.
RelocationOps file_system_ops();

// The system's text of a standard library error, in the platform's form.
std::string io_text(const std::error_code& error);

// The path as text for messages, markers and the log.
std::string display(const fs::path& path);

// The folders as the disk sees them: spelled alike, or the same folder
// reached through a link or another spelling.
bool same_real_folder(const fs::path& a, const fs::path& b);
// The path is the folder itself or lies below it, links resolved.
bool real_inside(const fs::path& path, const fs::path& folder);

// Makes the folder with every missing folder above it; an existing folder is
// fine. The error is the system's text.
std::expected<void, std::string> make_folders(const fs::path& folder);

// Something is at the path (the entry itself, a link not followed); also
// true when the path cannot be looked at.
bool entry_exists(const fs::path& path);
// The path is a folder itself, not a link to one.
bool is_plain_folder(const fs::path& path);

// Removes a file, or a folder with everything in it, never following a link
// (a link is removed itself). Errors are ignored: what cannot go stays.
void remove_tree(const fs::path& path);

}  // namespace velorum::relocation
