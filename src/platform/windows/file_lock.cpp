/*
 * Takes an exclusive lock on a file without waiting, creating the file when it is missing. The
 * open handle carries the lock, so the returned FileLock must be kept for as long as the lock is
 * needed.
 */
#include "platform/file_lock.h"

#include <windows.h>

#include <utility>

#include "platform/os_error.h"

namespace velorum::platform {

struct FileLockAccess {
  static FileLock make(HANDLE h) { return FileLock(reinterpret_cast<std::intptr_t>(h)); }
};

void FileLock::release() {
  // Closing the handle drops its byte-range lock.
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

std::expected<FileLock, FileLockError> try_lock_file(const std::filesystem::path& file) {
  HANDLE h =
      ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(FileLockError{false, system_error_text(::GetLastError())});
  OVERLAPPED at{};
  // The range starts at offset 0 and may reach past the end of the file, so even an empty file can
  // be locked.
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF, 0xFFFFFFFF, &at)) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(h);
    // The flag is true only when someone else holds the lock, which separates that case from a
    // real failure.
    return std::unexpected(FileLockError{code == ERROR_LOCK_VIOLATION, system_error_text(static_cast<int>(code))});
  }
  return FileLockAccess::make(h);
}

}  // namespace velorum::platform
