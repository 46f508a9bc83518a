#pragma once
// Runs a data-touching operation in a child program and kills it (SIGKILL)
// right before each rename and removal it makes, one kill point per run, so
// that a test can check after every kill that nothing was lost and that the
// next run succeeds. The killing is done by a shim preloaded into the child
// (crash_shim.cpp); the child is any program the tests build that runs the
// real operation. Linux only.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velorum::test {

struct CrashCommand {
  std::vector<std::string> argv;  // the program and its arguments
  // Only renames and removals of paths in this folder are kill points.
  std::filesystem::path watched;
  // More variables for the child (VELORUM_CRASH_NO_EXCHANGE among them).
  std::vector<std::pair<std::string, std::string>> env;
  // Folders beside the operation's own that it must leave alone: each gets a
  // few files before every run when it has none, and must be byte for byte
  // the same after the killed run and after the test's check of it (which
  // runs the next one).
  std::vector<std::filesystem::path> untouched;
};

struct CrashRun {
  bool killed = false;             // ended by the shim at its kill point
  int exit_code = -1;              // when it ended by itself
  std::string call;                // the call it was killed right before: "rename /a -> /b"
  std::vector<std::string> calls;  // every counted call up to the end or the kill
  std::string output;              // its standard output and error
};

// One run; `kill_at` 0 lets it run to its end.
CrashRun run_with_kill_point(const CrashCommand& command, int kill_at);

// Kill point 1, 2, ... until a run ends by itself: `prepare` makes the state to
// start from before each run, `after_kill` checks what each killed run left.
// A first run without a kill counts the points. An operation with more than
// `kill_point_budget()` of them is killed at a fixed sample: the first and the
// last ones and evenly spaced ones between; the points past the counted ones
// are always tried, up to the run that ends by itself. Answers the calls killed
// at, in order, or what went wrong (a run that ended with an error, or one that
// never ended by itself within `limit` points).
std::expected<std::vector<std::string>, std::string> kill_at_every_point(
    const CrashCommand& command, const std::function<void()>& prepare,
    const std::function<void(const CrashRun&)>& after_kill, int limit = 2000);

// The kill points one operation may have before they are sampled: 48, or
// VELORUM_CRASH_POINTS; VELORUM_CRASH_ALL=1 tries every point (a long run by hand).
int kill_point_budget();

// The points tried of `total` within `budget`, in order.
std::vector<int> sampled_kill_points(int total, int budget);

}  // namespace velorum::test
