// The launcher job on Linux. A guard process, forked at start-up, starts
// every program of the job as a child of its own and is their child
// subreaper: a descendant whose parent ends (a daemon's double fork after
// setsid, say) comes back to the guard instead of going to init, so nothing
// started in the job can leave it, whatever session or group it moves to.
//
// The guard holds one end of a socket whose other end only the launcher
// holds. When the launcher ends, however it ends, the kernel closes that
// end; unless kill-on-close was lifted, the guard then kills its children
// and collects them until none is left (each death hands the dead one's
// children to the guard). A SIGTERM to the guard ends the job the same way.
// Each program the guard starts has the guard's death as its parent-death
// signal (SIGKILL), so a guard killed outright takes its programs along; what
// those programs start themselves is beyond that signal. Programs started
// outside the job are the launcher's own children, never the guard's
// descendants, so they and whatever they start outlive it.
//
// As the guard, not the launcher, is the parent of a job's program, the
// guard collects it and writes its wait status to a pipe that the launcher
// reads its end from.
#include "platform/job.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/linux/job_guard.h"

namespace velorum::platform {
namespace detail {
namespace {

// One message between the launcher and the guard.
struct JobMessage {
  std::int32_t op;
  std::int32_t value;
};
// Launcher to guard: value 1 sets kill-on-close, 0 lifts it.
constexpr std::int32_t kJobKillOnClose = 2;
// Launcher to guard, with the descriptors of kStartFds: start a program.
constexpr std::int32_t kJobStart = 3;
// Guard to launcher: value is the started program's pid, with its pidfd and
// the read end of its report pipe; or minus the error number, alone.
constexpr std::int32_t kJobStarted = 4;

// The descriptors of a start: the plan, the three streams, the exec error
// pipe, and the shared lock when the program holds one.
constexpr int kStartFds = 5;
constexpr int kMaxFds = kStartFds + 1;

// The launcher's end of the guard's socket, -1 without a job. Written under
// the mutex; the mutex also keeps one start's request and answer together.
std::atomic<int> job_socket{-1};
std::mutex job_mutex;

// --- messages (both sides; async-signal-safe) ---

ssize_t send_message(int fd, JobMessage m, std::span<const int> fds) {
  iovec iov{&m, sizeof m};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
  if (!fds.empty()) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t n;
  do {
    n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Gives the message's size (0 at end-of-file) and the descriptors that came
// with it, close-on-exec, in `fds` and `count`.
ssize_t receive_message(int fd, JobMessage& m, int (&fds)[kMaxFds], int& count) {
  iovec iov{&m, sizeof m};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  count = 0;
  ssize_t n;
  do {
    n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return n;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    int got = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    for (int i = 0; i < got; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
      if (count < kMaxFds)
        fds[count++] = received;
      else
        ::close(received);
    }
  }
  return n;
}

void close_all(const int* fds, int count) {
  for (int i = 0; i < count; ++i) ::close(fds[i]);
}

// --- the plan of a start, written by the launcher into a memory file ---

// Offsets into the plan; argument and environment slots hold offsets of
// texts, and a zero slot ends each list.
struct PlanHeader {
  std::uint64_t size;
  std::uint64_t path;
  std::uint64_t dir;  // 0: none
  std::uint64_t argv;
  std::uint64_t envp;
};
using Slot = std::uintptr_t;
static_assert(sizeof(Slot) == sizeof(char*));

std::size_t list_length(char* const* list) {
  std::size_t n = 0;
  while (list[n]) ++n;
  return n;
}

std::string encode_plan(const ExecPlan& plan) {
  const std::size_t argc = list_length(plan.argv);
  const std::size_t envc = list_length(plan.envp);
  PlanHeader header{};
  header.argv = sizeof header;
  header.envp = header.argv + (argc + 1) * sizeof(Slot);
  std::string out(header.envp + (envc + 1) * sizeof(Slot), '\0');
  auto add = [&out](const char* text) {
    std::uint64_t at = out.size();
    out.append(text);
    out.push_back('\0');
    return at;
  };
  auto add_list = [&](std::uint64_t slots, char* const* list, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      Slot at = static_cast<Slot>(add(list[i]));
      std::memcpy(out.data() + slots + i * sizeof(Slot), &at, sizeof at);
    }
  };
  header.path = add(plan.path);
  header.dir = plan.dir ? add(plan.dir) : 0;
  add_list(header.argv, plan.argv, argc);
  add_list(header.envp, plan.envp, envc);
  header.size = out.size();
  std::memcpy(out.data(), &header, sizeof header);
  return out;
}

// In the guard's forked child: maps the plan and turns its offsets into
// pointers. False when the plan is malformed.
bool decode_plan(int fd, ExecPlan& plan) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(PlanHeader))) return false;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return false;
  char* base = static_cast<char*>(map);
  PlanHeader header;
  std::memcpy(&header, base, sizeof header);
  // Every text ends inside the plan, as its last byte is a NUL.
  if (header.size != size || base[size - 1] != '\0') return false;
  auto text = [&](std::uint64_t at) -> char* { return at >= sizeof header && at < size ? base + at : nullptr; };
  auto list = [&](std::uint64_t slots) -> char* const* {
    if (slots < sizeof header || slots % sizeof(Slot) != 0) return nullptr;
    for (std::uint64_t at = slots;; at += sizeof(Slot)) {
      if (at + sizeof(Slot) > size) return nullptr;
      Slot value;
      std::memcpy(&value, base + at, sizeof value);
      if (value == 0) break;
      char* pointer = text(value);
      if (!pointer) return nullptr;
      std::memcpy(base + at, &pointer, sizeof pointer);
    }
    return reinterpret_cast<char* const*>(base + slots);
  };
  plan.path = text(header.path);
  plan.dir = header.dir ? text(header.dir) : nullptr;
  plan.argv = list(header.argv);
  plan.envp = list(header.envp);
  return plan.path && (plan.dir || !header.dir) && plan.argv && plan.envp;
}

// --- the guard (a forked copy of the launcher: async-signal-safe calls only) ---

constexpr int kMaxReported = 1024;

// The guard's children that the launcher waits for, each with the write end
// of its report pipe.
struct Reported {
  pid_t pid;
  int fd;
};

struct Guard {
  int socket = -1;
  int signals = -1;  // SIGCHLD as a descriptor, -1 when that failed
  Reported reported[kMaxReported];
  int count = 0;
  bool kill_on_close = true;
};

void answer(int socket, std::int32_t value, std::span<const int> fds = {}) {
  (void)send_message(socket, {kJobStarted, value}, fds);
}

void start(Guard& g, const int* fds, int count) {
  if (count != kStartFds && count != kStartFds + 1) return answer(g.socket, -EINVAL);
  if (g.count == kMaxReported) return answer(g.socket, -EAGAIN);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return answer(g.socket, -errno);
  const pid_t guard = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // The program dies with the guard, however the guard ends: a SIGKILL
    // gives the guard no chance to end the job itself. A guard gone before
    // this line took effect is seen as a parent other than the guard.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail_child(fds[4], errno);
    if (::getppid() != guard) fail_child(fds[4], ESRCH);
    ExecPlan plan;
    if (!decode_plan(fds[0], plan)) fail_child(fds[4], EINVAL);
    exec_child(plan, {fds[1], fds[2], fds[3], count > kStartFds ? fds[kStartFds] : -1}, false, fds[4]);
  }
  // A child's pidfd stays right until the guard collects it, which it does
  // not before the launcher has it.
  int pidfd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
  if (pidfd < 0) {
    int code = errno;
    if (pid > 0) ::kill(pid, SIGKILL);
    ::close(report[0]);
    ::close(report[1]);
    return answer(g.socket, -code);
  }
  g.reported[g.count++] = {pid, report[1]};
  const int answer_fds[] = {pidfd, report[0]};
  answer(g.socket, pid, answer_fds);
  ::close(pidfd);
  ::close(report[0]);
}

// Reads the signals that came in; true when one of them asks the guard to end.
bool drain_signals(const Guard& g) {
  bool end = false;
  if (g.signals < 0) return end;
  signalfd_siginfo drained[8];
  for (ssize_t n; (n = ::read(g.signals, drained, sizeof drained)) > 0;)
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof drained[0]; ++i)
      end = end || drained[i].ssi_signo == SIGTERM;
  return end;
}

// Collects every ended child, reporting the launcher's; false once the
// guard has no child left.
bool collect(Guard& g) {
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) return errno != ECHILD;
    if (pid == 0) return true;
    for (int i = 0; i < g.count; ++i) {
      if (g.reported[i].pid != pid) continue;
      (void)!::write(g.reported[i].fd, &status, sizeof status);
      ::close(g.reported[i].fd);
      g.reported[i] = g.reported[--g.count];
      break;
    }
  }
}

// The parent pid in /proc/<pid>/stat, -1 when it cannot be read.
pid_t parent_of(int proc, const char* pid) {
  char path[64];
  std::size_t len = 0;
  for (const char* c : {pid, "/stat"})
    for (; *c && len + 1 < sizeof path; ++c) path[len++] = *c;
  path[len] = '\0';
  int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char stat[512];
  ssize_t n = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  if (n <= 0) return -1;
  stat[n] = '\0';
  // "pid (name) state ppid ...": the name may hold anything, so look after
  // its last parenthesis.
  const char* p = std::strrchr(stat, ')');
  if (!p || p[1] != ' ' || !p[2] || p[3] != ' ') return -1;
  pid_t parent = 0;
  for (p += 4; *p >= '0' && *p <= '9'; ++p) parent = parent * 10 + (*p - '0');
  return parent;
}

// Kills every child of the guard. Only its own children: being not yet
// collected, none of their numbers can belong to another process by now.
void kill_children() {
  const pid_t self = ::getpid();
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(dirent64) char entries[8192];
  for (;;) {
    ssize_t n = ::getdents64(proc, entries, sizeof entries);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (*name < '1' || *name > '9') continue;
      pid_t pid = 0;
      for (const char* c = name; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (parent_of(proc, name) == self) ::kill(pid, SIGKILL);
    }
  }
  ::close(proc);
}

// With kill-on-close lifted: the guard stays until every program of the job
// has ended by itself, as its own end would end them (their parent-death
// signal). A SIGTERM meanwhile is let go. The launcher, if it is still
// there (a SIGTERM came), finds the guard gone and starts programs itself.
void outlive_all(Guard& g) {
  ::close(g.socket);
  for (;;) {
    (void)drain_signals(g);
    if (!collect(g)) return;
    pollfd p{g.signals, POLLIN, 0};
    ::poll(&p, g.signals >= 0 ? 1 : 0, g.signals >= 0 ? -1 : 100);
  }
}

// Ends the whole job: the children, then the grandchildren that their
// deaths hand to the guard, and so on until nothing is left.
void end_all(Guard& g) {
  for (;;) {
    kill_children();
    (void)drain_signals(g);
    if (!collect(g)) return;
    pollfd p{g.signals, POLLIN, 0};
    ::poll(&p, g.signals >= 0 ? 1 : 0, 20);
  }
}

[[noreturn]] void guard_main(int fd) {
  ::setpgid(0, 0);  // away from the terminal's signals to the launcher's group
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
  if (fd < 3) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);  // the standard streams are replaced next
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int std_fd = 0; std_fd < 3; ++std_fd) ::dup2(null, std_fd);
  }
  // Nothing of the launcher stays open here but the socket: a copied lock or
  // pipe would outlive the launcher.
  if (fd > 3) ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
  ::close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
  ::prctl(PR_SET_NAME, "velorum-job", 0, 0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

  Guard g;
  g.socket = fd;
  // SIGTERM (a broad kill by name reaches the guard too) ends the job as the
  // launcher's end does: the guard never leaves the job's programs behind.
  sigset_t watched;
  ::sigemptyset(&watched);
  ::sigaddset(&watched, SIGCHLD);
  ::sigaddset(&watched, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &watched, nullptr);
  g.signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
  if (g.signals < 0) {
    // Nothing would read a blocked SIGTERM: let it end the guard as before.
    sigset_t term;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
  }

  for (;;) {
    pollfd p[2] = {{g.socket, POLLIN, 0}, {g.signals, POLLIN, 0}};
    // Without the signal descriptor, ended children are looked for often.
    int ready = ::poll(p, g.signals >= 0 ? 2 : 1, g.signals >= 0 ? -1 : 100);
    if (ready < 0 && errno != EINTR) break;
    const bool ending = drain_signals(g);
    collect(g);
    if (ending) break;
    if (ready <= 0 || p[0].revents == 0) continue;
    JobMessage m{};
    int fds[kMaxFds];
    int count = 0;
    ssize_t n = receive_message(g.socket, m, fds, count);
    if (n <= 0) break;
    if (n == sizeof m && m.op == kJobKillOnClose) g.kill_on_close = m.value != 0;
    if (n == sizeof m && m.op == kJobStart) start(g, fds, count);
    close_all(fds, count);
  }
  // The launcher has ended or SIGTERM came. With kill-on-close lifted the
  // job's programs go on, the guard with them until they end.
  if (g.kill_on_close)
    end_all(g);
  else
    outlive_all(g);
  ::_exit(0);
}

// --- the launcher's side ---

// The guard has gone (killed from outside): the launcher goes on without a job.
void forget_guard() {
  int fd = job_socket.exchange(-1);
  if (fd >= 0) ::close(fd);
}

bool guard_gone(int code) { return code == EPIPE || code == ECONNRESET || code == ENOTCONN; }

std::expected<void, std::string> set_kill_on_close(bool on) {
  std::lock_guard lock(job_mutex);
  int fd = job_socket.load();
  if (fd < 0) return {};
  if (send_message(fd, {kJobKillOnClose, on ? 1 : 0}, {}) == sizeof(JobMessage)) return {};
  int code = errno;
  if (guard_gone(code)) forget_guard();
  return std::unexpected(fmt::format("job limits: {}", system_error_text(code)));
}

// A memory file holding the plan, or -1 with errno set.
int plan_file(const ExecPlan& plan) {
  const std::string bytes = encode_plan(plan);
  int fd = ::memfd_create("velorum-start", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? errno : EIO;
      ::close(fd);
      errno = code;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

}  // namespace

bool launcher_job_exists() { return job_socket.load() >= 0; }

std::expected<JobChild, int> start_in_job(const ExecPlan& plan, ExecStreams streams, int error_fd) {
  int plan_fd = plan_file(plan);
  if (plan_fd < 0) return std::unexpected(errno);
  const int fds[kMaxFds] = {plan_fd, streams.in, streams.out, streams.err, error_fd, streams.shared};
  const std::span<const int> sent_fds(fds, streams.shared >= 0 ? kMaxFds : kStartFds);
  std::lock_guard lock(job_mutex);
  int socket = job_socket.load();
  if (socket < 0) {
    ::close(plan_fd);
    return std::unexpected(ESRCH);
  }
  ssize_t sent = send_message(socket, {kJobStart, 0}, sent_fds);
  int code = errno;
  ::close(plan_fd);
  if (sent != sizeof(JobMessage)) {
    if (sent >= 0) code = EIO;
    if (!guard_gone(code)) return std::unexpected(code);
    forget_guard();
    return std::unexpected(ESRCH);
  }
  JobMessage m{};
  int got[kMaxFds];
  int count = 0;
  ssize_t n = receive_message(socket, m, got, count);
  if (n <= 0) {
    code = n < 0 ? errno : ECONNRESET;
    if (!guard_gone(code)) return std::unexpected(code);
    forget_guard();
    return std::unexpected(ESRCH);
  }
  const bool started = n == sizeof m && m.op == kJobStarted && m.value > 0 && count == 2;
  if (!started) {
    close_all(got, count);
    bool refused = n == sizeof m && m.op == kJobStarted && m.value < 0;
    return std::unexpected(refused ? -m.value : EPROTO);
  }
  return JobChild{m.value, got[0], got[1]};
}

}  // namespace detail

std::expected<void, std::string> create_launcher_job() {
  // The job is made once; the launcher stays in it for its whole life.
  std::lock_guard lock(detail::job_mutex);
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

std::expected<void, std::string> drop_job_kill_on_close() { return detail::set_kill_on_close(false); }

std::expected<void, std::string> restore_job_kill_on_close() { return detail::set_kill_on_close(true); }

}  // namespace velorum::platform
