#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os_error.h"

namespace velorum::platform {

struct FileLockAccess {
  static FileLock make(int fd) { return FileLock(fd); }
};

void FileLock::release() {
  // Closing the descriptor drops the lock: flock belongs to the open file,
  // which only a child started with it as its shared lock inherits.
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

std::expected<FileLock, FileLockError> try_lock_file(const std::filesystem::path& file) {
  int fd;
  do {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(FileLockError{false, system_error_text(errno)});
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(FileLockError{code == EWOULDBLOCK, system_error_text(code)});
  }
  return FileLockAccess::make(fd);
}

}  // namespace velorum::platform
