/*
 * Starts a child program with the crash shim preloaded, waits for it and turns its exit status,
 * output and call log into a CrashRun. On top of that, kill_at_every_point makes one counting run,
 * picks kill points from the count, and repeats prepare, killed run and check for each. The child
 * shares nothing with the runner but environment variables and two scratch files. The kill number
 * goes in through the environment, and the calls come back through the log.
 */
#include "support/crash_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>

#include "support/built_paths.h"
#include "support/temp_dir.h"
#include "support/tree_digest.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace velorum::test {
namespace {

namespace fs = std::filesystem;

// A final newline adds no empty line, and empty text gives an empty list, so the number of lines
// in the log equals the number of counted calls.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The child's environment: ours with the shim's variables set (the shim goes
// first in LD_PRELOAD; a sanitizer runtime then no longer comes first, which
// it is told to accept).
std::vector<std::string> child_environment(const CrashCommand& command, int kill_at, const fs::path& log) {
  // LD_PRELOAD has to stay the first entry, because an inherited preload is appended to set[0]
  // below. The watched folder is resolved first since the shim compares paths as plain text;
  // weakly_canonical also accepts a folder that does not exist yet.
  std::vector<std::pair<std::string, std::string>> set = {
      {"LD_PRELOAD", VELORUM_CRASH_SHIM},
      {"VELORUM_CRASH_AT", std::to_string(kill_at)},
      {"VELORUM_CRASH_ROOT", fs::weakly_canonical(command.watched).string()},
      {"VELORUM_CRASH_LOG", log.string()},
  };
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Inherited options are kept and joined with a colon: "a=1" becomes
  // "a=1:verify_asan_link_order=0", and with none there is no leading colon.
  set.emplace_back("ASAN_OPTIONS",
                   std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
  if (const char* preload = std::getenv("LD_PRELOAD"); preload && *preload) set[0].second += std::string(":") + preload;
  set.insert(set.end(), command.env.begin(), command.env.end());

  // Inherited variables that are set above are left out, so the child does not see the old value
  // beside the new one.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : set) replaced = replaced || n == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [n, v] : set) env.push_back(n + "=" + v);
  return env;
}

}  // namespace

CrashRun run_with_kill_point(const CrashCommand& command, int kill_at) {
  TempDir scratch;
  const auto log = scratch / "calls.txt";
  const auto output = scratch / "output.txt";
  auto env = child_environment(command, kill_at, log);
  // posix_spawn wants arrays of writable char pointers ending in null. These point into the
  // strings of env and argv_copy, so neither may change or go away before the spawn.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  auto argv_copy = command.argv;
  std::vector<char*> argv;
  for (auto& a : argv_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  CrashRun run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order counts: descriptor 1 is opened on the file first, then 2 is made a copy of it, so
  // both streams share one file and one write position.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // The program is started by its path, without a PATH search. The error number is the return
  // value, not errno.
  int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed start leaves killed false and exit_code at -1, which kill_at_every_point reports as a
  // run that ended badly.
  if (spawned != 0) {
    run.output = "cannot start " + command.argv[0] + ": " + std::strerror(spawned);
    return run;
  }
  int status = 0;
  // A wait broken off by a signal is repeated; otherwise status would still be 0 and read as a
  // clean exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  // The shell's convention: a child ended by SIGSEGV, signal 11, gives 139.
  if (WIFSIGNALED(status) && !run.killed) run.exit_code = 128 + WTERMSIG(status);  // a crash of its own
  run.output = read_text(output);
  run.calls = lines_of(read_text(log));
  // The shim logs a call before it kills, so the last line is the call that did not happen. It is
  // kept as logged, with its number in front.
  if (run.killed && !run.calls.empty()) run.call = run.calls.back();
  return run;
}

// VELORUM_CRASH_ALL wins over VELORUM_CRASH_POINTS. Text that atoi reads as zero or less falls
// through to 48.
int kill_point_budget() {
  if (const char* all = std::getenv("VELORUM_CRASH_ALL"); all && std::string_view(all) == "1") return INT_MAX;
  if (const char* points = std::getenv("VELORUM_CRASH_POINTS"); points && std::atoi(points) > 0) {
    return std::atoi(points);
  }
  return 48;
}

// Points count from 1, and a total of 0 gives none. With total 100 and budget 48, edge is 12 and
// middle 24: points 1 to 12, then 15 up to 84 in steps of about 3, then 89 to 100, 48 in all.
std::vector<int> sampled_kill_points(int total, int budget) {
  std::vector<int> points;
  if (total <= budget) {
    for (int k = 1; k <= total; ++k) points.push_back(k);
    return points;
  }
  // A quarter at each end, where the set-up and the commit steps lie; the
  // rest evenly spaced between.
  const int edge = std::max(1, budget / 4);
  for (int k = 1; k <= edge; ++k) points.push_back(k);
  const int middle = budget - 2 * edge;
  for (int i = 1; i <= middle; ++i) {
    const int k = edge + static_cast<int>(static_cast<long long>(i) * (total - 2 * edge) / (middle + 1));
    // edge is at least 1, so points is not empty here and back() is valid. The comparison keeps
    // the list rising without repeats.
    if (k > points.back()) points.push_back(k);
  }
  for (int k = total - edge + 1; k <= total; ++k)
    if (k > points.back()) points.push_back(k);
  return points;
}

std::expected<std::vector<std::string>, std::string> kill_at_every_point(
    const CrashCommand& command, const std::function<void()>& prepare,
    const std::function<void(const CrashRun&)>& after_kill, int limit) {
  auto ended_badly = [](int k, const CrashRun& run) {
    return std::unexpected("the run with kill point " + std::to_string(k) + " ended with exit code " +
                           std::to_string(run.exit_code) + ":\n" + run.output);
  };
  // Both callbacks may be empty. The counting run starts from the same prepared state as the later
  // ones, so its count applies to them.
  if (prepare) prepare();
  const auto counted = run_with_kill_point(command, 0);
  if (counted.exit_code != 0) return ended_badly(0, counted);
  const int total = static_cast<int>(counted.calls.size());

  // The folders to leave alone, filled when empty, and what they hold.
  auto untouched_state = [&] {
    std::vector<TreeDigest> state;
    for (const auto& folder : command.untouched) {
      std::error_code ec;
      if (fs::is_empty(folder, ec) || ec) {
        write_text(folder / "notes.txt", "the player's own notes\n");
        write_text(folder / "nested" / "data.bin", std::string(4096, '\x5a'));
      }
      state.push_back(tree_digest(folder));
    }
    return state;
  };
  auto changed = [&](const std::vector<TreeDigest>& before, const std::string& when) -> std::optional<std::string> {
    const auto now = untouched_state();
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (now[i] != before[i]) {
        return when + " changed " + command.untouched[i].string() + ":\n" + tree_difference(before[i], now[i]);
      }
    }
    return std::nullopt;
  };

  std::vector<std::string> points;
  // Answers true after a kill that passed its checks, false when the run ended cleanly before
  // reaching point k, and an error text otherwise. The state is taken after prepare, which may
  // itself write to the folders, and serves both comparisons: after the kill and after after_kill.
  auto try_point = [&](int k) -> std::expected<bool, std::string> {
    if (prepare) prepare();
    const auto before = untouched_state();
    auto run = run_with_kill_point(command, k);
    if (!run.killed) {
      if (run.exit_code != 0) return ended_badly(k, run);
      return false;
    }
    points.push_back(run.call);
    if (auto change = changed(before, "the run killed right before " + run.call)) return std::unexpected(*change);
    if (after_kill) after_kill(run);
    if (auto change = changed(before, "after the kill right before " + run.call + ", the next run")) {
      return std::unexpected(*change);
    }
    return true;
  };
  for (int k : sampled_kill_points(std::min(total, limit), kill_point_budget())) {
    auto killed = try_point(k);
    if (!killed) return std::unexpected(killed.error());
    if (!*killed) return points;  // this run made fewer calls than the counted one
  }
  // With total 5 this normally starts at 6, finds no sixth call and returns. Success needs such a
  // run that ends by itself, so limit must be greater than total, or the error below is the
  // answer.
  for (int k = total + 1; k <= limit; ++k) {
    auto killed = try_point(k);
    if (!killed) return std::unexpected(killed.error());
    if (!*killed) return points;
  }
  return std::unexpected("the operation still had not ended after " + std::to_string(limit) + " kill points");
}

}  // namespace velorum::test
