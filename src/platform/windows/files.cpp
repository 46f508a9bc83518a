#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <random>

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

// The ACL comes from the folder (the user's own in the profile), so both kinds of access are made alike.
std::expected<void, std::string> replace_file(const std::filesystem::path& file, std::string_view bytes,
                                              Access /*access*/) {
  // A temporary of a fresh name, "<name>.<8 hex digits>.tmp", that no other writer shares.
  thread_local std::mt19937 random{std::random_device{}()};
  std::filesystem::path tmp;
  {
    Handle h(INVALID_HANDLE_VALUE);
    for (int attempt = 0; h.h == INVALID_HANDLE_VALUE; ++attempt) {
      tmp = file;
      tmp += fmt::format(".{:08x}.tmp", random());
      h.h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h.h == INVALID_HANDLE_VALUE && (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100))
        return std::unexpected(path_error(tmp, ::GetLastError()));
    }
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

std::expected<std::string, std::string> read_file(const std::filesystem::path& file, std::size_t limit) {
  Handle h(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.h == INVALID_HANDLE_VALUE) return std::unexpected(path_error(file, ::GetLastError()));
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    DWORD n = 0;
    auto want = static_cast<DWORD>(std::min<std::size_t>(sizeof buf, limit - out.size()));
    if (!::ReadFile(h.h, buf, want, &n, nullptr)) return std::unexpected(path_error(file, ::GetLastError()));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

std::error_code write_file_flushed(const std::filesystem::path& file, std::string_view bytes) {
  Handle h(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
  if (h.h == INVALID_HANDLE_VALUE || !write_all(h.h, bytes) || !::FlushFileBuffers(h.h))
    return {static_cast<int>(::GetLastError()), std::system_category()};
  return {};
}

std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& file, std::uint64_t limit) {
  Handle h(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.h == INVALID_HANDLE_VALUE)
    return std::unexpected(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
  std::string out;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(h.h, &size) && size.QuadPart > 0)
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart), limit)));
  char buf[65536];
  while (out.size() < limit) {
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(sizeof buf, limit - out.size()));
    DWORD n = 0;
    if (!::ReadFile(h.h, buf, want, &n, nullptr))
      return std::unexpected(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

std::expected<void, std::string> rotate_file(const std::filesystem::path& file, std::uint64_t limit,
                                             const std::filesystem::path& previous) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  Handle h(
      ::CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.h == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return {};
    return std::unexpected(path_error(file, code));
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.h, &size)) return std::unexpected(path_error(file, ::GetLastError()));
  if (static_cast<std::uint64_t>(size.QuadPart) < limit) return {};
  // Every rotator locks the last byte range of the full file itself (far past
  // any append); the first renames it, the others find another file or none.
  OVERLAPPED at{};
  at.Offset = at.OffsetHigh = 0xFFFFFFFF;
  if (!::LockFileEx(h.h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at))
    return std::unexpected(path_error(file, ::GetLastError()));
  auto same_file = [&] {
    Handle named(::CreateFileW(file.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    return named.h != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(h.h, &a) &&
           ::GetFileInformationByHandle(named.h, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  };
  std::expected<void, std::string> result;
  if (same_file() && !::MoveFileExW(file.c_str(), previous.c_str(), MOVEFILE_REPLACE_EXISTING))
    result = std::unexpected(path_error(file, ::GetLastError()));
  ::UnlockFileEx(h.h, 0, 1, 0, &at);
  return result;
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder, Access /*access*/) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (std::error_code probe; std::filesystem::is_directory(folder, probe)) return {};
  return std::unexpected(fmt::format("{}: {}", win::narrow(folder.native()), ec ? ec.message() : "not a folder"));
}

// NTFS has no exchange of two names; callers get the three renames.
std::expected<Exchanged, std::string> exchange_atomically(const std::filesystem::path&, const std::filesystem::path&) {
  return Exchanged::Unsupported;
}

std::expected<void, std::string> flush_folder(const std::filesystem::path& folder) {
  // A folder opens only with backup semantics; flushing it needs write access.
  Handle h(::CreateFileW(folder.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h.h == INVALID_HANDLE_VALUE || !::FlushFileBuffers(h.h))
    return std::unexpected(path_error(folder, ::GetLastError()));
  return {};
}

}  // namespace velorum::platform
