// The real setup starters, with stand-in setup programs and a stand-in for
// pkexec that answers like the real one: after the password it closes every
// descriptor above the standard streams, as pkexec does, and becomes the
// program it was given.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/linux/setup_elevation.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/setup_start.h"
#include "support/built_paths.h"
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

  fs::path pkexec() const { return dir() / "bin" / "pkexec"; }

  // The elevated start through the stand-in pkexec.
  std::expected<void, std::uint32_t> elevate(const HeldProgram& setup, const std::vector<std::string>& arguments) {
    return detail::start_setup_elevated_through(pkexec(), setup, arguments);
  }

  // The launcher's three ways, the elevated one through the stand-in.
  std::expected<SetupStartMode, std::string> start_all_ways(const HeldProgram& setup,
                                                            const std::vector<std::string>& arguments,
                                                            std::vector<std::string>& log) {
    SetupStarter starter = system_setup_starter();
    starter.start_setup_elevated = [this](const HeldProgram& program, const std::vector<std::string>& args) {
      return elevate(program, args);
    };
    return start_setup_with_fallbacks(setup, arguments, starter,
                                      [&log](std::string_view line) { log.emplace_back(line); });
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
  script(pkexec(), "exit 126\n");
  auto result = elevate(held(setup_program()), {"/S"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kElevationDeclined);
  EXPECT_FALSE(fs::exists(dir() / "ran.txt"));

  std::vector<std::string> log;
  auto whole = start_all_ways(held(setup_program()), {"/S"}, log);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), "The administrator prompt was declined, so Velorum was not updated.");
  EXPECT_TRUE(log.empty());
}

TEST_F(SetupStartTest, AnAuthorisedStartRunsTheSetupWithItsArguments) {
  pkexec_asking();
  write_file_flushed(dir() / "answered", "");
  ASSERT_TRUE(elevate(held(setup_program()), {"/S", "/D=/opt/my games/$(touch pwned)"}));
  EXPECT_EQ(ran_arguments(), "/S\n/D=/opt/my games/$(touch pwned)\n");
  EXPECT_FALSE(fs::exists(dir() / "pwned"));
}

// What the setup program sees when it runs as root: its own name is the
// descriptor it was run from, that descriptor is its sealed copy, and its
// standard input is the null device, not its own bytes.
TEST_F(SetupStartTest, TheElevatedSetupReadsNothingOnItsInput) {
  pkexec_asking();
  write_file_flushed(dir() / "answered", "");
  fs::create_directories(dir() / "dl dir");
  const auto setup = script(
      dir() / "dl dir" / "setup.sh",
      fmt::format("{{ echo \"$0\"; wc -c; readlink /proc/self/fd/0; readlink /proc/self/fd/3; }} > '{0}/ran.part'\n"
                  "mv '{0}/ran.part' '{0}/ran.txt'\n",
                  dir().string()));
  ASSERT_TRUE(elevate(held(setup), {}));
  EXPECT_EQ(ran(), "/proc/self/fd/3\n0\n/dev/null\n/memfd:setup.sh (deleted)\n");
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
  std::thread elevation([&] { started = elevate(program, {"/S"}); });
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
  script(pkexec(), "exit 127\n");
  std::vector<std::string> log;
  auto mode = start_all_ways(held(setup_program()), {}, log);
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

// The launcher runs the system's pkexec from its fixed place: a program of
// the same user that puts its own pkexec first on PATH never gets the setup,
// nor the password prompt. (The system's own is not run here: on a desktop
// its agent would ask the person running the tests for a password.)
TEST_F(SetupStartTest, TheSystemsPkexecIsNeverLookedUpOnPath) {
  script(pkexec(), fmt::format(": > '{}/path-pkexec-ran'\nexit 127\n", dir().string()));
  const auto system = detail::system_pkexec();
  if (system) {
    EXPECT_TRUE(*system == "/usr/bin/pkexec" || *system == "/bin/pkexec") << *system;
    return;
  }
  // Without one there is no elevated start at all.
  EXPECT_EQ(start_setup_elevated(held(setup_program()), {}), std::unexpected(static_cast<std::uint32_t>(ENOENT)));
  EXPECT_FALSE(fs::exists(dir() / "path-pkexec-ran"));
}

// Granted, but the shell cannot run the sealed copy (here it is handed a file
// that may not be run, and stays the shell for a while first, as a slow
// system would show it): that is neither a declined prompt nor a started
// setup, and the update goes on with the direct start.
TEST_F(SetupStartTest, ACopyTheShellCannotRunIsItsOwnFailure) {
  write_file_flushed(dir() / "not-a-program", "data\n");
  script(pkexec(), fmt::format("exec /bin/sh -c 'sleep 0.3; exec \"$@\" <\"{}\"' sh \"$@\"\n",
                               (dir() / "not-a-program").string()));
  auto result = elevate(held(setup_program()), {"/S"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kElevatedSetupNotRun);
  EXPECT_FALSE(fs::exists(dir() / "ran.txt"));

  std::vector<std::string> log;
  EXPECT_EQ(start_all_ways(held(setup_program()), {"/S"}, log), SetupStartMode::OutsideJob);
  EXPECT_EQ(log, std::vector<std::string>{"the elevated start of the setup failed (the system would not run the "
                                          "checked setup program from memory); trying a direct start"});
  EXPECT_EQ(ran_arguments(), "/S\n");
}

// A kernel that runs in-memory files only when asked (vm.memfd_noexec 1) runs
// the sealed copy, which asks; one that runs none (2) gets no password prompt
// for it, and the direct start runs the setup. The setting belongs to a pid
// namespace: each case sets it in one of its own (root only).
TEST_F(SetupStartTest, InMemoryFilesThatMayNotRun) {
  if (::geteuid() != 0 || !fs::exists("/proc/sys/vm/memfd_noexec") || !fs::exists("/usr/bin/unshare"))
    GTEST_SKIP() << "needs root and a kernel with vm.memfd_noexec";
  struct Case {
    std::string level;
    std::string report;
    bool prompted;
  };
  const Case cases[] = {
      {"1", "mode 0\n", true},
      {"2",
       "mode 1\nthe elevated start of the setup failed (the system would not run the checked setup program from "
       "memory); trying a direct start\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("vm.memfd_noexec = " + c.level);
    for (const auto* name : {"ran.txt", "prompting", "report.txt"}) fs::remove(dir() / name);
    pkexec_asking();
    write_file_flushed(dir() / "answered", "");
    auto host = start_process(
        {.program = "/usr/bin/unshare",
         .args = {"-p", "-f", "-m", "--mount-proc", LAUNCHER_HOST, "elevate", c.level, pkexec().string(),
                  setup_program().string(), (dir() / "report.txt").string(), (dir() / "ran.txt").string()}});
    ASSERT_TRUE(host) << host.error();
    const int code = host->wait().value_or(-1);
    if (code == 3) GTEST_SKIP() << "vm.memfd_noexec cannot be set in a pid namespace here";
    ASSERT_EQ(code, 0);
    EXPECT_EQ(read_file(dir() / "report.txt").value_or(""), c.report);
    EXPECT_EQ(fs::exists(dir() / "prompting"), c.prompted);
    EXPECT_EQ(ran_arguments(), "/S\n");
  }
}

// While the launcher is closed to its own user, another program of that user
// cannot reopen its descriptors (the sealed copy's, before its seals) through
// /proc; before and after it can. The host drops to an ordinary user first:
// root may look inside any process.
TEST_F(SetupStartTest, ALauncherClosedToItsUserCannotBeReachedThroughProc) {
  auto host = start_process({.program = LAUNCHER_HOST, .args = {"closed"}});
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ(host->wait().value_or(-1), 0) << "5: not reachable before, 6: reachable while closed, 7: not after";
}

}  // namespace
}  // namespace velorum::platform
