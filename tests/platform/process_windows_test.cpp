// Real child processes under Windows, with the stand-in program of the tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "process_checks.h"
#include "test_support.h"
#include "windows_test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class WindowsProcessTest : public test::TempDir {
 protected:
  static fs::path stand_in() { return test::helper_program("platform_stand_in.exe"); }

  // Runs the stand-in with its output in a file; gives the exit code and the output.
  std::pair<int, std::string> run(ProcessStart start) {
    return test::run_stand_in(stand_in(), dir(), std::move(start));
  }
};

// Windows hands a program one command line, not a list, so each argument must be quoted for the
// child to split it back. An empty one exists only as "", a trailing backslash must not escape a
// closing quote, and x\"y has to travel as x\\\"y: the backslash doubled, then the quote escaped.
// %PATH% stays as it is because no command interpreter reads the line.
TEST_F(WindowsProcessTest, ExitCodesArgumentsAndStreamsReachTheCaller) {
  EXPECT_EQ(run({.args = {"exit", "0"}}).first, 0);
  EXPECT_EQ(run({.args = {"exit", "42"}}).first, 42);
  // Each argument comes back whole through the program's own parsing.
  EXPECT_EQ(run({.args = {"args", "a b", "%PATH%", "\"q\"", "", "C:\\dir\\", "x\\\"y"}}).second,
            "[a b][%PATH%][\"q\"][][C:\\dir\\][x\\\"y]\r\n");
  EXPECT_EQ(run({.args = {"both"}}).second, "out\r\nerr\r\n");
  EXPECT_EQ(run({.args = {"stdin"}}).first, 0);
}

TEST_F(WindowsProcessTest, EnvironmentIsTheLaunchersMinusRemovedPlusSetInOrder) {
  // Changes this process's own environment, which env_text reads back and the children inherit.
  set_env("VELORUM_TEST_INHERITED", "kept");
  set_env("KZ7_TEST_DROPPED", "old");
  EXPECT_EQ(env_text("VELORUM_TEST_INHERITED"), "kept");
  EXPECT_EQ(run({.args = {"env", "VELORUM_TEST_INHERITED"}}).second, "kept\r\n");
  // Names compare without letter case, as Windows' own do.
  EXPECT_EQ(run({.args = {"env", "KZ7_TEST_DROPPED"}, .env_remove = {"kz7_test_dropped"}}).second, "(unset)\r\n");
  // Both spellings are one variable, so the second entry replaces the first instead of standing
  // beside it.
  EXPECT_EQ(run({.args = {"env", "KZ7_X"}, .env_set = {{"KZ7_X", "1"}, {"kz7_x", "2"}}}).second, "2\r\n");
  unset_env("VELORUM_TEST_INHERITED");
  EXPECT_EQ(env_text("VELORUM_TEST_INHERITED"), std::nullopt);
  EXPECT_EQ(run({.args = {"env", "VELORUM_TEST_INHERITED"}}).second, "(unset)\r\n");
  set_env("VELORUM_TEST_FOLDER", "");
  // A variable that is set but empty counts as no folder.
  EXPECT_EQ(env_folder("VELORUM_TEST_FOLDER"), std::nullopt);
  set_env("VELORUM_TEST_FOLDER", "C:\\x");
  EXPECT_EQ(env_folder("VELORUM_TEST_FOLDER"), fs::path("C:\\x"));
  set_env("VELORUM_TEST_SWITCH", "1");
  EXPECT_TRUE(env_switch("VELORUM_TEST_SWITCH"));
  EXPECT_EQ(default_roaming_folder(), std::nullopt);
  EXPECT_EQ(default_local_folder(), std::nullopt);
}

TEST_F(WindowsProcessTest, RunsInTheWorkingFolder) {
  fs::create_directories(dir() / "work");
  EXPECT_EQ(run({.args = {"pwd"}, .working_dir = dir() / "work"}).second, (dir() / "work").string() + "\r\n");
}

TEST_F(WindowsProcessTest, AStartFailureIsTheSystemsTextWithItsCode) {
  auto missing = start_process({.program = dir() / "no-such-program.exe"});
  ASSERT_FALSE(missing.has_value());
  // The code is the HRESULT form of a Win32 error, 0x80070000 plus its number: here 2, file not
  // found. The text before it depends on the system, so only the end is compared.
  EXPECT_THAT(missing.error(), EndsWith("(0x80070002)"));

  // The system's message for a file that is no program has an insert, which is dropped.
  ASSERT_TRUE(replace_file(dir() / "plain.exe", "text, not a program"));
  auto not_a_program = start_process({.program = dir() / "plain.exe"});
  ASSERT_FALSE(not_a_program.has_value());
  // 0xC1 is 193, the Win32 error for a file that is no valid program.
  EXPECT_THAT(not_a_program.error(), EndsWith("(0x800700C1)"));
  EXPECT_THAT(not_a_program.error(), Not(HasSubstr("%")));

  auto bad_folder = start_process({.program = stand_in(), .args = {"exit", "0"}, .working_dir = dir() / "missing"});
  ASSERT_FALSE(bad_folder.has_value());
  // Only the Win32 prefix is compared, which leaves open which error a missing working folder
  // gives.
  EXPECT_THAT(bad_folder.error(), HasSubstr("(0x8007"));
}

TEST_F(WindowsProcessTest, AnOutputFileThatCannotBeHandedOnFailsTheStart) {
  auto out = OutputFile::create(dir() / "game.log");
  ASSERT_TRUE(out.has_value());
  // The optional still holds an OutputFile after the move, so &*out below is a valid pointer to a
  // file without a handle. The real handle stays open in "taken" until the test ends.
  OutputFile taken = std::move(*out);
  // The moved-from file holds no handle: the game would write its log nowhere.
  auto child = start_process({.program = stand_in(), .args = {"both"}, .output = &*out});
  ASSERT_FALSE(child.has_value());
  // 6 is the Win32 error for an invalid handle.
  EXPECT_THAT(child.error(), EndsWith("(0x80070006)"));
}

TEST_F(WindowsProcessTest, TerminateEndsTheChildWithTheGivenCode) {
  test::expect_terminate_ends_the_child_with_the_code(stand_in());
}

TEST_F(WindowsProcessTest, TheSnapshotFindsARunningProgramByFileNameIgnoringAsciiCase) {
  test::expect_snapshot_finds_programs_by_file_name(stand_in(), dir());
}

TEST_F(WindowsProcessTest, TheDesktopOpenerIsTheSystemsExplorerNeverOneInTheCurrentFolder) {
  // A false Explorer where a bare name would be looked up first.
  fs::copy_file(stand_in(), dir() / "explorer.exe");
  // The space in the folder's name checks that the path reaches Explorer as one argument.
  fs::create_directories(dir() / "dl dir");
  auto setup = dir() / "dl dir" / "setup.exe";
  fs::copy_file(stand_in(), setup);
  // An ASSERT inside the lambda leaves only the lambda. After a failed open the test goes on, and
  // the wait below fails too.
  test::in_folder(dir(), [&] { ASSERT_TRUE(open_with_desktop(setup.string())); });
  // The opener returns without waiting for the program, so its mark is polled for.
  EXPECT_TRUE(test::wait_until([&] { return fs::exists(dir() / "dl dir" / "ran.txt"); }));
  // Asked only after the real start has shown itself; earlier, a missing mark would prove nothing.
  EXPECT_FALSE(fs::exists(dir() / "explorer-ran.txt"));
}

// A folder a program runs from, or works in, is held; once the program has
// ended, or for a folder it never touched, nothing holds it.
TEST_F(WindowsProcessTest, AFolderIsHeldWhileAProgramRunsFromItOrWorksInIt) {
  fs::create_directories(dir() / "staged");
  fs::copy_file(stand_in(), dir() / "staged" / "prog.exe");
  fs::create_directories(dir() / "work");
  ASSERT_TRUE(write_file_flushed(dir() / "work" / "file", "x") == std::error_code());
  fs::create_directories(dir() / "idle" / "inner");
  ASSERT_TRUE(write_file_flushed(dir() / "idle" / "inner" / "file", "x") == std::error_code());

  // Each child holds its folder for one reason only. This one runs from "staged" but is given no
  // working folder; the next works in "work" while its program lies elsewhere.
  auto from = spawn_outside_job({.program = dir() / "staged" / "prog.exe", .args = {"sleep"}});
  ASSERT_TRUE(from) << from.error();
  auto in = spawn_outside_job({.program = stand_in(), .args = {"sleep"}, .working_dir = dir() / "work"});
  ASSERT_TRUE(in) << in.error();
  EXPECT_TRUE(held_by_a_process(dir() / "staged"));
  // The question can also be asked about the program file itself.
  EXPECT_TRUE(held_by_a_process(dir() / "staged" / "prog.exe"));
  EXPECT_TRUE(held_by_a_process(dir() / "work"));
  // Files inside a folder do not make it held, and a path that does not exist is simply not held.
  EXPECT_FALSE(held_by_a_process(dir() / "idle"));
  EXPECT_FALSE(held_by_a_process(dir() / "missing"));

  for (auto* child : {&*from, &*in}) {
    ASSERT_TRUE(child->terminate(1));
    // Checks that waiting succeeded, not the exit code. Both children must have ended before the
    // folders are asked about again.
    ASSERT_TRUE(child->wait());
  }
  // Windows can keep a program's file in use for a moment after the process has ended, so this is
  // polled. "work" is asked about once, after that.
  EXPECT_TRUE(test::wait_until([&] { return !held_by_a_process(dir() / "staged"); }));
  EXPECT_FALSE(held_by_a_process(dir() / "work"));
}

TEST(WindowsProcessInfo, TheProgramPathAndIdAreThisProcesss) {
  auto program = current_program_path();
  ASSERT_TRUE(program.has_value());
  // This is the file name of the test program, so renaming its build target means changing this
  // line.
  EXPECT_EQ(program->filename(), "platform_tests.exe");
  EXPECT_TRUE(fs::exists(*program));
  EXPECT_EQ(current_process_id(), ::GetCurrentProcessId());
}

}  // namespace
}  // namespace velorum::platform
