#pragma once
// Runs an operation in a child program killed (SIGKILL) right before each
// rename and removal it makes, one kill point per run, so a test can check
// after every kill that nothing was lost and that the next run succeeds. The
// killing is done by a shim preloaded into the child. Linux only.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velorum::test {

struct CrashCommand {
  std::vector<std::string> argv;  // the program and its arguments
  std::filesystem::path watched;  // only renames and removals below it are kill points
  std::vector<std::pair<std::string, std::string>> env;
};

struct CrashRun {
  bool killed = false;             // ended at its kill point
  int exit_code = -1;              // when it ended by itself
  std::string call;                // the call it was killed right before
  std::vector<std::string> calls;  // every counted call up to the end or the kill
  std::string output;              // its standard output and error
};

// One run; `kill_at` 0 lets it run to its end.
CrashRun run_with_kill_point(const CrashCommand& command, int kill_at);

// Kill points 1, 2, ... until a run ends by itself: `prepare` makes the state
// before each run, `after_kill` checks what a killed run left. Answers the
// calls killed at, or what went wrong.
std::expected<std::vector<std::string>, std::string> kill_at_every_point(
    const CrashCommand& command, const std::function<void()>& prepare,
    const std::function<void(const CrashRun&)>& after_kill, int limit = 2000);

}  // namespace velorum::test
