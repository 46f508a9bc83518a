#include "platform/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "platform/os_error.h"

namespace velorum::platform {
namespace {

std::string path_error(const std::filesystem::path& path, int code) {
  return fmt::format("{}: {}", path.string(), system_error_text(code));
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
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(path_error(path_, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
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

std::expected<Sha256::Digest, std::string> hash_file_no_follow(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(path_error(path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(path_error(path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(path_error(path, EINVAL));
  Sha256 hash;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(path_error(path, errno));
    if (n == 0) break;
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  auto digest = hash.finish();
  if (!digest) return std::unexpected(fmt::format("SHA-256: {}", digest.error()));
  return *digest;
}

}  // namespace velorum::platform
