// A whole launcher update in a launcher of its own (update_host): the setup
// program, a stand-in that records how it was started, is downloaded from the
// stand-in release service, verified, started outside the launcher's job, and
// outlives the launcher, which ends.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/built_paths.h"
#include "support/launcher_log.h"
#include "support/launcher_site.h"

namespace velorum::updates {
namespace {

namespace fs = std::filesystem;

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class LauncherUpdate : public ::testing::Test {
 protected:
  LauncherUpdate() : server_(dir_ / "site"), launchers_(test::launcher_site(server_)) {
    fs::create_directories(temp_);
    fs::create_directories(dir_ / "bin");
    const std::pair<std::string, std::string> env[] = {{"VELORUM_RELEASE_API", server_.base()},
                                                       {"TMPDIR", temp_.string()},
                                                       {"VELORUM_TEST_SETUP_RECORD", record_.string()},
                                                       {"VELORUM_TEST_PKEXEC", (dir_ / "bin" / "pkexec").string()}};
    for (const auto& [name, value] : env) {
      saved_.emplace_back(name, platform::env_text(name));
      platform::set_env(name, value);
    }
  }
  ~LauncherUpdate() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        platform::set_env(name, *value);
      } else {
        platform::unset_env(name);
      }
    }
  }

  // pkexec as it answers without anyone to ask for the password.
  void pkexec_cannot_ask() {
    test::write_text(dir_ / "bin" / "pkexec", "#!/bin/sh\nexit 127\n");
    fs::permissions(dir_ / "bin" / "pkexec", fs::perms::owner_all);
  }

  // pkexec with a password prompt that waits until the file "answered"
  // appears, after making "prompting"; then, as pkexec does, it closes every
  // descriptor above the standard streams and becomes the program it was given.
  void pkexec_asking() {
    test::write_text(dir_ / "bin" / "pkexec",
                     fmt::format("#!/bin/bash\n"
                                 ": > '{0}/prompting'\n"
                                 "while [ ! -e '{0}/answered' ]; do sleep 0.05; done\n"
                                 "for fd in /proc/$$/fd/*; do fd=${{fd##*/}}\n"
                                 "  [ \"$fd\" -gt 2 ] && [ \"$fd\" -ne 255 ] && eval \"exec $fd>&-\"\n"
                                 "done 2>/dev/null\n"
                                 "exec \"$@\"\n",
                                 dir_.path().string()));
    fs::permissions(dir_ / "bin" / "pkexec", fs::perms::owner_all);
  }

  // Starts the launcher; its output goes to host.txt.
  std::optional<platform::ChildProcess> start_launcher() {
    auto file = platform::OutputFile::create(dir_ / "host.txt");
    EXPECT_TRUE(file);
    auto child =
        platform::spawn_outside_job({.program = UPDATE_HOST,
                                     .args = {(dir_ / "data").string(), launcher_.string(), core::path_text(launcher_)},
                                     .output = &*file});
    EXPECT_TRUE(child) << child.error();
    if (!child) return std::nullopt;
    return std::move(*child);
  }

  // Runs the launcher until it ends; its output lines.
  std::vector<std::string> run_launcher(int& exit_code) {
    auto child = start_launcher();
    if (!child) return {};
    return finish_launcher(*child, exit_code);
  }

  std::vector<std::string> finish_launcher(platform::ChildProcess& child, int& exit_code) {
    const fs::path output = dir_ / "host.txt";
    exit_code = child.wait().value_or(-1);
    std::vector<std::string> lines;
    std::istringstream in(test::read_text(output));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  nlohmann::json record() const {
    const auto text = test::read_text(record_);
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
  }

  test::TempDir dir_;
  fs::path temp_ = dir_ / "tmp";
  fs::path record_ = dir_ / "setup-record.json";
  fs::path launcher_ = dir_ / "Velorum launcher";
  test::ReleaseStandIn server_;
  test::RendererSite launchers_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LauncherUpdate, TheSetupStartsOutsideTheJobOutlivesTheLauncherAndTheLauncherEnds) {
  launchers_.add(test::launcher_release({1, 2, 6}, test::read_text(SETUP_STAND_IN)));
  pkexec_cannot_ask();

  int exit_code = -1;
  const auto lines = run_launcher(exit_code);
  ASSERT_EQ(exit_code, 0) << ::testing::PrintToString(lines);
  ASSERT_FALSE(lines.empty());
  const std::string host_pid = lines[0].substr(4);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       lines[0], R"(event renderer-progress {"step":"downloading-launcher"})",
                       R"(event update-finished {"message":"Setup started.","ok":true,"stream":"launcher"})",
                       R"(reply {"message":"Velorum 1.2.6 setup started.","ok":true})"}));

  // The launcher's end hands the setup to another parent; in the launcher's
  // job it would have ended with the launcher instead.
  ASSERT_TRUE(wait_until([&] { return record().value("outlived_starter", false); }, std::chrono::seconds(30)))
      << test::read_text(record_);
  const auto setup = record();
  EXPECT_EQ(setup["parent"].dump(), host_pid) << "started by the launcher itself, not by the job's guard";
  EXPECT_EQ(setup["arguments"], (nlohmann::json{"/S", "/UPDATE", "/D=" + core::path_text(launcher_)}));
  const fs::path folder = setup["folder"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), temp_);
  EXPECT_TRUE(folder.filename().string().starts_with("Velorum-update-")) << folder;

  const auto log = test::log_lines(dir_ / "data");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2], "the elevated start of the setup failed (Win32 error 127); trying a direct start");
  EXPECT_EQ(log.back(), "setup started (OutsideJob)");
}

TEST_F(LauncherUpdate, ADeclinedPasswordPromptKeepsTheLauncherRunning) {
  launchers_.add(test::launcher_release({1, 2, 6}, test::read_text(SETUP_STAND_IN)));
  test::write_text(dir_ / "bin" / "pkexec", "#!/bin/sh\nexit 126\n");
  fs::permissions(dir_ / "bin" / "pkexec", fs::perms::owner_all);

  int exit_code = -1;
  const auto lines = run_launcher(exit_code);
  EXPECT_EQ(exit_code, 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "error The administrator prompt was declined, so Velorum was not updated.");
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_TRUE(fs::is_empty(temp_)) << "the staged setup is removed";
  EXPECT_EQ(test::log_lines(dir_ / "data").back(), "kill-on-close restored after the setup did not start");
}

// The attack on an elevated update: while the password prompt waits, another
// program of the same user writes its own program into the verified setup
// program's staged file, and then renames another one over it. The program
// that runs as root is still the verified one.
TEST_F(LauncherUpdate, ASetupSwappedInDuringThePasswordPromptNeverRuns) {
  launchers_.add(test::launcher_release({1, 2, 6}, test::read_text(SETUP_STAND_IN)));
  pkexec_asking();
  auto child = start_launcher();
  ASSERT_TRUE(child);
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir_ / "prompting"); }, std::chrono::seconds(60)));

  fs::path staged;
  for (const auto& folder : fs::directory_iterator(temp_)) staged = folder.path() / "Velorum-Setup-1.2.6-linux";
  ASSERT_TRUE(fs::exists(staged)) << staged;
  const fs::path evil = dir_ / "evil";
  test::write_text(evil, fmt::format("#!/bin/sh\n: > '{}'\n", (dir_ / "evil-ran").string()));
  for (const auto* swap : {"cat \"$1\" > \"$2\"", "cp \"$1\" \"$2.new\" && mv \"$2.new\" \"$2\""}) {
    auto other =
        platform::spawn_outside_job({.program = "/bin/sh", .args = {"-c", swap, "sh", evil.string(), staged.string()}});
    ASSERT_TRUE(other) << other.error();
    ASSERT_EQ(other->wait().value_or(-1), 0);
  }
  ASSERT_EQ(test::read_text(staged), test::read_text(evil));
  test::write_text(dir_ / "answered", "");

  int exit_code = -1;
  const auto lines = finish_launcher(*child, exit_code);
  ASSERT_EQ(exit_code, 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines.back(), R"(reply {"message":"Velorum 1.2.6 setup started.","ok":true})");
  ASSERT_TRUE(wait_until([&] { return record().value("outlived_starter", false); }, std::chrono::seconds(30)))
      << test::read_text(record_);
  EXPECT_EQ(record()["arguments"], (nlohmann::json{"/S", "/UPDATE", "/D=" + core::path_text(launcher_)}));
  EXPECT_FALSE(fs::exists(dir_ / "evil-ran"));
  EXPECT_EQ(test::log_lines(dir_ / "data").back(), "setup started (Elevated)");
}

// The password is given, but the system will not run the sealed copy (here
// the stand-in hands the shell a file that may not be run, after a while as
// the shell). The launcher says neither that the prompt was declined nor that
// the setup started elevated: it starts the setup directly, and it runs.
TEST_F(LauncherUpdate, ASetupTheSystemWillNotRunFromMemoryStartsDirectly) {
  launchers_.add(test::launcher_release({1, 2, 6}, test::read_text(SETUP_STAND_IN)));
  test::write_text(dir_ / "not-a-program", "data\n");
  test::write_text(dir_ / "bin" / "pkexec",
                   fmt::format("#!/bin/sh\nexec /bin/sh -c 'sleep 0.3; exec \"$@\" <\"{}\"' sh \"$@\"\n",
                               (dir_ / "not-a-program").string()));
  fs::permissions(dir_ / "bin" / "pkexec", fs::perms::owner_all);

  int exit_code = -1;
  const auto lines = run_launcher(exit_code);
  ASSERT_EQ(exit_code, 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines.back(), R"(reply {"message":"Velorum 1.2.6 setup started.","ok":true})");
  ASSERT_TRUE(wait_until([&] { return record().value("outlived_starter", false); }, std::chrono::seconds(30)))
      << test::read_text(record_);
  const auto log = test::log_lines(dir_ / "data");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2],
            "the elevated start of the setup failed (the system would not run the checked setup program from memory); "
            "trying a direct start");
  EXPECT_EQ(log.back(), "setup started (OutsideJob)");
}

}  // namespace
}  // namespace velorum::updates
