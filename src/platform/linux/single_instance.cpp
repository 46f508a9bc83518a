// The single-instance lock on Linux: an exclusive flock on a file in the
// user's runtime folder, held until the process ends. The holder listens on
// a Unix socket beside it for another launcher's request to raise its window.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/linux/xdg.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kRaiseRequest = "raise\n";
// How long a connected peer has to ask, and how many may wait at once.
constexpr auto kPeerDeadline = std::chrono::seconds(1);
constexpr std::size_t kMaxPeers = 32;

std::mutex state_mutex;
int lock_fd = -1;
bool listening = false;
std::function<void()> raise_handler;

// A folder that only this user can enter: made when missing, refused when
// someone else made it or opened it up.
std::optional<std::string> private_folder(const fs::path& folder) {
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::nullopt;
  return folder.string();
}

// XDG_RUNTIME_DIR; without it a folder of our own in the temporary folder;
// when someone else holds that name, one in the user's cache folder. Every
// launcher of the user walks the same way, so all of them meet in one place.
std::optional<std::string> runtime_folder() {
  if (auto dir = env_folder("XDG_RUNTIME_DIR"); dir && dir->is_absolute()) return dir->string();
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error || !temp.is_absolute()) temp = "/tmp";
  if (auto dir = private_folder(temp / fmt::format("velorum-{}", ::getuid()))) return dir;
  auto cache = detail::xdg_folder("XDG_CACHE_HOME", ".cache");
  if (!cache) return std::nullopt;
  fs::create_directories(*cache, error);
  return private_folder(*cache / "velorum-runtime");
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

void raise_window() {
  std::function<void()> handler;
  {
    std::lock_guard lock(state_mutex);
    handler = raise_handler;
  }
  if (handler) handler();
}

// A connected launcher that has yet to ask.
struct Peer {
  int fd;
  Clock::time_point deadline;
  std::string heard;
};

// Takes what the peer sent; true once it is done with (asked, refused, gone).
bool hear(Peer& peer) {
  char buf[16];
  const ssize_t got = ::recv(peer.fd, buf, sizeof buf, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  if (got > 0) peer.heard.append(buf, static_cast<std::size_t>(got));
  if (got > 0 && peer.heard.size() < kRaiseRequest.size() && kRaiseRequest.starts_with(peer.heard)) return false;
  if (peer.heard == kRaiseRequest) raise_window();
  return true;
}

// Only this user's own launcher may connect, and it must ask within its
// deadline. Peers are served side by side, so one that connects and stays
// silent delays nobody; past the limit the oldest waiting peer is dropped.
void serve_raise_requests(int server) {
  std::vector<Peer> peers;
  for (;;) {
    std::vector<pollfd> watched{{server, POLLIN, 0}};
    int timeout_ms = -1;
    const auto now = Clock::now();
    for (const auto& peer : peers) {
      watched.push_back({peer.fd, POLLIN, 0});
      const auto left =
          std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now).count());
      if (timeout_ms < 0 || left < timeout_ms) timeout_ms = static_cast<int>(left);
    }
    if (::poll(watched.data(), watched.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const auto polled = Clock::now();
    for (std::size_t i = peers.size(); i-- > 0;) {
      const bool ready = watched[i + 1].revents != 0;
      if ((ready && hear(peers[i])) || (!ready && polled >= peers[i].deadline)) {
        ::close(peers[i].fd);
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if ((watched[0].revents & POLLIN) == 0) continue;
    for (;;) {
      const int fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(fd);
        continue;
      }
      if (peers.size() >= kMaxPeers) {
        ::close(peers.front().fd);
        peers.erase(peers.begin());
      }
      peers.push_back({fd, Clock::now() + kPeerDeadline, {}});
    }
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
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (server < 0) return;
  // Holding the lock makes any socket file left here a dead launcher's.
  ::unlink(addr->sun_path);
  if (::bind(server, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(server, static_cast<int>(kMaxPeers)) != 0) {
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
