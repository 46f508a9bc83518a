// The real setup starters, with stand-in setup programs and a stand-in for
// pkexec on PATH that answers like the real one: after the password it closes
// every descriptor above the standard streams, as pkexec does, and becomes
// the program it was given.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/process.h"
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

  fs::path script(const fs::path& path, const std::string& body, const std::string& shebang = "#!/bin/sh\n") {
    EXPECT_TRUE(replace_file(path, shebang + body));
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

  // The arguments the setup ran with, after the folder it ran in.
  std::string ran_arguments() {
    auto text = ran();
    return text.substr(text.find('\n') + 1);
  }

  HeldProgram held(const fs::path& program) {
    auto held = HeldProgram::hold(program);
    EXPECT_TRUE(held) << held.error();
    return std::move(*held);
  }

  // pkexec after its password prompt, which here waits until the file
  // "answered" appears, after making "prompting".
  void pkexec_asking() {
    script(dir() / "bin" / "pkexec",
           fmt::format(": > '{0}/prompting'\n"
                       "while [ ! -e '{0}/answered' ]; do sleep 0.05; done\n"
                       "for fd in /proc/$$/fd/*; do fd=${{fd##*/}}\n"
                       "  [ \"$fd\" -gt 2 ] && [ \"$fd\" -ne 255 ] && eval \"exec $fd>&-\"\n"
                       "done 2>/dev/null\n"
                       "exec \"$@\"\n",
                       dir().string()),
           "#!/bin/bash\n");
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
  EXPECT_TRUE(result.error().ends_with(system_error_text(ENOENT))) << result.error();
}

TEST_F(SetupStartTest, ADismissedPasswordPromptIsTheDeclinedCode) {
  script(dir() / "bin" / "pkexec", "exit 126\n");
  auto result = start_setup_elevated(held(setup_program()), {"/S"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kElevationDeclined);
  EXPECT_FALSE(fs::exists(dir() / "ran.txt"));

  std::vector<std::string> log;
  auto whole = start_setup_with_fallbacks(held(setup_program()), {"/S"}, system_setup_starter(),
                                          [&](std::string_view line) { log.emplace_back(line); });
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), "The administrator prompt was declined, so Velorum was not updated.");
  EXPECT_TRUE(log.empty());
}

TEST_F(SetupStartTest, AnAuthorisedStartRunsTheSetupWithItsArguments) {
  pkexec_asking();
  write_file_flushed(dir() / "answered", "");
  ASSERT_TRUE(start_setup_elevated(held(setup_program()), {"/S", "/D=/opt/my games/$(touch pwned)"}));
  EXPECT_EQ(ran_arguments(), "/S\n/D=/opt/my games/$(touch pwned)\n");
  EXPECT_FALSE(fs::exists(dir() / "pwned"));
}

// The attack: while the password prompt waits, another program of the same
// user puts its own program in the staged file's place, by writing into it
// and by renaming another file over it. What runs as root is still the
// program that was checked.
TEST_F(SetupStartTest, AProgramSwappedInDuringThePasswordPromptNeverRuns) {
  pkexec_asking();
  auto setup = setup_program();
  auto program = held(setup);
  const auto evil = script(dir() / "evil.sh", fmt::format(": > '{}/evil-ran'\n", dir().string()));
  std::expected<void, std::uint32_t> started = std::unexpected(0u);
  std::thread elevation([&] { started = start_setup_elevated(program, {"/S"}); });
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(dir() / "prompting"); }));

  for (const auto* swap : {"cat \"$1\" > \"$2\"", "cp \"$1\" \"$2.new\" && mv \"$2.new\" \"$2\""}) {
    auto other = spawn_outside_job({.program = "/bin/sh", .args = {"-c", swap, "sh", evil.string(), setup.string()}});
    ASSERT_TRUE(other) << other.error();
    ASSERT_EQ(other->wait().value_or(-1), 0);
  }
  ASSERT_EQ(read_file(setup), read_file(evil));

  write_file_flushed(dir() / "answered", "");
  elevation.join();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(ran_arguments(), "/S\n");
  EXPECT_FALSE(fs::exists(dir() / "evil-ran"));
}

TEST_F(SetupStartTest, AnotherElevationFailureFallsBackToTheDirectStart) {
  script(dir() / "bin" / "pkexec", "exit 127\n");
  std::vector<std::string> log;
  auto mode = start_setup_with_fallbacks(held(setup_program()), {}, system_setup_starter(),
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
