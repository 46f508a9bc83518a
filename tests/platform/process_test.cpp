#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class ProcessTest : public test::TempDir {
 protected:
  // Runs the stand-in with its output in a file; gives the exit code and the output.
  std::pair<int, std::string> run(ProcessStart start) {
    auto log = dir() / "out.log";
    auto out = OutputFile::create(log);
    EXPECT_TRUE(out.has_value());
    start.program = STAND_IN;
    start.output = &*out;
    auto child = start_process(start);
    EXPECT_TRUE(child.has_value()) << child.error();
    if (!child) return {-1, ""};
    auto code = child->wait();
    EXPECT_TRUE(code.has_value());
    return {code.value_or(-1), read_file(log).value_or("")};
  }
};

TEST_F(ProcessTest, ExitCodesArgumentsAndStreamsReachTheCaller) {
  EXPECT_EQ(run({.args = {"exit", "0"}}).first, 0);
  EXPECT_EQ(run({.args = {"exit", "42"}}).first, 42);
  // Arguments reach the program as they are: no shell splits or expands them.
  EXPECT_EQ(run({.args = {"args", "a b", "$HOME", "'q'", ""}}).second, "[a b][$HOME]['q'][]\n");
  EXPECT_EQ(run({.args = {"both"}}).second, "out\nerr\n");
  EXPECT_EQ(run({.args = {"stdin"}}).first, 0);
}

TEST_F(ProcessTest, StreamsAreRightWhenTheLauncherHasNoStandardInput) {
  // The output file then takes descriptor 0 in the launcher.
  ::close(0);
  EXPECT_EQ(run({.args = {"both"}}).second, "out\nerr\n");
  EXPECT_EQ(run({.args = {"stdin"}}).first, 0);
}

TEST_F(ProcessTest, EnvironmentIsTheLaunchersMinusRemovedPlusSetInOrder) {
  ::setenv("VELORUM_TEST_INHERITED", "kept", 1);
  ::setenv("KZ7_TEST_DROPPED", "old", 1);
  EXPECT_EQ(run({.args = {"env", "VELORUM_TEST_INHERITED"}}).second, "kept\n");
  EXPECT_EQ(run({.args = {"env", "KZ7_TEST_DROPPED"}, .env_remove = {"KZ7_TEST_DROPPED"}}).second, "(unset)\n");
  EXPECT_EQ(run({.args = {"env", "KZ7_X"}, .env_set = {{"KZ7_X", "1"}, {"KZ7_X", "2"}}}).second, "2\n");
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
  fs::current_path(before);
}

TEST_F(ProcessTest, AnExecFailureIsAStartError) {
  auto missing = start_process({.program = dir() / "no-such-program"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), HasSubstr("(os error 2)"));

  auto not_executable = dir() / "plain.txt";
  ASSERT_TRUE(replace_file(not_executable, "text"));
  auto refused = start_process({.program = not_executable});
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), HasSubstr("(os error 13)"));

  auto bad_folder = start_process({.program = STAND_IN, .args = {"exit", "0"}, .working_dir = dir() / "missing"});
  ASSERT_FALSE(bad_folder.has_value());
  EXPECT_THAT(bad_folder.error(), HasSubstr("(os error 2)"));

  EXPECT_FALSE(start_process({.program = "velorum-no-such-program-on-path"}).has_value());
}

TEST_F(ProcessTest, ABareNameIsFoundOnPath) {
  auto child = start_process({.program = "true"});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(ProcessTest, TerminateEndsTheChildWithTheGivenCode) {
  auto child = start_process({.program = STAND_IN, .args = {"sleep"}});
  ASSERT_TRUE(child.has_value());
  auto running = child->try_wait();
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->terminate(1));
  EXPECT_EQ(child->wait(), 1);
  // An ended child stays ended with its code; ending it again is no error.
  EXPECT_TRUE(child->terminate(7));
  EXPECT_EQ(child->try_wait().value(), 1);
}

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

TEST_F(ProcessTest, ASignalDeathNotCausedByTerminateReadsAsShellStyleCode) {
  auto child = start_process({.program = STAND_IN, .args = {"sleep"}});
  ASSERT_TRUE(child.has_value());
  ::kill(static_cast<pid_t>(child->id()), SIGTERM);
  EXPECT_EQ(child->wait(), 128 + SIGTERM);
}

TEST_F(ProcessTest, TheSnapshotFindsARunningProgramByFileNameIgnoringAsciiCase) {
  const std::string stamp = std::to_string(::getpid());
  const std::string name = "kz7vulkan-" + stamp + ".exe";
  const std::string non_ascii = "\xC3\xA4kz7-" + stamp + ".exe";  // "äkz7-..."
  fs::copy_file(STAND_IN, dir() / name);
  fs::copy_file(STAND_IN, dir() / non_ascii);
  auto game = start_process({.program = dir() / name, .args = {"sleep"}});
  auto other = start_process({.program = dir() / non_ascii, .args = {"sleep"}});
  ASSERT_TRUE(game && other);

  const std::vector<std::string> upper{"KZ7VULKAN-" + stamp + ".EXE"};
  EXPECT_TRUE(any_process_running(upper));
  // Only ASCII letters fold: "Ä" does not match "ä".
  const std::vector<std::string> upper_umlaut{"\xC3\x84KZ7-" + stamp + ".exe"};
  EXPECT_FALSE(any_process_running(upper_umlaut));
  const std::vector<std::string> exact_umlaut{non_ascii};
  EXPECT_TRUE(any_process_running(exact_umlaut));
  const std::vector<std::string> absent{"kz7-gs-" + stamp + ".exe"};
  EXPECT_FALSE(any_process_running(absent));

  ASSERT_TRUE(game->terminate(1));
  ASSERT_TRUE(other->terminate(1));
  ASSERT_TRUE(game->wait());
  ASSERT_TRUE(other->wait());
  EXPECT_FALSE(any_process_running(upper));
}

}  // namespace
}  // namespace velorum::platform
