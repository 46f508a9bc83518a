// The three real ways of starting a setup program under Windows, with the
// stand-in program of the tests as the setup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/setup_start.h"
#include "test_support.h"
#include "windows_test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class WindowsSetupStartTest : public test::TempDir {
 protected:
  // A setup program in a folder with a blank in its name; it records its
  // working folder and its command line in ran.txt.
  fs::path setup_program() {
    fs::create_directories(dir() / "dl dir");
    auto setup = dir() / "dl dir" / "setup.exe";
    fs::copy_file(test::helper_program("platform_stand_in.exe"), setup, fs::copy_options::overwrite_existing);
    return setup;
  }

  // The working folder and the command line of the setup's run.
  std::pair<std::string, std::string> ran() {
    auto file = dir() / "dl dir" / "ran.txt";
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(file); }));
    auto text = read_file(file).value_or("\n\n");
    auto first = text.find('\n');
    return {text.substr(0, first), text.substr(first + 1, text.size() - first - 2)};
  }
};

// The start works while the program is held without write or delete
// sharing: holding it from the check until the start costs nothing.
TEST_F(WindowsSetupStartTest, AnElevatedStartRunsTheHeldSetupInItsFolderWithItsArguments) {
  auto held = HeldProgram::hold(setup_program());
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(start_setup_elevated(*held, {"/S", "/D=C:\\my games\\Velorum"}));
  auto [folder, command_line] = ran();
  EXPECT_EQ(fs::path(folder), dir() / "dl dir");
  EXPECT_THAT(command_line, EndsWith(" /S /D=C:\\my games\\Velorum"));
}

TEST_F(WindowsSetupStartTest, AFailedElevatedStartAnswersWithItsCodeAndNoBoxOfItsOwn) {
  // A box would wait for an answer that never comes; the call must return.
  fs::create_directories(dir() / "dl dir");
  ASSERT_TRUE(replace_file(dir() / "dl dir" / "setup.exe", "not a program"));
  auto held = HeldProgram::hold(dir() / "dl dir" / "setup.exe");
  ASSERT_TRUE(held) << held.error();
  auto result = start_setup_elevated(*held, {});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error(), 0u);
}

TEST_F(WindowsSetupStartTest, ADirectStartPutsTheFolderArgumentLastAndUnquoted) {
  auto setup = setup_program();
  ASSERT_TRUE(start_setup_direct(setup, {"/S", "/UPDATE", "/D=C:\\my games\\Velorum"}));
  EXPECT_EQ(ran().second, "\"" + setup.string() + "\" /S /UPDATE /D=C:\\my games\\Velorum");

  auto missing = start_setup_direct(dir() / "missing.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), EndsWith("(0x80070002)"));
}

TEST_F(WindowsSetupStartTest, ExplorerStartsTheSetupWithoutArguments) {
  auto setup = setup_program();
  ASSERT_TRUE(start_setup_via_explorer(setup));
  EXPECT_THAT(ran().second, Not(HasSubstr("/S")));
}

TEST_F(WindowsSetupStartTest, TheFallbacksStopAtTheElevatedStartWhenItWorks) {
  auto held = HeldProgram::hold(setup_program());
  ASSERT_TRUE(held) << held.error();
  std::vector<std::string> log;
  auto mode = start_setup_with_fallbacks(*held, {"/S"}, system_setup_starter(),
                                         [&](std::string_view line) { log.emplace_back(line); });
  EXPECT_EQ(mode, SetupStartMode::Elevated);
  EXPECT_TRUE(log.empty());
  EXPECT_THAT(ran().second, EndsWith(" /S"));
}

}  // namespace
}  // namespace velorum::platform
