/*
 * Starts a program with the crash shim preloaded, waits for it to end, and turns its wait status,
 * its output and the shim's call log into a CrashRun. The shim gets its orders through the child's
 * environment, so this process's own environment stays as it is. The sweep counts kill points from
 * 1 with a new child for each; the first run that outlives its kill point shows that the operation
 * makes no further counted calls, which ends the sweep.
 */
#include "crash_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace velorum::test {

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

CrashRun run_with_kill_point(const CrashCommand& command, int kill_at) {
  const fs::path scratch = fs::temp_directory_path() / ("velorum-crash-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  const fs::path log = scratch / "calls", output = scratch / "output";
  // The shim appends to its log, so a file left here would add another run's calls to this one's.
  fs::remove(log);
  std::vector<std::string> env_text;
  std::string asan_options;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // The prefix is 13 characters long; with ASAN_OPTIONS=a=1 in the parent the child gets
    // a=1:verify_asan_link_order=0.
    if (entry.starts_with("ASAN_OPTIONS="))
      asan_options = std::string(entry.substr(13)) + ":";
    else if (!entry.starts_with("VELORUM_CRASH_") && !entry.starts_with("LD_PRELOAD="))
      env_text.emplace_back(entry);
  }
  // The shim comes first in the preload list, so a sanitizer runtime in the
  // child no longer does; it is told not to mind.
  env_text.push_back(std::string("LD_PRELOAD=") + VELORUM_KILL_SHIM);
  env_text.push_back("ASAN_OPTIONS=" + asan_options + "verify_asan_link_order=0");
  env_text.push_back("VELORUM_CRASH_AT=" + std::to_string(kill_at));
  env_text.push_back("VELORUM_CRASH_ROOT=" + command.watched.string());
  env_text.push_back("VELORUM_CRASH_LOG=" + log.string());
  for (const auto& [name, value] : command.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  // These pointers reach into env_text, which must not grow or change from here until the child
  // has been spawned.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = command.argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  CrashRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    run.output = "could not start " + args[0];
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = read_all(output);
  std::istringstream lines(read_all(log));
  // Cuts off the shim's counter: "3 unlink /a/b" becomes "unlink /a/b".
  for (std::string line; std::getline(lines, line);) run.calls.push_back(line.substr(line.find(' ') + 1));
  // The shim logs a call before it kills, so the last line is the call that was never carried out.
  if (run.killed && !run.calls.empty()) run.call = run.calls.back();
  fs::remove_all(scratch);
  return run;
}

std::expected<std::vector<std::string>, std::string> kill_at_every_point(
    const CrashCommand& command, const std::function<void()>& prepare,
    const std::function<void(const CrashRun&)>& after_kill, int limit) {
  std::vector<std::string> killed_at;
  for (int n = 1; n <= limit; ++n) {
    prepare();
    const CrashRun run = run_with_kill_point(command, n);
    if (!run.killed) {
      // A child ended by another signal has exit code -1 and so counts as an error here too.
      if (run.exit_code != 0) return std::unexpected("the run ended with an error: " + run.output);
      return killed_at;
    }
    killed_at.push_back(run.call);
    after_kill(run);
  }
  return std::unexpected("no run ended by itself within " + std::to_string(limit) + " kill points");
}

}  // namespace velorum::test
