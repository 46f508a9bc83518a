#include "platform/files.h"

#include <windows.h>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/windows/wide.h"

namespace velorum::platform {
namespace {

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE v) : h(v) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

std::string path_error(const std::filesystem::path& path, DWORD code) {
  return fmt::format("{}: {}", win::narrow(path.native()), OsError(static_cast<int>(code)).text());
}

// Antivirus scanners and the search indexer open a file that was just
// written for a moment; replacing it then fails with a sharing or access
// error. Those are tried again for about a second before they count.
DWORD replace_by_rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  constexpr DWORD kWaits[] = {10, 20, 40, 80, 160, 250, 250, 250, 0};
  DWORD code = ERROR_SUCCESS;
  for (DWORD wait : kWaits) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return ERROR_SUCCESS;
    code = ::GetLastError();
    auto kind = OsError(static_cast<int>(code)).kind();
    if (kind != OsErrorKind::InUse && kind != OsErrorKind::AccessDenied) break;
    ::Sleep(wait);
  }
  return code;
}

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::expected<void, std::string> append_to_file(const std::filesystem::path& file, std::string_view bytes) {
  Handle h(::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.h == INVALID_HANDLE_VALUE) return std::unexpected(path_error(file, ::GetLastError()));
  // With FILE_APPEND_DATA only, each WriteFile lands at the current end.
  DWORD written = 0;
  if (!::WriteFile(h.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    return std::unexpected(path_error(file, ::GetLastError()));
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& file, std::string_view bytes) {
  auto tmp = file;
  tmp += ".tmp";
  {
    Handle h(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.h == INVALID_HANDLE_VALUE) return std::unexpected(path_error(tmp, ::GetLastError()));
    if (!write_all(h.h, bytes) || !::FlushFileBuffers(h.h)) {
      DWORD code = ::GetLastError();
      ::CloseHandle(h.h);
      h.h = INVALID_HANDLE_VALUE;
      ::DeleteFileW(tmp.c_str());
      return std::unexpected(path_error(tmp, code));
    }
  }
  if (DWORD code = replace_by_rename(tmp, file)) {
    ::DeleteFileW(tmp.c_str());
    return std::unexpected(path_error(file, code));
  }
  return {};
}

std::expected<void, std::string> flush_file_to_disk(const std::filesystem::path& file) {
  // FlushFileBuffers needs a handle with write access.
  Handle h(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.h == INVALID_HANDLE_VALUE || !::FlushFileBuffers(h.h))
    return std::unexpected(path_error(file, ::GetLastError()));
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& file) {
  Handle h(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.h == INVALID_HANDLE_VALUE) return std::unexpected(path_error(file, ::GetLastError()));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.h, buf, sizeof buf, &n, nullptr)) return std::unexpected(path_error(file, ::GetLastError()));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace velorum::platform
