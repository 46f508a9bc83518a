#include "platform/os_error.h"

#include <windows.h>
// The NTSTATUS translation builds on the types of windows.h.
#include <winternl.h>

#include <utility>

#include "platform/windows/status.h"
#include "platform/windows/wide.h"

namespace velorum::platform {
namespace {

// Not named by every SDK's headers.
constexpr int kDiskQuotaExceeded = 1295;

// An HRESULT that only wraps a Win32 code is kept as that code.
int normalised(int code) {
  auto bits = static_cast<std::uint32_t>(code);
  if ((bits & 0xFFFF0000u) == 0x80070000u) return static_cast<int>(bits & 0xFFFFu);
  return code;
}

std::uint32_t hresult_of(int code) { return static_cast<std::uint32_t>(HRESULT_FROM_WIN32(static_cast<DWORD>(code))); }

std::string system_message(int code) {
  wchar_t* buffer = nullptr;
  // Inserts stay unfilled here; the plain form drops them.
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = n ? win::narrow(std::wstring_view(buffer, n)) : std::string();
  if (buffer) ::LocalFree(buffer);
  return detail::plain_system_message(message);
}

// The Win32 code that stands for an errno value of the C runtime.
DWORD win32_code_of(int errno_value) {
  switch (static_cast<std::errc>(errno_value)) {
    case std::errc::no_such_file_or_directory:
      return ERROR_FILE_NOT_FOUND;
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
    case std::errc::is_a_directory:
      return ERROR_ACCESS_DENIED;
    case std::errc::file_exists:
      return ERROR_ALREADY_EXISTS;
    case std::errc::not_a_directory:
      return ERROR_DIRECTORY;
    case std::errc::directory_not_empty:
      return ERROR_DIR_NOT_EMPTY;
    case std::errc::no_space_on_device:
      return ERROR_DISK_FULL;
    case std::errc::cross_device_link:
      return ERROR_NOT_SAME_DEVICE;
    case std::errc::filename_too_long:
      return ERROR_FILENAME_EXCED_RANGE;
    case std::errc::invalid_argument:
      return ERROR_INVALID_PARAMETER;
    case std::errc::bad_file_descriptor:
      return ERROR_INVALID_HANDLE;
    case std::errc::not_enough_memory:
      return ERROR_NOT_ENOUGH_MEMORY;
    case std::errc::too_many_files_open:
      return ERROR_TOO_MANY_OPEN_FILES;
    case std::errc::device_or_resource_busy:
      return ERROR_BUSY;
    case std::errc::read_only_file_system:
      return ERROR_WRITE_PROTECT;
    case std::errc::io_error:
      return ERROR_IO_DEVICE;
    case std::errc::not_supported:
    case std::errc::function_not_supported:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_SUCCESS;
  }
}

}  // namespace

OsError::OsError(int code) : code_(normalised(code)), message_(system_message(code_)) {}

OsError OsError::last() { return OsError(static_cast<int>(::GetLastError())); }

OsError OsError::from(const std::error_code& error) {
  if (error.category() == std::system_category()) return OsError(error.value());
  if (error.category() == std::generic_category()) {
    if (DWORD code = win32_code_of(error.value())) return OsError(static_cast<int>(code));
  }
  // No Win32 code says the same: the library's message with the general failure code.
  return OsError(static_cast<int>(E_FAIL), error.message());
}

OsErrorKind OsError::kind() const {
  switch (code_) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return OsErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
      return OsErrorKind::AccessDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
      return OsErrorKind::NoSpace;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return OsErrorKind::InUse;
    default:
      return OsErrorKind::Other;
  }
}

std::string OsError::text() const { return detail::hresult_text(message_, hresult_of(code_)); }

namespace win {

OsError nt_status_error(LONG status) {
  ULONG code = ::RtlNtStatusToDosError(status);
  // A status without a Win32 counterpart is shown as the HRESULT that wraps it.
  if (code == ERROR_MR_MID_NOT_FOUND) return OsError(static_cast<int>(HRESULT_FROM_NT(status)));
  return OsError(static_cast<int>(code));
}

}  // namespace win
}  // namespace velorum::platform
