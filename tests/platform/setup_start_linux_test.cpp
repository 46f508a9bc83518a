// The real setup starters, with stand-in setup programs and a stand-in for
// pkexec on PATH that answers like the real one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/setup_start.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;

class SetupStartTest : public test::TempDir {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    fs::create_directories(dir() / "bin");
    ::setenv("PATH", fmt::format("{}:{}", (dir() / "bin").string(), env_text("PATH").value_or("/usr/bin:/bin")).c_str(),
             1);
  }

  fs::path script(const fs::path& path, const std::string& body) {
    EXPECT_TRUE(replace_file(path, "#!/bin/sh\n" + body));
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // A setup program that writes its arguments, one per line, and its folder.
  fs::path setup_program() {
    fs::create_directories(dir() / "dl dir");
    return script(dir() / "dl dir" / "setup.sh",
                  fmt::format("pwd > '{0}/ran.part'\nfor a in \"$@\"; do echo \"$a\" >> '{0}/ran.part'; done\n"
                              "mv '{0}/ran.part' '{0}/ran.txt'\n",
                              dir().string()));
  }

  std::string ran() {
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(dir() / "ran.txt"); }));
    return read_file(dir() / "ran.txt").value_or("");
  }
};

TEST_F(SetupStartTest, ADirectStartPassesEachArgumentAsItIsWithNoShellBetween) {
  auto setup = setup_program();
  ASSERT_TRUE(start_setup_direct(setup, {"/S", "/UPDATE", "/D=/opt/my games/$(touch pwned);Velorum"}));
  EXPECT_EQ(ran(),
            fmt::format("{}\n/S\n/UPDATE\n/D=/opt/my games/$(touch pwned);Velorum\n", (dir() / "dl dir").string()));
  EXPECT_FALSE(fs::exists(dir() / "dl dir" / "pwned"));
}

TEST_F(SetupStartTest, ADirectStartOfAMissingProgramFails) {
  auto result = start_setup_direct(dir() / "missing.sh", {});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("(os error 2)"), std::string::npos);
}

TEST_F(SetupStartTest, ADismissedPasswordPromptIsTheDeclinedCode) {
  script(dir() / "bin" / "pkexec", "exit 126\n");
  auto result = start_setup_elevated(setup_program(), {"/S"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kElevationDeclined);
  EXPECT_FALSE(fs::exists(dir() / "ran.txt"));

  std::vector<std::string> log;
  auto whole = start_setup_with_fallbacks(setup_program(), {"/S"}, system_setup_starter(),
                                          [&](std::string_view line) { log.emplace_back(line); });
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), "The administrator prompt was declined, so Velorum was not updated.");
  EXPECT_TRUE(log.empty());
}

TEST_F(SetupStartTest, AnAuthorisedStartRunsTheSetupWithItsArguments) {
  // Like pkexec after the password: become the program.
  script(dir() / "bin" / "pkexec", "exec \"$@\"\n");
  auto setup = setup_program();
  ASSERT_TRUE(start_setup_elevated(setup, {"/S"}));
  EXPECT_EQ(ran(), fmt::format("{}\n/S\n", (dir() / "dl dir").string()));
}

TEST_F(SetupStartTest, AnotherElevationFailureFallsBackToTheDirectStart) {
  script(dir() / "bin" / "pkexec", "exit 127\n");
  std::vector<std::string> log;
  auto mode = start_setup_with_fallbacks(setup_program(), {}, system_setup_starter(),
                                         [&](std::string_view line) { log.emplace_back(line); });
  EXPECT_EQ(mode, SetupStartMode::OutsideJob);
  EXPECT_EQ(
      log, std::vector<std::string>{"the elevated start of the setup failed (Win32 error 127); trying a direct start"});
  EXPECT_EQ(ran(), (dir() / "dl dir").string() + "\n");
}

TEST_F(SetupStartTest, TheLastWayHandsTheSetupToTheDesktopOpener) {
  script(dir() / "bin" / "xdg-open",
         fmt::format("echo \"$1\" > '{0}/opened.part'; mv '{0}/opened.part' '{0}/ran.txt'\n", dir().string()));
  auto setup = setup_program();
  ASSERT_TRUE(start_setup_via_explorer(setup));
  EXPECT_EQ(ran(), setup.string() + "\n");
}

}  // namespace
}  // namespace velorum::platform
