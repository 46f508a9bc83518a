#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/linux/fd.h"
#include "platform/linux/job_guard.h"
#include "platform/linux/spawn.h"
#include "platform/lossy_utf8.h"

extern char** environ;

namespace velorum::platform {
namespace {

using detail::Fd;

std::unexpected<std::string> os_error(int code) { return std::unexpected(system_error_text(code)); }

// Called through syscall(): glibc 2.36's <sys/pidfd.h> cannot be used from C++.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_kill(int pidfd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }

// A bare program name is looked up on PATH in the launcher, before the fork,
// so the child only has to exec.
std::expected<std::string, int> resolve_program(const std::filesystem::path& program) {
  const std::string text = program.string();
  if (text.empty()) return std::unexpected(ENOENT);
  if (text.find('/') != std::string::npos) return text;
  const std::string search = env_text("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::string_view dirs = search;
  int last = ENOENT;
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    std::string candidate = fmt::format("{}/{}", dir.empty() ? "." : dir, text);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (errno == EACCES) last = EACCES;
  }
  return std::unexpected(last);
}

std::vector<std::string> child_environment(const ProcessStart& start) {
  std::vector<std::string> env;
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (std::find(start.env_remove.begin(), start.env_remove.end(), name_of(entry)) == start.env_remove.end())
      env.emplace_back(entry);
  }
  for (const auto& [name, value] : start.env_set) {
    std::erase_if(env, [&](const std::string& entry) { return name_of(entry) == name; });
    env.push_back(std::string(name).append("=").append(value));
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

bool move_fd(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

}  // namespace

namespace detail {

void fail_child(int error_fd, int code) {
  while (::write(error_fd, &code, sizeof code) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

void exec_child(const ExecPlan& plan, ExecStreams streams, bool own_session, int error_fd) {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  if (own_session)
    ::setsid();
  else
    ::setpgid(0, 0);
  // A parent started with a standard stream closed may hold these on 0 to
  // 2; lift them above first, so placing one never overwrites another.
  auto above_std = [](int fd) { return fd >= 0 && fd < 3 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd; };
  error_fd = above_std(error_fd);
  streams = {above_std(streams.in), above_std(streams.out), above_std(streams.err), above_std(streams.shared)};
  bool ok = true;
  int std_fd = 0;
  for (int fd : {streams.in, streams.out, streams.err}) {
    if (ok && fd >= 0) ok = move_fd(fd, std_fd);
    ++std_fd;
  }
  if (ok && plan.dir) ok = ::chdir(plan.dir) == 0;
  if (ok) {
    // Descriptors that other libraries opened without close-on-exec stay
    // with the parent.
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    if (streams.shared >= 0) ok = ::fcntl(streams.shared, F_SETFD, 0) == 0;
  }
  if (ok) {
    ::execve(plan.path, plan.argv, plan.envp);
  }
  fail_child(error_fd, errno);
}

}  // namespace detail

struct ChildAccess {
  static ChildProcess make(std::uint32_t id, std::intptr_t handle, std::intptr_t report = -1) {
    return ChildProcess(id, handle, report);
  }
  // What the end leaves in the child: its code, its status and its signal.
  static void record_end(ChildProcess& child, int exit_code, int exit_status, std::optional<int> signal) {
    child.exit_code_ = exit_code;
    child.exit_status_ = exit_status;
    child.end_signal_ = signal;
  }
};

std::expected<OutputFile, std::string> OutputFile::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  return OutputFile(fd);
}

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void ChildProcess::release() {
  if (handle_ < 0) return;
  int fd = static_cast<int>(std::exchange(handle_, -1));
  if (report_ >= 0) {
    // The job's guard collects its own children.
    ::close(static_cast<int>(std::exchange(report_, -1)));
    ::close(fd);
    return;
  }
  if (exit_code_) {
    ::close(fd);
    return;
  }
  // Nobody waits for this child any more: reap it when it ends, so it never
  // lingers as a zombie.
  try {
    std::thread([fd] {
      siginfo_t info{};
      while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED) < 0 && errno == EINTR) {
      }
      ::close(fd);
    }).detach();
  } catch (...) {
    ::close(fd);
  }
}

namespace {

// How a process ended, as the kernel tells it.
struct RawEnd {
  bool exited = false;
  int value = 0;  // the exit code, or the signal
};

// The exit code of a process that ended, shell style for a signal death;
// an end by SIGKILL after terminate() reads as the code it was given.
int exit_code_of(const RawEnd& end, std::optional<int> killed) {
  if (end.exited) return end.value;
  if (killed && end.value == SIGKILL) return *killed;
  return 128 + end.value;
}

// The same end as Windows would report it: a fault signal becomes the
// exception status of that fault, an end from outside the code Windows' own
// end of a program gives (1). See docs/architecture.md, "Linux stand-ins for Windows services".
int windows_status_of(const RawEnd& end, std::optional<int> killed) {
  if (end.exited) return end.value;
  if (killed && end.value == SIGKILL) return *killed;
  auto status = [](std::uint32_t code) { return static_cast<int>(code); };
  switch (end.value) {
    case SIGSEGV:
    case SIGBUS:
      return status(0xC0000005u);  // access violation
    case SIGILL:
      return status(0xC000001Du);  // illegal instruction
    case SIGFPE:
      return status(0xC0000094u);  // integer divide by zero
    case SIGABRT:
      return status(0xC0000409u);  // fail-fast, what abort() gives
    case SIGTRAP:
      return status(0x80000003u);  // breakpoint
    case SIGINT:
      return status(0xC000013Au);  // ended by Ctrl+C
    case SIGKILL:
    case SIGTERM:
    case SIGHUP:
      return 1;
    default:
      return 128 + end.value;
  }
}

}  // namespace

std::string end_signal_text(int signal) {
  const auto words = [](int n) -> const char* {
    switch (n) {
      case SIGSEGV:
      case SIGBUS:
        return "a memory access fault";
      case SIGILL:
        return "an illegal instruction";
      case SIGFPE:
        return "an arithmetic fault";
      case SIGABRT:
        return "the program aborting itself";
      case SIGTRAP:
        return "a breakpoint";
      case SIGINT:
        return "an interrupt (Ctrl+C)";
      case SIGTERM:
        return "a request to end from another program";
      case SIGKILL:
        return "a kill from outside (another program, or the system when memory ran out)";
      case SIGHUP:
        return "its terminal closing";
      default:
        return nullptr;
    }
  }(signal);
  if (words) return fmt::format("signal {}, {}", signal, words);
  if (const char* name = ::sigabbrev_np(signal)) return fmt::format("signal {}, SIG{}", signal, name);
  return fmt::format("signal {}", signal);
}

namespace {

std::expected<std::optional<RawEnd>, std::string> wait_child(std::intptr_t handle, bool block) {
  siginfo_t info{};
  int flags = WEXITED | (block ? 0 : WNOHANG);
  int r;
  do {
    r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(handle), &info, flags);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return os_error(errno);
  if (info.si_pid == 0) return std::optional<RawEnd>();
  return std::optional<RawEnd>(RawEnd{info.si_code == CLD_EXITED, info.si_status});
}

// Whether the descriptor has something to read now, without waiting.
std::expected<bool, std::string> readable_now(std::intptr_t fd) {
  pollfd p{static_cast<int>(fd), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return os_error(errno);
  return ready > 0;
}

// The same for a child of the job's guard, from the guard's report.
std::expected<std::optional<RawEnd>, std::string> read_report(std::intptr_t report, bool block) {
  if (!block) {
    auto ready = readable_now(report);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::optional<RawEnd>();
  }
  int status = 0;
  ssize_t n;
  do {
    n = ::read(static_cast<int>(report), &status, sizeof status);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return os_error(errno);
  // The guard ended without reporting: the child is out of reach.
  if (n != sizeof status) return os_error(ECHILD);
  if (WIFEXITED(status)) return std::optional<RawEnd>(RawEnd{true, WEXITSTATUS(status)});
  return std::optional<RawEnd>(RawEnd{false, WTERMSIG(status)});
}

// The signal a program died of, unless the launcher's own terminate() sent it.
std::optional<int> signal_of(const RawEnd& end, std::optional<int> killed) {
  if (end.exited || (killed && end.value == SIGKILL)) return std::nullopt;
  return end.value;
}

void record(ChildProcess& child, const RawEnd& end, std::optional<int> killed) {
  ChildAccess::record_end(child, exit_code_of(end, killed), windows_status_of(end, killed), signal_of(end, killed));
}

std::expected<std::optional<RawEnd>, std::string> wait_any(std::intptr_t handle, std::intptr_t report, bool block) {
  return report >= 0 ? read_report(report, block) : wait_child(handle, block);
}

}  // namespace

std::expected<std::optional<int>, std::string> ChildProcess::try_wait() {
  if (exit_code_ || handle_ < 0) return exit_code_;
  auto r = wait_any(handle_, report_, false);
  if (!r) return std::unexpected(r.error());
  if (*r) record(*this, **r, terminated_with_);
  return exit_code_;
}

std::expected<int, std::string> ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  if (handle_ < 0) return os_error(ECHILD);
  auto r = wait_any(handle_, report_, true);
  if (!r) return std::unexpected(r.error());
  if (!*r) return os_error(ECHILD);
  record(*this, **r, terminated_with_);
  return *exit_code_;
}

std::expected<std::optional<int>, std::string> ChildProcess::try_exit_status() {
  if (!exit_code_) {
    if (auto r = try_wait(); !r) return std::unexpected(r.error());
  }
  return exit_status_;
}

std::expected<bool, std::string> ChildProcess::has_ended() const {
  if (exit_code_) return true;
  if (handle_ < 0) return os_error(ECHILD);
  // A pidfd reads as ready once its process has ended, whoever collects it.
  return readable_now(handle_);
}

std::expected<void, std::string> ChildProcess::terminate(int exit_code) {
  if (exit_code_ || handle_ < 0) return {};
  if (pidfd_kill(static_cast<int>(handle_)) != 0) {
    if (errno == ESRCH) return {};
    return os_error(errno);
  }
  if (!terminated_with_) terminated_with_ = exit_code;
  return {};
}

namespace detail {

namespace {

// Waits until the child has exec'd: 0 then, else the error number it sent.
int exec_error(Fd& error_read, Fd& error_write) {
  ::close(std::exchange(error_write.fd, -1));
  int code = 0;
  ssize_t n;
  do {
    n = ::read(error_read.fd, &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? code : 0;
}

std::expected<ChildProcess, int> spawn_in_job(ExecPlan plan, int null_fd, int out_fd, int shared_fd, Fd& error_read,
                                              Fd& error_write) {
  // The guard is a copy of the launcher as it was at start-up: hand it the
  // streams and the folder that the child takes from the launcher now.
  auto own = [null_fd](int fd) { return ::fcntl(fd, F_GETFD) >= 0 ? fd : null_fd; };
  const ExecStreams streams{null_fd, out_fd >= 0 ? out_fd : own(1), out_fd >= 0 ? out_fd : own(2), shared_fd};
  std::error_code ec;
  const std::string here = plan.dir ? std::string() : std::filesystem::current_path(ec).string();
  if (!plan.dir && !ec) plan.dir = here.c_str();
  auto child = start_in_job(plan, streams, error_write.fd);
  if (!child) return std::unexpected(child.error());
  Fd pidfd(child->pidfd);
  Fd report(child->report_fd);
  // After a failed exec the guard collects the child.
  if (int code = exec_error(error_read, error_write)) return std::unexpected(code);
  return ChildAccess::make(static_cast<std::uint32_t>(child->pid), std::exchange(pidfd.fd, -1),
                           std::exchange(report.fd, -1));
}

}  // namespace

std::expected<ChildProcess, int> spawn(const ProcessStart& start, bool in_job, int input) {
  auto path = resolve_program(start.program);
  if (!path) return std::unexpected(path.error());
  std::vector<std::string> args{start.program.string()};
  args.insert(args.end(), start.args.begin(), start.args.end());
  std::vector<std::string> env = child_environment(start);
  auto argv = pointers(args);
  auto envp = pointers(env);
  std::string dir = start.working_dir ? start.working_dir->string() : std::string();
  const ExecPlan plan{path->c_str(), argv.data(), envp.data(), start.working_dir ? dir.c_str() : nullptr};
  const int out_fd = start.output ? static_cast<int>(start.output->native()) : -1;
  const int shared_fd = start.shared_lock ? static_cast<int>(start.shared_lock->native()) : -1;

  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.fd < 0) return std::unexpected(errno);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd error_read(pipe_fds[0]);
  Fd error_write(pipe_fds[1]);

  if (in_job && input < 0 && launcher_job_exists()) {
    auto child = spawn_in_job(plan, null_fd.fd, out_fd, shared_fd, error_read, error_write);
    // A guard that has gone leaves the launcher without a job, as a job that
    // could not be made does: the program still starts.
    if (child || child.error() != ESRCH) return child;
  }

  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) exec_child(plan, {input >= 0 ? input : null_fd.fd, out_fd, out_fd, shared_fd}, !in_job, error_write.fd);
  if (int code = exec_error(error_read, error_write)) {
    // The exec failed: the child has ended, collect it and report why.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(code);
  }
  int pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    // Without a handle the child could never be waited for or ended.
    int err = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(err);
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return ChildAccess::make(static_cast<std::uint32_t>(pid), pidfd);
}

}  // namespace detail

namespace {

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string file_name_of(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The file names a process may go by: its program file and the first word
// of its command line (which is what a program run by an interpreter or a
// compatibility layer shows).
std::vector<std::string> process_file_names(const std::string& proc_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(proc_dir + "/exe", ec);
  if (!ec) names.push_back(file_name_of(exe.string()));
  if (auto cmdline = read_file(proc_dir + "/cmdline"); cmdline && !cmdline->empty())
    names.push_back(file_name_of(std::string_view(cmdline->c_str())));
  for (auto& n : names) n = lower_ascii(lossy_utf8(n));
  return names;
}

}  // namespace

std::expected<ChildProcess, std::string> start_process(const ProcessStart& s) {
  auto child = detail::spawn(s, true);
  if (!child) return os_error(child.error());
  return std::move(*child);
}

std::expected<ChildProcess, std::string> spawn_outside_job(const ProcessStart& s) {
  auto child = detail::spawn(s, false);
  if (!child) return os_error(child.error());
  return std::move(*child);
}

std::expected<void, std::string> open_with_desktop(std::string_view target) {
  // xdg-open may run the file manager or browser itself rather than hand the
  // target to a running one; started outside the job, that window stays open
  // after the launcher ends, as the shell's own window does on Windows.
  auto child = spawn_outside_job({.program = "xdg-open", .args = {std::string(target)}});
  if (!child) return std::unexpected(child.error());
  return {};
}

namespace {

// Calls `visit` with each process's /proc folder until it answers true.
// True when one did, or when the listing cannot be had or breaks off (which
// callers take as "yes": better to wait, or keep, than to act under a
// running program).
bool any_process(const std::function<bool(const std::string& folder)>& visit) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;
  bool found = false;
  while (!found) {
    errno = 0;
    dirent* entry = ::readdir(proc);
    if (!entry) {
      found = errno != 0;
      break;
    }
    std::string_view name(entry->d_name);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    found = visit(fmt::format("/proc/{}", name));
  }
  ::closedir(proc);
  return found;
}

std::optional<std::string> link_target(const std::string& link) {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

}  // namespace

bool any_process_running(std::span<const std::string> names) {
  std::vector<std::string> wanted;
  for (const auto& n : names) wanted.push_back(lower_ascii(n));
  return any_process([&](const std::string& folder) {
    for (const auto& file_name : process_file_names(folder))
      if (std::find(wanted.begin(), wanted.end(), file_name) != wanted.end()) return true;
    return false;
  });
}

bool held_by_a_process(const std::filesystem::path& path) {
  std::error_code ec;
  const std::string place = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).string();
  if (ec || place.empty() || place == "/") return true;
  auto inside = [&place](const std::optional<std::string>& target) {
    return target && target->starts_with(place) && (target->size() == place.size() || (*target)[place.size()] == '/');
  };
  // Only the user's own processes can be looked into, which are the ones
  // that can have made or started anything in the user's folders.
  return any_process([&](const std::string& folder) {
    if (inside(link_target(folder + "/exe")) || inside(link_target(folder + "/cwd"))) return true;
    DIR* fds = ::opendir((folder + "/fd").c_str());
    if (!fds) return false;
    bool found = false;
    for (dirent* fd = ::readdir(fds); fd && !found; fd = ::readdir(fds)) {
      if (fd->d_name[0] != '.') found = inside(link_target(fmt::format("{}/fd/{}", folder, fd->d_name)));
    }
    ::closedir(fds);
    return found;
  });
}

}  // namespace velorum::platform
