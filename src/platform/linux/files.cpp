#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace velorum::platform {
namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string path_error(const std::filesystem::path& path, int code) {
  return fmt::format("{}: {}", path.string(), system_error_text(code));
}

}  // namespace

std::expected<void, std::string> append_to_file(const std::filesystem::path& file, std::string_view bytes) {
  Fd f(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (f.fd < 0) return std::unexpected(path_error(file, errno));
  // O_APPEND makes the seek and the write one step, so concurrent appenders
  // never interleave within one call's bytes.
  ssize_t n;
  do {
    n = ::write(f.fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(path_error(file, errno));
  if (static_cast<std::size_t>(n) != bytes.size())
    return std::unexpected(fmt::format("{}: short write", file.string()));
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& file, std::string_view bytes) {
  auto tmp = file;
  tmp += ".tmp";
  {
    Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (f.fd < 0) return std::unexpected(path_error(tmp, errno));
    if (!write_all(f.fd, bytes) || ::fsync(f.fd) != 0) {
      int code = errno;
      ::unlink(tmp.c_str());
      return std::unexpected(path_error(tmp, code));
    }
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int code = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(path_error(file, code));
  }
  auto folder = file.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
  return {};
}

std::expected<void, std::string> flush_file_to_disk(const std::filesystem::path& file) {
  // fsync flushes the file's data whichever descriptor wrote it.
  Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0 || ::fsync(f.fd) != 0) return std::unexpected(path_error(file, errno));
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& file) {
  Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return std::unexpected(path_error(file, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(path_error(file, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace velorum::platform
