#include "platform/staging.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/fd.h"
#include "platform/os_error.h"

namespace velorum::platform {
namespace {

using detail::Fd;
using detail::path_error;
using detail::write_all;

// Asks for an in-memory file that may be run. Kernels from 6.3 can be set to
// make in-memory files unrunnable unless asked (vm.memfd_noexec); older ones
// refuse the flag as unknown (EINVAL), and a system set to refuse every
// runnable one refuses it (EACCES). Either way the copy is still made: the
// digest comes from it, and the elevated start says that it cannot run it.
constexpr unsigned kMemfdExec = 0x0010U;  // MFD_EXEC, newer than the C library's headers

int sealable_program_copy(const char* name) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING | kMemfdExec);
  if (fd >= 0 || (errno != EINVAL && errno != EACCES)) return fd;
  return ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

}  // namespace

std::expected<std::filesystem::path, std::string> create_private_temp_folder(std::string_view prefix) {
  std::error_code error;
  const auto temp = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected(fmt::format("temporary folder: {}", OsError::from(error).text()));
  // mkdtemp makes the folder new, with a random name, and 0700.
  std::string name = (temp / fmt::format("{}-XXXXXX", prefix)).string();
  if (!::mkdtemp(name.data())) return std::unexpected(path_error(name, errno));
  return std::filesystem::path(name);
}

namespace detail {

bool own_private_temp_folder(const std::filesystem::path& folder, std::string_view random_part) {
  // mkdtemp's six random characters; a folder of this user's, not a link.
  struct stat st {};
  return random_part.size() == 6 && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid();
}

}  // namespace detail

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& path, bool program) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, program ? 0700 : 0600);
  if (fd < 0) return std::unexpected(path_error(path, errno));
  return StagedFile(path, fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

StagedFile::~StagedFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<void, std::string> StagedFile::write(std::string_view bytes) {
  if (handle_ < 0) return std::unexpected(path_error(path_, EBADF));
  if (auto written = write_all(static_cast<int>(handle_), bytes); !written)
    return std::unexpected(path_error(path_, written.error()));
  return {};
}

std::expected<void, std::string> StagedFile::finish() {
  if (handle_ < 0) return std::unexpected(path_error(path_, EBADF));
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced != 0 || closed != 0) return std::unexpected(path_error(path_, synced != 0 ? synced : closed));
  return {};
}

std::expected<HeldProgram, std::string> HeldProgram::hold(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(path_error(path, errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(path_error(path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(path_error(path, EINVAL));
  Fd copy{sealable_program_copy(path.filename().c_str())};
  if (copy.fd < 0) return std::unexpected(path_error(path, errno));
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(path_error(path, errno));
    if (n == 0) break;
    if (auto written = write_all(copy.fd, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written)
      return std::unexpected(path_error(path, written.error()));
  }
  // From here on the copy cannot change through any descriptor or mapping,
  // and the seals themselves cannot be lifted.
  if (::fcntl(copy.fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    return std::unexpected(path_error(path, errno));
  // The digest of the sealed bytes themselves, not of the file they came from.
  Sha256 hash;
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(copy.fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(path_error(path, errno));
    if (n == 0) break;
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    offset += n;
  }
  auto digest = hash.finish();
  if (!digest) return std::unexpected(fmt::format("SHA-256: {}", digest.error()));
  HeldProgram held;
  held.path_ = path;
  held.digest_ = *digest;
  held.handle_ = std::exchange(copy.fd, -1);
  return held;
}

void HeldProgram::release() {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

}  // namespace velorum::platform
