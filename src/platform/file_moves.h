#pragma once
// File operations of the data moves: renames that never replace, folder
// listings that never follow links, and files read and written for a copy
// whose every byte is checked.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace velorum::platform {

struct MoveError {
  std::string text;           // the system's text
  bool cross_device = false;  // the target is on another disk: only a copy can move it
};

// Renames a file or folder. Fails, changing nothing, when anything exists at
// the target: the data moves rely on an existing entry never being replaced.
std::expected<void, MoveError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// What a path names, the entry itself and never what a link points to. A
// symbolic link, a junction and any other reparse point count as Link; a
// device, pipe or socket as Other.
enum class EntryKind { Missing, File, Folder, Link, Other };
std::expected<EntryKind, std::string> entry_kind(const std::filesystem::path& path);

struct FolderEntry {
  std::filesystem::path path;  // the folder joined with the entry's name
  EntryKind kind = EntryKind::Other;
};

// The folder's entries in the order the file system gives them.
std::expected<std::vector<FolderEntry>, std::string> list_folder(const std::filesystem::path& folder);

// Removes one entry: a file, an empty folder, or a link itself (a symbolic
// link or a junction, to a file or a folder), never what a link points at.
std::expected<void, std::string> remove_entry(const std::filesystem::path& path);

// A name to keep a copy of a file under that no earlier copy holds: `first`
// when nothing is there, else "{first}-{n}" with n one above the highest such
// number beside it (2 at the least), so a later copy never takes an earlier
// one's place and the numbers tell their order.
std::filesystem::path free_copy_name(const std::filesystem::path& first);

// Renames the file to free_copy_name(first), never over anything: a name
// taken meanwhile moves it on to the next. The answer is the name it now has.
std::expected<std::filesystem::path, std::string> rename_aside(const std::filesystem::path& file,
                                                               const std::filesystem::path& first);

// Times as the data moves keep them, to the file system's precision.
using FileTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The last-modified time of a file, following a link.
std::expected<FileTime, std::string> modified_time(const std::filesystem::path& path);

// A file open for reading while other programs may read, write, rename and
// delete it. Only a regular file opens, without waiting: a pipe or a device in
// its place is the error "not a regular file".
class InputFile {
 public:
  static std::expected<InputFile, std::string> open(const std::filesystem::path& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Up to `buffer.size()` bytes; 0 at the end.
  std::expected<std::size_t, std::string> read(std::span<std::byte> buffer);
  // The file's length now.
  std::expected<std::uint64_t, std::string> length() const;

 private:
  explicit InputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// A file created anew (an existing one is truncated) and open for writing.
class NewFile {
 public:
  static std::expected<NewFile, std::string> create(const std::filesystem::path& path);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  std::expected<void, std::string> write(std::span<const std::byte> bytes);
  // Down to the disk, so that a power cut after it keeps the bytes.
  std::expected<void, std::string> flush_to_disk();
  // Starts writing what was written so far to the disk and returns at once,
  // so that a later flush (flush_files_to_disk) finds little left to do. The
  // bytes are not durable until that flush. Nothing happens where the system
  // has no such start.
  void start_write_back();
  // Sets the last-modified time and leaves the other times alone; later
  // writes are not expected.
  std::expected<void, std::string> set_modified_time(FileTime time);
  std::expected<void, std::string> close();

 private:
  explicit NewFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Flushes many written files down to the disk together, their names in
// their folders included. Linux flushes each file system they lie on once
// (syncfs), far cheaper than a flush per file, which waits for the journal
// each time; Windows flushes each file in turn.
std::expected<void, std::string> flush_files_to_disk(std::span<const std::filesystem::path> files);

// Gives moved files and folders the access a file made in their new place
// gets. Windows resets their ACLs to the inherited ones with icacls.exe; its
// exit code comes back (0: all reset), or why it could not be started or
// waited for. Linux sets each entry's mode to what the process's umask gives
// new files (keeping the execute bits of files that had one) without
// following links; it goes on past an entry it cannot change and answers 0,
// or the first such entry with the system's text.
std::expected<int, std::string> reset_folder_permissions(const std::filesystem::path& folder);

}  // namespace velorum::platform
