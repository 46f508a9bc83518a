#pragma once
// What the Linux backend's file code shares: a descriptor that closes itself,
// a write that goes on after short writes and signals, and the
// "{path}: {system text}" error every failed call is reported with.
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/os_error.h"

namespace velorum::platform::detail {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The error is the failed write's errno.
inline std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

inline std::string path_error(const std::filesystem::path& path, int code) {
  return fmt::format("{}: {}", path.string(), system_error_text(code));
}

}  // namespace velorum::platform::detail
