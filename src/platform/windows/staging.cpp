/*
 * Writes new files into private temporary folders, and holds a program file unchanged while its
 * SHA-256 is taken. A StagedFile is created, written and then finished; finish gives up the
 * handle, so a later write or finish answers with an invalid-handle error. HeldProgram::hold comes
 * after finish, because its read-only sharing cannot coexist with a handle still open for writing.
 * Both classes keep their handles as std::intptr_t, with -1 for none, the same value as
 * INVALID_HANDLE_VALUE.
 */
#include "platform/staging.h"

#include <windows.h>

#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/windows/wide.h"

namespace velorum::platform {
namespace {

// The code comes in as an argument, so callers read GetLastError before the conversions here can
// change it.
std::string path_error(const std::filesystem::path& path, DWORD code) {
  return fmt::format("{}: {}", win::narrow(path.native()), OsError(static_cast<int>(code)).text());
}

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::expected<std::filesystem::path, std::string> create_private_temp_folder(std::string_view prefix) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  // A length above MAX_PATH is the size the buffer would have needed, so the buffer holds no path
  // then.
  if (length == 0 || length > MAX_PATH)
    return std::unexpected(fmt::format("temporary folder: {}", OsError::last().text()));
  const std::filesystem::path temp(std::wstring(buffer, length));
  // rand_s underneath: names nobody can guess in advance.
  std::random_device random;
  // Only a name already in use is retried, 100 times after the first try; another error ends the
  // loop at once.
  for (int attempt = 0;; ++attempt) {
    // Two 32-bit numbers, each padded to eight digits (0x1f gives 0000001f), make the sixteen
    // lower-case digits that own_private_temp_folder expects.
    const auto folder = temp / win::widen(fmt::format("{}-{:08x}{:08x}", prefix, random(), random()));
    // Never an existing folder: CreateDirectory fails on any name in use.
    if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    const DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS || attempt == 100) return std::unexpected(path_error(folder, code));
  }
}

namespace detail {

bool own_private_temp_folder(const std::filesystem::path& folder, std::string_view random_part) {
  // Sixteen hexadecimal digits of random; a folder, not a link.
  if (random_part.size() != 16 || random_part.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return false;
  // The attributes are those of the entry itself, so a link to a folder shows its reparse flag
  // here.
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace detail

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& path, bool) {
  // CREATE_NEW fails on any existing name, a link included; the file takes
  // the ACL of its private folder.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(path_error(path, ::GetLastError()));
  return StagedFile(path, reinterpret_cast<std::intptr_t>(h));
}

// The source is left with -1, or both destructors would close the same handle.
StagedFile::StagedFile(StagedFile&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(handle_of(handle_));
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

StagedFile::~StagedFile() {
  if (handle_ != -1) ::CloseHandle(handle_of(handle_));
}

std::expected<void, std::string> StagedFile::write(std::string_view bytes) {
  if (handle_ == -1) return std::unexpected(path_error(path_, ERROR_INVALID_HANDLE));
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // as 1, 1 and 0.5.
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(handle_of(handle_), bytes.data(), chunk, &written, nullptr))
      return std::unexpected(path_error(path_, ::GetLastError()));
    // Drops only what was really written, so a short write goes on with the rest.
    bytes.remove_prefix(written);
  }
  return {};
}

std::expected<void, std::string> StagedFile::finish() {
  if (handle_ == -1) return std::unexpected(path_error(path_, ERROR_INVALID_HANDLE));
  HANDLE h = handle_of(handle_);
  // Cleared before the flush and the close, so that the destructor does not close the handle
  // again, whichever of them fails.
  handle_ = -1;
  const DWORD flushed = ::FlushFileBuffers(h) ? ERROR_SUCCESS : ::GetLastError();
  const DWORD closed = ::CloseHandle(h) ? ERROR_SUCCESS : ::GetLastError();
  // The close runs even after a failed flush; when both fail, the flush error is the one told.
  if (flushed != ERROR_SUCCESS || closed != ERROR_SUCCESS)
    return std::unexpected(path_error(path_, flushed != ERROR_SUCCESS ? flushed : closed));
  return {};
}

std::expected<HeldProgram, std::string> HeldProgram::hold(const std::filesystem::path& path) {
  HeldProgram held;
  held.path_ = path;
  // The folder first, without delete sharing: it cannot be renamed away and
  // a folder of the same name put in its place.
  const auto folder = path.parent_path().empty() ? std::filesystem::path(L".") : path.parent_path();
  HANDLE dir =
      ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return std::unexpected(path_error(folder, ::GetLastError()));
  held.folder_ = reinterpret_cast<std::intptr_t>(dir);
  // Read sharing only: nobody can write, replace, rename or delete the file
  // while it is held; the start itself only reads it.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(path_error(path, ::GetLastError()));
  held.handle_ = reinterpret_cast<std::intptr_t>(h);
  // Asked of the open handle, not of the path, so the check and the hash below are about the very
  // file being held. A link was opened as itself and is refused here, as is a folder.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::unexpected(path_error(path, ::GetLastError()));
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(path_error(path, ERROR_INVALID_PARAMETER));
  Sha256 hash;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
      return std::unexpected(path_error(path, ::GetLastError()));
    // A successful read of zero bytes is the end of the file.
    if (read == 0) break;
    hash.update(std::string_view(buffer.data(), read));
  }
  auto digest = hash.finish();
  if (!digest) return std::unexpected(fmt::format("SHA-256: {}", digest.error()));
  held.digest_ = *digest;
  return held;
}

// Each handle is set to -1 as it is closed, so a second call does nothing. The file goes first,
// while its folder is still held.
void HeldProgram::release() {
  if (handle_ != -1) ::CloseHandle(handle_of(std::exchange(handle_, -1)));
  if (folder_ != -1) ::CloseHandle(handle_of(std::exchange(folder_, -1)));
}

}  // namespace velorum::platform
