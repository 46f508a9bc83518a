#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

std::string system_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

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

std::error_code write_file_flushed(const std::filesystem::path& file, std::string_view bytes) {
  Fd f(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (f.fd < 0 || !write_all(f.fd, bytes) || ::fsync(f.fd) != 0) return {errno, std::generic_category()};
  if (::close(f.fd) != 0) {
    f.fd = -1;
    return {errno, std::generic_category()};
  }
  f.fd = -1;
  return {};
}

std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& file, std::uint64_t limit) {
  Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string out;
  struct stat st {};
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode))
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit)));
  char buf[65536];
  while (out.size() < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - out.size()));
    ssize_t n = ::read(f.fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace velorum::platform
