#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/os_error.h"
#include "process_checks.h"
#include "support/built_paths.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;

// Every run in a test uses the same out.log in dir(). The exact comparisons hold only because
// OutputFile::create starts that file empty again.
class ProcessTest : public test::TempDir {
 protected:
  // Runs the stand-in with its output in a file; gives the exit code and the output.
  std::pair<int, std::string> run(ProcessStart start) { return test::run_stand_in(STAND_IN, dir(), std::move(start)); }
};

TEST_F(ProcessTest, ExitCodesArgumentsAndStreamsReachTheCaller) {
  EXPECT_EQ(run({.args = {"exit", "0"}}).first, 0);
  EXPECT_EQ(run({.args = {"exit", "42"}}).first, 42);
  // Arguments reach the program as they are: no shell splits or expands them.
  EXPECT_EQ(run({.args = {"args", "a b", "$HOME", "'q'", ""}}).second, "[a b][$HOME]['q'][]\n");
  // Both streams end in one file. With a write position of its own for each, "err" would overwrite
  // "out".
  EXPECT_EQ(run({.args = {"both"}}).second, "out\nerr\n");
  EXPECT_EQ(run({.args = {"stdin"}}).first, 0);
}

TEST_F(ProcessTest, StreamsAreRightWhenTheLauncherHasNoStandardInput) {
  // The output file then takes descriptor 0 in the launcher.
  ::close(0);
  // If the child's input were put on descriptor 0 before the output had been copied to 1 and 2,
  // the log's descriptor would be gone and this text lost.
  EXPECT_EQ(run({.args = {"both"}}).second, "out\nerr\n");
  EXPECT_EQ(run({.args = {"stdin"}}).first, 0);
}

TEST_F(ProcessTest, EnvironmentIsTheLaunchersMinusRemovedPlusSetInOrder) {
  ::setenv("VELORUM_TEST_INHERITED", "kept", 1);
  ::setenv("KZ7_TEST_DROPPED", "old", 1);
  EXPECT_EQ(run({.args = {"env", "VELORUM_TEST_INHERITED"}}).second, "kept\n");
  EXPECT_EQ(run({.args = {"env", "KZ7_TEST_DROPPED"}, .env_remove = {"KZ7_TEST_DROPPED"}}).second, "(unset)\n");
  // Entries are applied in order, so the last one for a name wins: "1", then "2", reads "2".
  EXPECT_EQ(run({.args = {"env", "KZ7_X"}, .env_set = {{"KZ7_X", "1"}, {"KZ7_X", "2"}}}).second, "2\n");
  // Removal comes before setting. The other way round, a name in both lists would read "(unset)".
  EXPECT_EQ(run({.args = {"env", "KZ7_TEST_DROPPED"},
                 .env_remove = {"KZ7_TEST_DROPPED"},
                 .env_set = {{"KZ7_TEST_DROPPED", "new"}}})
                .second,
            "new\n");
}

TEST_F(ProcessTest, RunsInTheWorkingFolder) {
  fs::create_directories(dir() / "work");
  EXPECT_EQ(run({.args = {"pwd"}, .working_dir = dir() / "work"}).second, (dir() / "work").string() + "\n");
  // Without one, the launcher's folder at the time of the start.
  const fs::path before = fs::current_path();
  fs::current_path(dir() / "work");
  EXPECT_EQ(run({.args = {"pwd"}}).second, (dir() / "work").string() + "\n");
  // The current folder belongs to the whole process, so later tests need it back. The check above
  // is an EXPECT, so its failure still gets here.
  fs::current_path(before);
}

// The error must come from start_process itself, not later as an exit code of a child that never
// became the program.
TEST_F(ProcessTest, AnExecFailureIsAStartError) {
  auto missing = start_process({.program = dir() / "no-such-program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), system_error_text(ENOENT));

  // This file exists but has no execute permission, hence EACCES instead of ENOENT.
  auto not_executable = dir() / "plain.txt";
  ASSERT_TRUE(replace_file(not_executable, "text"));
  auto refused = start_process({.program = not_executable});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), system_error_text(EACCES));

  // The program is there this time; ENOENT is about the working folder.
  auto bad_folder = start_process({.program = STAND_IN, .args = {"exit", "0"}, .working_dir = dir() / "missing"});
  ASSERT_FALSE(bad_folder.has_value());
  EXPECT_EQ(bad_folder.error(), system_error_text(ENOENT));

  EXPECT_FALSE(start_process({.program = "velorum-no-such-program-on-path"}).has_value());
}

TEST_F(ProcessTest, ABareNameIsFoundOnPath) {
  auto child = start_process({.program = "true"});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(ProcessTest, TerminateEndsTheChildWithTheGivenCode) {
  test::expect_terminate_ends_the_child_with_the_code(STAND_IN);
}

// A zombie keeps its entry under /proc until it is waited for, so the entry's disappearance shows
// that the child was collected, not just that it died.
TEST_F(ProcessTest, AChildNobodyWaitsForIsCollectedWhenItEnds) {
  std::uint32_t pid = 0;
  {
    auto child = start_process({.program = STAND_IN, .args = {"sleep"}});
    ASSERT_TRUE(child.has_value());
    pid = child->id();
  }
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  // Not even a zombie is left.
  EXPECT_TRUE(test::wait_until([&] { return !fs::exists(fs::path("/proc") / std::to_string(pid)); }));
}

TEST_F(ProcessTest, ASignalDeathNotCausedByTerminateReadsAsShellStyleCodeAndKeepsItsSignal) {
  auto child = start_process({.program = STAND_IN, .args = {"sleep"}});
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->end_signal(), std::nullopt);
  ::kill(static_cast<pid_t>(child->id()), SIGTERM);
  // SIGTERM is 15, so the code is 143.
  EXPECT_EQ(child->wait(), 128 + SIGTERM);
  // The Windows status of an end from outside, and the signal itself.
  EXPECT_EQ(child->try_exit_status().value(), 1);
  EXPECT_EQ(child->end_signal(), SIGTERM);

  // The launcher's own stop is no signal death.
  auto stopped = start_process({.program = STAND_IN, .args = {"sleep"}});
  ASSERT_TRUE(stopped.has_value());
  ASSERT_TRUE(stopped->terminate(1));
  // The child object tells its own stop from a foreign one: wait() gives the code passed to
  // terminate, not 128 plus a signal.
  EXPECT_EQ(stopped->wait(), 1);
  EXPECT_EQ(stopped->end_signal(), std::nullopt);
}

TEST(EndSignalText, TheFaultsInWordsOthersByTheirName) {
  // The numbers are Linux's; SIGBUS and SIGUSR1 have others on some systems. No signal is numbered
  // 200, so that text has no name.
  const std::pair<int, std::string> cases[] = {
      {SIGSEGV, "signal 11, a memory access fault"},
      {SIGBUS, "signal 7, a memory access fault"},
      {SIGILL, "signal 4, an illegal instruction"},
      {SIGFPE, "signal 8, an arithmetic fault"},
      {SIGABRT, "signal 6, the program aborting itself"},
      {SIGKILL, "signal 9, a kill from outside (another program, or the system when memory ran out)"},
      {SIGUSR1, "signal 10, SIGUSR1"},
      {200, "signal 200"},
  };
  for (const auto& [signal, text] : cases) EXPECT_EQ(end_signal_text(signal), text);
}

TEST_F(ProcessTest, TheSnapshotFindsARunningProgramByFileNameIgnoringAsciiCase) {
  // The copies' names contain this process's id, so programs of another test run do not match.
  test::expect_snapshot_finds_programs_by_file_name(STAND_IN, dir());
}

}  // namespace
}  // namespace velorum::platform
