// The single-instance lock on Linux: an exclusive flock on a file in the
// user's runtime folder, held until the process ends. The holder listens on
// a Unix socket beside it for another launcher's request to raise its window.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/env.h"

namespace velorum::platform {
namespace {

constexpr std::string_view kRaiseRequest = "raise\n";

std::mutex state_mutex;
int lock_fd = -1;
bool listening = false;
std::function<void()> raise_handler;

// XDG_RUNTIME_DIR, else a folder of our own in /tmp that only this user can
// enter; a /tmp folder that someone else made or opened up is not used.
std::optional<std::string> runtime_folder() {
  if (auto dir = env_folder("XDG_RUNTIME_DIR"); dir && dir->is_absolute()) return dir->string();
  std::string dir = fmt::format("/tmp/velorum-{}", ::getuid());
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::nullopt;
  return dir;
}

std::optional<sockaddr_un> socket_address() {
  auto dir = runtime_folder();
  if (!dir) return std::nullopt;
  std::string path = *dir + "/Velorum.Launcher.sock";
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

void serve_raise_requests(int server) {
  for (;;) {
    int peer = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Only this user's own launcher may ask, and it must ask at once.
    ucred cred{};
    socklen_t len = sizeof cred;
    timeval timeout{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buf[16] = {};
    bool asked = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid() &&
                 ::recv(peer, buf, sizeof buf, 0) == static_cast<ssize_t>(kRaiseRequest.size()) &&
                 std::string_view(buf, kRaiseRequest.size()) == kRaiseRequest;
    ::close(peer);
    if (!asked) continue;
    std::function<void()> handler;
    {
      std::lock_guard lock(state_mutex);
      handler = raise_handler;
    }
    if (handler) handler();
  }
}

}  // namespace

bool try_single_instance_lock() {
  auto dir = runtime_folder();
  if (!dir) return true;
  std::string path = *dir + "/Velorum.Launcher.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    ::close(fd);
    return code != EWOULDBLOCK;
  }
  std::lock_guard lock(state_mutex);
  lock_fd = fd;
  return true;
}

bool acquire_single_instance_or_focus() {
  if (try_single_instance_lock()) return true;
  auto addr = socket_address();
  if (!addr) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0)
    ::send(fd, kRaiseRequest.data(), kRaiseRequest.size(), MSG_NOSIGNAL);
  ::close(fd);
  return false;
}

void set_window_raise_handler(std::function<void()> raise) {
  std::lock_guard lock(state_mutex);
  raise_handler = std::move(raise);
  if (lock_fd < 0 || listening) return;
  auto addr = socket_address();
  if (!addr) return;
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0) return;
  // Holding the lock makes any socket file left here a dead launcher's.
  ::unlink(addr->sun_path);
  if (::bind(server, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(server, 4) != 0) {
    ::close(server);
    return;
  }
  try {
    std::thread(serve_raise_requests, server).detach();
    listening = true;
  } catch (...) {
    ::close(server);
  }
}

}  // namespace velorum::platform
