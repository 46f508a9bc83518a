#pragma once
// An exclusive lock on a whole file, held by an open handle: it lasts exactly
// as long as the handle stays open, also across a crash of the holder (the
// system drops it with the handle). The file itself is never deleted.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace velorum::platform {

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  std::intptr_t native() const { return handle_; }

 private:
  friend struct FileLockAccess;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release();
  std::intptr_t handle_ = -1;
};

struct FileLockError {
  bool would_block = false;  // another handle holds the lock
  std::string text;          // the system's text of any other failure
};

// Opens the file for reading and writing (made when missing, its content
// kept; others may read, write and delete it) and locks it without waiting:
// flock on Linux, LockFileEx over the whole range on Windows. Another open
// handle's lock, in this process or another, gives would-block.
std::expected<FileLock, FileLockError> try_lock_file(const std::filesystem::path& file);

}  // namespace velorum::platform
