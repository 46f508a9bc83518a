// The launcher job on Linux: a guard process, forked at start-up, holds one
// end of a socket whose other end only the launcher holds. Children started
// in the job lead process groups of their own and register them with the
// guard before they run. When the launcher ends, however it ends, the kernel
// closes its end; the guard sees end-of-file and kills every registered group
// (grandchildren included) unless kill-on-close was lifted.
#include "platform/job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/linux/job_guard.h"

namespace velorum::platform {
namespace detail {
namespace {

std::atomic<int> job_socket{-1};

constexpr int kMaxGroups = 4096;

// Runs in the forked guard: only async-signal-safe calls from here on.
[[noreturn]] void guard_main(int fd) {
  ::setpgid(0, 0);  // away from the terminal's signals to the launcher's group
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
  if (fd < 3) fd = ::fcntl(fd, F_DUPFD, 3);  // the standard streams are replaced next
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int std_fd = 0; std_fd < 3; ++std_fd) ::dup2(null, std_fd);
  }
  // Nothing of the launcher stays open here but the socket: a copied lock or
  // pipe would outlive the launcher.
  if (fd > 3) ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
  ::close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
  ::prctl(PR_SET_NAME, "velorum-job", 0, 0, 0);

  pid_t groups[kMaxGroups];
  int count = 0;
  bool kill_on_close = true;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 1000);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      // Forget groups that no longer exist, so a number reused later by an
      // unrelated group is never killed.
      int kept = 0;
      for (int i = 0; i < count; ++i)
        if (::kill(-groups[i], 0) == 0 || errno != ESRCH) groups[kept++] = groups[i];
      count = kept;
      continue;
    }
    JobMessage m{};
    ssize_t n = ::recv(fd, &m, sizeof m, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (n != sizeof m) continue;
    if (m.op == kJobKillOnClose) kill_on_close = m.value != 0;
    if (m.op == kJobAddGroup && m.value > 1 && count < kMaxGroups) groups[count++] = m.value;
  }
  if (kill_on_close)
    for (int i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
  ::_exit(0);
}

std::expected<void, std::string> send_message(JobMessage m) {
  int fd = job_socket.load();
  if (fd < 0) return {};
  ssize_t n;
  do {
    n = ::send(fd, &m, sizeof m, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n != sizeof m) return std::unexpected(fmt::format("job limits: {}", system_error_text(n < 0 ? errno : EIO)));
  return {};
}

}  // namespace

int launcher_job_socket() { return job_socket.load(); }

}  // namespace detail

std::expected<void, std::string> create_launcher_job() {
  // The job is made once; the launcher stays in it for its whole life.
  if (detail::job_socket.load() >= 0) return {};
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
    return std::unexpected(fmt::format("job object: {}", system_error_text(errno)));
  pid_t pid = ::fork();
  if (pid < 0) {
    int code = errno;
    ::close(sv[0]);
    ::close(sv[1]);
    return std::unexpected(fmt::format("job assignment: {}", system_error_text(code)));
  }
  if (pid == 0) {
    ::close(sv[0]);
    detail::guard_main(sv[1]);
  }
  ::close(sv[1]);
  detail::job_socket.store(sv[0]);
  return {};
}

std::expected<void, std::string> drop_job_kill_on_close() { return detail::send_message({detail::kJobKillOnClose, 0}); }

std::expected<void, std::string> restore_job_kill_on_close() {
  return detail::send_message({detail::kJobKillOnClose, 1});
}

}  // namespace velorum::platform
