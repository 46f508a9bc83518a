/*
 * Supplies the steps for moving files and folders: renaming, inspecting and listing entries,
 * reading, writing, flushing and removing. rename_no_replace marks the failure that comes from two
 * different volumes, so a caller can tell when a copy through InputFile and NewFile is needed
 * instead. Each of these two owns one handle, holds -1 once it has given it up, and closes what is
 * left in its destructor. Failures come back as the system's error text, which has to be read
 * before another system call replaces the code.
 */
#include "platform/file_moves.h"

#include <windows.h>

#include <utility>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/windows/wide.h"

namespace velorum::platform {
namespace {

// The stored value -1 converts to INVALID_HANDLE_VALUE, the mark for "no handle" in this code.
HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::string last_error_text() { return system_error_text(static_cast<int>(::GetLastError())); }

// The link test must come first: a junction also carries the directory bit, and reported as a
// Folder it would lead a caller into its target. Every reparse point counts as a Link, whatever
// its kind.
EntryKind kind_of_attributes(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
  return EntryKind::File;
}

// FILETIME counts 100 ns steps from 1601-01-01; the Unix epoch is this many later.
constexpr long long kEpochDifference = 116444736000000000LL;

// One tick is 100 ns: 116444736010000000 ticks lie 10000000 past the epoch, which gives 1000000000
// ns, one second into 1970.
FileTime from_filetime(const FILETIME& time) {
  const long long ticks = (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return FileTime(std::chrono::nanoseconds((ticks - kEpochDifference) * 100));
}

// The way back drops what is finer than a tick: 1234 ns become 12 ticks, so a time may return up
// to 99 ns different.
FILETIME to_filetime(FileTime time) {
  const long long ticks = time.time_since_epoch().count() / 100 + kEpochDifference;
  FILETIME out{};
  out.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  out.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
  return out;
}

// The variable is set to -1 as the handle is closed, so a second call cannot close a handle value
// that the system has since reused.
void close_handle(std::intptr_t& handle) {
  if (handle_of(handle) != INVALID_HANDLE_VALUE) ::CloseHandle(handle_of(std::exchange(handle, -1)));
}

}  // namespace

std::expected<void, MoveError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target fails the move, and
  // without MOVEFILE_COPY_ALLOWED another volume does too.
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  const DWORD code = ::GetLastError();
  // The flag is true only for a move across volumes; an existing target gives false.
  return std::unexpected(MoveError{system_error_text(static_cast<int>(code)), code == ERROR_NOT_SAME_DEVICE});
}

std::expected<EntryKind, std::string> entry_kind(const std::filesystem::path& path) {
  // The attributes are those of the entry itself, so a link whose target is gone is still a Link,
  // not Missing.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return kind_of_attributes(attributes);
  const DWORD code = ::GetLastError();
  // A missing parent folder also counts as Missing rather than as an error.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
  return std::unexpected(system_error_text(static_cast<int>(code)));
}

std::expected<std::vector<FolderEntry>, std::string> list_folder(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW data{};
  const auto pattern = folder / L"*";
  // The basic level leaves out the short 8.3 names, which are not used here, and the large fetch
  // reads more entries at a time.
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  std::vector<FolderEntry> entries;
  if (find == INVALID_HANDLE_VALUE) {
    // An empty folder still lists "." and ".."; a missing one fails.
    return std::unexpected(last_error_text());
  }
  do {
    std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    entries.push_back({folder / std::wstring(name), kind_of_attributes(data.dwFileAttributes)});
  } while (::FindNextFileW(find, &data));
  // FindNextFileW returns false at the end and on failure alike, so the code decides, and it must
  // be read before FindClose. A listing cut short by an error is not returned as if it were whole.
  const DWORD code = ::GetLastError();
  ::FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return std::unexpected(system_error_text(static_cast<int>(code)));
  return entries;
}

std::expected<void, std::string> remove_entry(const std::filesystem::path& path) {
  // The raw attributes are needed because entry_kind says Link for links to files and to folders
  // alike, yet each needs its own call. A real folder must already be empty, or the removal fails.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error_text());
  // A junction or a link to a folder is a folder entry: RemoveDirectoryW takes
  // the link itself and leaves what it points at; DeleteFileW does the same
  // for a link to a file.
  const bool removed =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
  if (!removed) return std::unexpected(last_error_text());
  return {};
}

std::expected<FileTime, std::string> modified_time(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::unexpected(last_error_text());
  return from_filetime(data.ftLastWriteTime);
}

std::expected<InputFile, std::string> InputFile::open(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
  // The object owns the handle from here on, so the refusal below closes it through the
  // destructor.
  InputFile file(reinterpret_cast<std::intptr_t>(h));
  // Only a file on a disk: a pipe or a device would hold the reader up.
  if (::GetFileType(h) != FILE_TYPE_DISK) return std::unexpected(std::string("not a regular file"));
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Without this test, a move onto itself would close the handle and leave the object empty.
  if (this != &other) {
    close_handle(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

InputFile::~InputFile() { close_handle(handle_); }

std::expected<std::size_t, std::string> InputFile::read(std::span<std::byte> buffer) {
  // One call asks for at most 1 GiB and may give less than the buffer holds, so the caller repeats
  // it; 0 for a buffer that is not empty means the end of the file.
  const DWORD chunk = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buffer.size());
  DWORD got = 0;
  if (!::ReadFile(handle_of(handle_), buffer.data(), chunk, &got, nullptr)) return std::unexpected(last_error_text());
  return static_cast<std::size_t>(got);
}

std::expected<std::uint64_t, std::string> InputFile::length() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(handle_), &size)) return std::unexpected(last_error_text());
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<NewFile, std::string> NewFile::create(const std::filesystem::path& path) {
  // An existing file of that name is emptied, not refused. Others may read the file while it is
  // written, but cannot open it for writing or deletion.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
  return NewFile(reinterpret_cast<std::intptr_t>(h));
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    close_handle(handle_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

NewFile::~NewFile() { close_handle(handle_); }

std::expected<void, std::string> NewFile::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, hence pieces of at most 1 GiB; the loop moves on by what was
    // really written.
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(handle_of(handle_), bytes.data(), chunk, &written, nullptr))
      return std::unexpected(last_error_text());
    // Success with nothing written would repeat the same piece forever, so it is reported as a
    // write fault.
    if (written == 0) return std::unexpected(system_error_text(ERROR_WRITE_FAULT));
    bytes = bytes.subspan(written);
  }
  return {};
}

std::expected<void, std::string> NewFile::flush_to_disk() {
  if (!::FlushFileBuffers(handle_of(handle_))) return std::unexpected(last_error_text());
  return {};
}

// Windows has no call that starts the write-back and returns; the flush does it all.
void NewFile::start_write_back() {}

std::expected<void, std::string> flush_files_to_disk(std::span<const std::filesystem::path> files) {
  for (const auto& file : files) {
    // Flushing needs a handle with write access. OPEN_EXISTING makes a missing file an error
    // instead of creating it, and the first failure ends the loop with the later files not
    // flushed.
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(win::narrow(file.native()) + ": " + last_error_text());
    const bool flushed = ::FlushFileBuffers(h);
    // The text is fetched before CloseHandle can replace the last error.
    std::string error = flushed ? std::string() : last_error_text();
    ::CloseHandle(h);
    if (!flushed) return std::unexpected(win::narrow(file.native()) + ": " + error);
  }
  return {};
}

std::expected<void, std::string> NewFile::set_modified_time(FileTime time) {
  const FILETIME written = to_filetime(time);
  // The two null pointers leave the creation and access times as they are.
  if (!::SetFileTime(handle_of(handle_), nullptr, nullptr, &written)) return std::unexpected(last_error_text());
  return {};
}

// Closing here lets a failure be reported, which the destructor cannot do. The handle is given up
// even when closing fails, so the destructor does not try again, and a repeated call succeeds.
std::expected<void, std::string> NewFile::close() {
  if (handle_of(handle_) == INVALID_HANDLE_VALUE) return {};
  if (!::CloseHandle(handle_of(std::exchange(handle_, -1)))) return std::unexpected(last_error_text());
  return {};
}

// Has icacls replace the permissions of the folder and all it contains (/T) with the inherited
// ones, going on after single failures (/C). An error means that the program did not start or
// could not be waited for; otherwise the result is its exit code, which the caller must check.
std::expected<int, std::string> reset_folder_permissions(const std::filesystem::path& folder) {
  // start_process gives every child CREATE_NO_WINDOW.
  auto child =
      start_process({.program = "icacls.exe", .args = {win::narrow(folder.native()), "/reset", "/T", "/C", "/Q"}});
  if (!child) return std::unexpected(child.error());
  return child->wait();
}

}  // namespace velorum::platform
