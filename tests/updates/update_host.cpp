// The launcher's part in its own update, as a program of its own: it makes
// the launcher job, runs the launcher update against the release service that
// VELORUM_RELEASE_API names, with the real ways of starting the setup, and
// ends as the launcher does once the update asked it to.
//
//   update_host <data root> <launcher folder> [<installer's folder>]
//
// The elevated start goes through the stand-in pkexec that VELORUM_TEST_PKEXEC
// names, where the launcher's goes through the system's own.
//
// Prints its pid, each event ("event <name> <payload>") and the reply
// ("reply <json>" or "error <text>"), one line each. Exit code 0 when the
// update asked the launcher to end, 1 when it did not, 3 without a job.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher/updates_commands.h"
#include "platform/job.h"
#include "platform/linux/setup_elevation.h"
#include "platform/process_info.h"
#include "updates/self_update.h"

int main(int argc, char** argv) {
  using namespace velorum;
  if (argc < 3) return 2;
  std::printf("pid %u\n", platform::current_process_id());
  std::fflush(stdout);
  if (auto job = platform::create_launcher_job(); !job) {
    std::printf("no job: %s\n", job.error().c_str());
    return 3;
  }
  core::DataDirs dirs;
  dirs.root = argv[1];
  bool exit_asked = false;
  // The events as the program sends them to the page.
  const auto host = launcher::updates_host([](std::string_view name, const nlohmann::json& payload) {
    std::printf("event %.*s %s\n", static_cast<int>(name.size()), name.data(), payload.dump().c_str());
    std::fflush(stdout);
  });
  updates::SelfUpdateServices services;
  services.exit_app = [&exit_asked] { exit_asked = true; };
  services.launcher = argv[2];
  if (const char* pkexec = std::getenv("VELORUM_TEST_PKEXEC"); pkexec && *pkexec) {
    services.starter.start_setup_elevated = [pkexec = std::filesystem::path(pkexec)](
                                                const platform::HeldProgram& setup,
                                                const std::vector<std::string>& arguments) {
      return platform::detail::start_setup_elevated_through(pkexec, setup, arguments);
    };
  }
  const std::optional<std::string> install_dir = argc > 3 ? std::optional<std::string>(argv[3]) : std::nullopt;
  services.install_dir = [install_dir] { return install_dir; };
  auto reply = updates::apply_update("launcher", false, dirs, host, services);
  if (reply) {
    std::printf("reply %s\n", nlohmann::json{{"ok", true}, {"message", *reply}}.dump().c_str());
  } else {
    std::printf("error %s\n", reply.error().c_str());
  }
  std::fflush(stdout);
  // The stand-in setup notes its parent as it starts. On a loaded machine it
  // may get there only after this program has ended, and would then note the
  // process that took it over: wait (bounded) for its first record, so that
  // the parent it notes is this program and its wait sees this program end.
  const char* record = std::getenv("VELORUM_TEST_SETUP_RECORD");
  for (int i = 0; exit_asked && record && *record && i < 400 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return exit_asked ? 0 : 1;
}
