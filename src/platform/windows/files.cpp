#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/file_replace.h"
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
// error. Those are tried again for about a second before they count. The
// temporary is renamed through its own handle, which it keeps open (and so
// safe from the sweep) until it is in place.
DWORD rename_held(HANDLE held, const std::filesystem::path& to) {
  const std::wstring& name = to.native();
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  constexpr DWORD kWaits[] = {10, 20, 40, 80, 160, 250, 250, 250, 0};
  DWORD code = ERROR_SUCCESS;
  for (DWORD wait : kWaits) {
    if (::SetFileInformationByHandle(held, FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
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

namespace detail {

// The ACL comes from the folder (the user's own in the profile), so both kinds of access are made alike.
std::expected<FileReplace, std::string> FileReplace::begin(const std::filesystem::path& file, Access /*access*/) {
  for (int attempt = 0;; ++attempt) {
    auto tmp = fresh_temporary_name(file);
    // Shared with nobody, and without FILE_SHARE_DELETE above all: while
    // the writer holds it, nobody can delete it, so the sweep only takes a
    // temporary whose writer is gone (the system closed its handle). DELETE
    // access lets the writer rename or remove it through this handle.
    HANDLE h =
        ::CreateFileW(tmp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return FileReplace(file, std::move(tmp), reinterpret_cast<std::intptr_t>(h));
    const DWORD code = ::GetLastError();
    // Errors name the file the player knows, not its passing temporary.
    if (code != ERROR_FILE_EXISTS || attempt == 100) return std::unexpected(path_error(file, code));
  }
}

FileReplace::~FileReplace() {
  if (handle_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  FILE_DISPOSITION_INFO remove{TRUE};
  ::SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove);
  ::CloseHandle(h);
}

std::expected<void, std::string> FileReplace::write(std::string_view bytes) {
  if (!write_all(reinterpret_cast<HANDLE>(handle_), bytes)) return std::unexpected(path_error(file_, ::GetLastError()));
  return {};
}

std::expected<void, std::string> FileReplace::commit() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (!::FlushFileBuffers(h)) return std::unexpected(path_error(file_, ::GetLastError()));
  if (DWORD code = rename_held(h, file_)) return std::unexpected(path_error(file_, code));
  ::CloseHandle(h);
  handle_ = -1;
  remove_stale_temporaries(file_);
  return {};
}

// A failed delete is a writer's temporary still open, or one a scanner looks at.
void remove_stale_temporaries(const std::filesystem::path& file) {
  for (const auto& tmp : replace_temporaries(file)) ::DeleteFileW(tmp.c_str());
}

}  // namespace detail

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

std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& file, std::uint64_t limit,
                                                             FileKinds kinds) {
  Handle h(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.h == INVALID_HANDLE_VALUE)
    return std::unexpected(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
  // Only a file on a disk: a pipe or a device would hold the caller up.
  if (kinds == FileKinds::RegularOnly && ::GetFileType(h.h) != FILE_TYPE_DISK)
    return std::unexpected(std::error_code(ERROR_INVALID_FUNCTION, std::system_category()));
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

std::error_code read_file_prefix_into(const std::filesystem::path& file, std::uint64_t limit,
                                      std::vector<std::uint8_t>& out, FileKinds kinds) {
  out.clear();
  Handle h(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.h == INVALID_HANDLE_VALUE) return {static_cast<int>(::GetLastError()), std::system_category()};
  if (kinds == FileKinds::RegularOnly && ::GetFileType(h.h) != FILE_TYPE_DISK)
    return {ERROR_INVALID_FUNCTION, std::system_category()};
  // Sized from the file's length, grown only when the file grows meanwhile.
  LARGE_INTEGER size{};
  std::uint64_t room = 65536;
  if (::GetFileSizeEx(h.h, &size) && size.QuadPart >= 0) room = static_cast<std::uint64_t>(size.QuadPart) + 1;
  std::size_t done = 0;
  while (done < limit) {
    if (done == out.size()) out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, done + room)));
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 0x40000000));
    DWORD n = 0;
    if (!::ReadFile(h.h, out.data() + done, want, &n, nullptr)) {
      const int error = static_cast<int>(::GetLastError());
      out.clear();
      return {error, std::system_category()};
    }
    if (n == 0) break;
    done += n;
  }
  out.resize(done);
  return {};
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

namespace {

// Reads from the handle's position to its end or `limit` bytes.
std::expected<std::string, DWORD> read_up_to(HANDLE h, std::uint64_t limit) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(sizeof buf, limit - out.size()));
    DWORD n = 0;
    if (!::ReadFile(h, buf, want, &n, nullptr)) return std::unexpected(::GetLastError());
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// The file opened for reading when it is a file on a disk (not a pipe or a
// device), or the error text.
std::expected<HANDLE, std::string> open_disk_file(const std::filesystem::path& file) {
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(path_error(file, ::GetLastError()));
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return std::unexpected(fmt::format("{}: not a regular file", win::narrow(file.native())));
  }
  return h;
}

}  // namespace

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& file, std::size_t limit) {
  auto opened = open_disk_file(file);
  if (!opened) return std::unexpected(opened.error());
  Handle h(*opened);
  auto text = read_up_to(h.h, limit);
  if (!text) return std::unexpected(path_error(file, text.error()));
  return std::move(*text);
}

std::expected<FileTail, std::string> read_file_tail(const std::filesystem::path& file, std::uint64_t limit) {
  auto opened = open_disk_file(file);
  if (!opened) return std::unexpected(opened.error());
  Handle h(*opened);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.h, &size)) return std::unexpected(path_error(file, ::GetLastError()));
  const auto total = static_cast<std::uint64_t>(size.QuadPart);
  const bool whole = total <= limit;
  if (!whole) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(total - limit);
    if (!::SetFilePointerEx(h.h, at, nullptr, FILE_BEGIN)) return std::unexpected(path_error(file, ::GetLastError()));
  }
  auto text = read_up_to(h.h, limit);
  if (!text) return std::unexpected(path_error(file, text.error()));
  return FileTail{std::move(*text), whole};
}

}  // namespace velorum::platform
