// A small launcher stand-in for the tests: takes the single-instance lock or
// makes the launcher job and starts children in and outside it, reports what
// it did through files, then waits to be killed (or ends, when asked); or
// writes many registry values, one of several writers at once; or replaces a
// file in two halves, waiting in between (replace_writer.h); or starts a setup
// program where in-memory files may not run; or closes itself to programs of
// its own user.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/job.h"
#include "platform/linux/registry_file.h"
#include "platform/linux/setup_elevation.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/registry.h"
#include "platform/setup_start.h"
#include "platform/single_instance.h"
#include "replace_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace velorum::platform;

void write_whole(const fs::path& path, const std::string& text) {
  auto tmp = path;
  tmp += ".part";
  std::ofstream(tmp) << text;
  fs::rename(tmp, path);
}

[[noreturn]] void wait_to_be_killed() {
  ::alarm(60);
  for (;;) ::pause();
}

// job <folder> <stand_in> <keep|drop|drop-restore> <wait|exit>: a game in
// the job and a program outside it, each with a daemon of its own. Exits,
// when asked to, once the file "end" appears in the folder.
int job(const fs::path& folder, const std::string& stand_in, const std::string& lift, const std::string& end) {
  if (!create_launcher_job()) return 3;
  auto game = start_process({.program = stand_in, .args = {"daemon", (folder / "daemon.txt").string()}});
  auto outside = spawn_outside_job({.program = stand_in, .args = {"daemon", (folder / "outside-daemon.txt").string()}});
  if (!game || !outside) return 4;
  if (lift != "keep" && !drop_job_kill_on_close()) return 5;
  if (lift == "drop-restore" && !restore_job_kill_on_close()) return 6;
  // Report only once the whole family runs, so ending right after is fair.
  for (int i = 0; i < 500 && !(fs::exists(folder / "daemon.txt") && fs::exists(folder / "outside-daemon.txt")); ++i)
    ::usleep(20000);
  write_whole(folder / "pids.txt", std::to_string(game->id()) + " " + std::to_string(outside->id()));
  if (end != "exit") wait_to_be_killed();
  for (int i = 0; i < 3000 && !fs::exists(folder / "end"); ++i) ::usleep(20000);
  return 0;
}

// guard-gone <stand_in>: the job's guard is killed from outside. The game it
// held can no longer report its end, but programs still start, now as the
// launcher's own. Exit code 0 when all of that holds.
int guard_gone(const std::string& stand_in) {
  if (!create_launcher_job()) return 3;
  auto held = start_process({.program = stand_in, .args = {"sleep"}});
  if (!held) return 4;
  std::string stat = read_file(fs::path("/proc") / std::to_string(held->id()) / "stat").value_or("");
  pid_t guard = static_cast<pid_t>(std::atoi(stat.c_str() + stat.rfind(") ") + 4));
  if (guard <= 1 || guard == ::getpid() || ::kill(guard, SIGKILL) != 0) return 5;
  ::waitpid(guard, nullptr, 0);
  if (held->wait()) return 6;
  (void)held->terminate(1);
  auto after = start_process({.program = stand_in, .args = {"exit", "7"}});
  if (!after || after->wait() != 7) return 7;
  (void)drop_job_kill_on_close();
  if (!restore_job_kill_on_close()) return 8;
  return 0;
}

// instance <folder>: reports whether it got the lock and every raise request.
int instance(const fs::path& folder) {
  bool locked = try_single_instance_lock();
  set_window_raise_handler([folder] { (void)append_to_file(folder / "raised.txt", "raised\n"); });
  write_whole(folder / "locked.txt", locked ? "1" : "0");
  wait_to_be_killed();
}

// registry <store> <writer> <count>: writes values "{writer}-{i}" = "{i}" to the
// user store one call each; the exit code counts the calls that failed.
int registry(const fs::path& store, const std::string& writer, int count) {
  set_registry_file(RegistryHive::User, store);
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    auto name = writer + "-" + std::to_string(i);
    if (!write_registry_string(RegistryHive::User, "Software\\Velorum", name, std::to_string(i))) ++failed;
  }
  return failed > 100 ? 100 : failed;
}

// elevate <level> <pkexec> <setup> <report> <record>: run in a pid namespace
// of its own, sets the namespace's vm.memfd_noexec to the level, holds the
// setup program and starts it the launcher's three ways with the argument
// "/S", the elevated one through the given pkexec. The report holds the mode
// (its number) or "error" and the text, then each logged line. Being the
// namespace's first process, whose end ends every other, it waits (bounded)
// for the setup's record before it ends.
int elevate(const std::string& level, const fs::path& pkexec, const fs::path& setup, const fs::path& report,
            const fs::path& record) {
  {
    std::ofstream noexec("/proc/sys/vm/memfd_noexec");
    noexec << level << "\n";
    if (!noexec.flush()) return 3;
  }
  auto held = HeldProgram::hold(setup);
  if (!held) return 4;
  SetupStarter starter = system_setup_starter();
  starter.start_setup_elevated = [pkexec](const HeldProgram& program, const std::vector<std::string>& arguments) {
    return detail::start_setup_elevated_through(pkexec, program, arguments);
  };
  std::string lines;
  auto mode = start_setup_with_fallbacks(*held, {"/S"}, starter,
                                         [&lines](std::string_view line) { lines += fmt::format("{}\n", line); });
  write_whole(report,
              (mode ? fmt::format("mode {}\n", static_cast<int>(*mode)) : "error " + mode.error() + "\n") + lines);
  for (int i = 0; i < 500 && !fs::exists(record); ++i) ::usleep(20000);
  return 0;
}

// closed: whether another program of the same user (not root, which may look
// inside any process) can open this one's descriptors through /proc, before,
// while and after it is closed to its own user. 0 when it can, cannot, can.
int closed() {
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
  // Changing its user closed it; an ordinary program of that user is open.
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t self = ::getpid();
  auto reached = [&] {
    const pid_t child = ::fork();
    if (child == 0) {
      const int reopened = ::open(fmt::format("/proc/{}/fd/{}", self, fd).c_str(), O_RDONLY);
      ::_exit(reopened >= 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  if (!reached()) return 5;
  {
    const ClosedToSameUser closed;
    if (reached()) return 6;
  }
  return reached() ? 0 : 7;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "job" && argc == 6) return job(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "guard-gone" && argc == 3) return guard_gone(argv[2]);
  if (mode == "instance" && argc == 3) return instance(argv[2]);
  if (mode == "registry" && argc == 5) return registry(argv[2], argv[3], std::stoi(argv[4]));
  if (mode == "replace-writer" && argc == 5) return test::replace_writer(argv[2], argv[3], argv[4]);
  if (mode == "elevate" && argc == 7) return elevate(argv[2], argv[3], argv[4], argv[5], argv[6]);
  if (mode == "closed" && argc == 2) return closed();
  return 2;
}
