/*
 * Copies a file in chunks and maps ranges of the target for reading. ChunkCopy::open takes both
 * handles and the source's size; copy and view_target then work at offsets the caller names, so no
 * chunk depends on where the previous one ended. close gives up both handles, after which neither
 * copy nor view_target has a file to work on.
 */
#include "platform/file_copy.h"

#include <windows.h>

#include <memory>

#include "platform/os_error.h"

namespace velorum::platform {
namespace {

HANDLE handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Reads the thread's last error, so it must run before any further system call: open stores its
// result before closing the source.
std::unexpected<std::string> last_error() { return std::unexpected(OsError::last().text()); }

// Splits the 64-bit offset into two halves: 0x180000000 becomes Offset 0x80000000 and OffsetHigh
// 1.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// Reads up to `length` bytes at `offset`; fewer only at the file's end.
std::expected<std::size_t, std::string> read_at(HANDLE file, std::uint64_t offset, std::byte* data,
                                                std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    auto position = at(offset + done);
    // ReadFile takes a 32-bit count, so at most 1 GiB goes into one call: a request of 2.5 GiB
    // runs as 1, 1 and 0.5 GiB.
    DWORD piece = length - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length - done);
    DWORD n = 0;
    if (!::ReadFile(file, data + done, piece, &n, &position)) {
      // A positioned read that starts at or past the end fails with this code instead of giving
      // zero bytes; both count as the end of the file.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return last_error();
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace

std::expected<ChunkCopy, std::string> ChunkCopy::open(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  // Full sharing lets others write, rename or delete the source meanwhile, so the size taken below
  // holds only for the moment of opening.
  HANDLE in = ::CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return last_error();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(in, &size)) {
    auto error = last_error();
    ::CloseHandle(in);
    return error;
  }
  // An existing target is emptied. Read access is needed for the read-only mapping in view_target,
  // and without write sharing nobody else can open the target for writing during the copy.
  HANDLE out = ::CreateFileW(to.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    auto error = last_error();
    ::CloseHandle(in);
    return error;
  }
  return ChunkCopy(reinterpret_cast<std::intptr_t>(in), reinterpret_cast<std::intptr_t>(out),
                   static_cast<std::uint64_t>(size.QuadPart));
}

// The system offers no chunked copy between open files, so the bytes pass
// through a buffer of this call.
std::expected<std::size_t, ChunkCopyError> ChunkCopy::copy(std::uint64_t offset, std::size_t length) {
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(length);
  auto read = read_at(handle(from_), offset, buffer.get(), length);
  if (!read) return std::unexpected(ChunkCopyError{false, read.error()});
  std::size_t done = 0;
  // Only the bytes really read are written. For a source of 100 bytes, offset 80 and length 50
  // give 20, and offset 100 gives 0.
  while (done < *read) {
    auto position = at(offset + done);
    DWORD piece = *read - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(*read - done);
    DWORD n = 0;
    if (!::WriteFile(handle(to_), buffer.get() + done, piece, &n, &position))
      return std::unexpected(ChunkCopyError{false, last_error().error()});
    done += n;
  }
  return done;
}

// Windows has no call that starts the write-back of a range and returns; the
// flush at the end writes everything.
void ChunkCopy::start_write_back(std::uint64_t, std::size_t) {}

std::expected<TargetView, std::string> ChunkCopy::view_target(std::uint64_t offset, std::size_t length) {
  static const std::uint64_t granularity = [] {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return static_cast<std::uint64_t>(info.dwAllocationGranularity);
  }();
  // A view must start on a multiple of the allocation granularity. With 65536 and offset 70000,
  // start is 65536, and the caller's data begins 4464 bytes into a view that is 4464 bytes longer
  // than asked.
  std::uint64_t start = offset - offset % granularity;
  auto mapped = static_cast<std::size_t>(offset - start) + length;
  // A mapping of the whole file as it is now; the view keeps it open.
  HANDLE mapping = ::CreateFileMappingW(handle(to_), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) return last_error();
  void* view =
      ::MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(start >> 32), static_cast<DWORD>(start), mapped);
  // Closing the mapping may change the last error, so the code is kept and put back before
  // last_error reads it.
  DWORD code = view ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(mapping);
  if (!view) {
    ::SetLastError(code);
    return last_error();
  }
  return TargetView(view, mapped, static_cast<const std::byte*>(view) + (offset - start), length);
}

TargetView::~TargetView() {
  // Unmapping takes the view's base address, not the shifted data address that the caller reads
  // from.
  if (mapping_) ::UnmapViewOfFile(mapping_);
}

// Each handle becomes -1 as it is closed, so a second call does nothing and succeeds. Only the
// target's closing can report a failure, since the source was merely read.
std::expected<void, std::string> ChunkCopy::close() {
  if (from_ != -1) ::CloseHandle(handle(from_));
  from_ = -1;
  if (to_ == -1) return {};
  BOOL closed = ::CloseHandle(handle(to_));
  to_ = -1;
  if (!closed) return last_error();
  return {};
}

}  // namespace velorum::platform
