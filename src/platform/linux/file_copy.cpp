#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace velorum::platform {
namespace {

std::unexpected<std::string> last_error() { return std::unexpected(system_error_text(errno)); }

}  // namespace

std::expected<ChunkCopy, std::string> ChunkCopy::open(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return last_error();
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    auto error = last_error();
    ::close(in);
    return error;
  }
  int out = ::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    auto error = last_error();
    ::close(in);
    return error;
  }
  return ChunkCopy(in, out, static_cast<std::uint64_t>(st.st_size));
}

std::expected<std::size_t, ChunkCopyError> ChunkCopy::copy(std::uint64_t offset, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    auto in_offset = static_cast<off_t>(offset + done);
    auto out_offset = in_offset;
    ssize_t n =
        ::copy_file_range(static_cast<int>(from_), &in_offset, static_cast<int>(to_), &out_offset, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kernels and file systems that cannot copy between these files say so
      // before anything is copied.
      bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP;
      return std::unexpected(ChunkCopyError{unsupported && offset + done == 0, system_error_text(errno)});
    }
    // Some file systems report no bytes instead of an error for a file that has some.
    if (n == 0 && offset + done == 0 && source_length_ > 0)
      return std::unexpected(ChunkCopyError{true, "the system copies nothing between these files"});
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void ChunkCopy::start_write_back(std::uint64_t offset, std::size_t length) {
  // A failure here only means the flush at the end does all the work; that
  // flush reports any write error.
  (void)::sync_file_range(static_cast<int>(to_), static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

std::expected<TargetView, std::string> ChunkCopy::view_target(std::uint64_t offset, std::size_t length) {
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::uint64_t start = offset - offset % page;
  auto mapped = static_cast<std::size_t>(offset - start) + length;
  // The bytes were just copied, so they are in the system's cache: mapping them
  // all at once costs less than a fault on each page.
  void* mapping =
      ::mmap(nullptr, mapped, PROT_READ, MAP_SHARED | MAP_POPULATE, static_cast<int>(to_), static_cast<off_t>(start));
  if (mapping == MAP_FAILED) return last_error();
  return TargetView(mapping, mapped, static_cast<const std::byte*>(mapping) + (offset - start), length);
}

TargetView::~TargetView() {
  if (mapping_) ::munmap(mapping_, mapped_);
}

std::expected<void, std::string> ChunkCopy::close() {
  if (from_ >= 0) ::close(static_cast<int>(from_));
  from_ = -1;
  if (to_ < 0) return {};
  int result = ::close(static_cast<int>(to_));
  to_ = -1;
  if (result != 0) return last_error();
  return {};
}

}  // namespace velorum::platform
