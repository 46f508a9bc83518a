// A small launcher stand-in for the tests: takes the single-instance lock or
// makes the launcher job and starts children in and outside it, reports what
// it did through files, then waits to be killed (or ends, when asked); or
// writes many registry values, one of several writers at once.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/job.h"
#include "platform/linux/registry_file.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/single_instance.h"

namespace {

namespace fs = std::filesystem;
using namespace velorum::platform;

void write_whole(const fs::path& path, const std::string& text) {
  auto tmp = path;
  tmp += ".part";
  std::ofstream(tmp) << text;
  fs::rename(tmp, path);
}

[[noreturn]] void wait_to_be_killed() {
  ::alarm(60);
  for (;;) ::pause();
}

// job <folder> <stand_in> <keep|drop|drop-restore> <wait|exit>
int job(const fs::path& folder, const std::string& stand_in, const std::string& lift, const std::string& end) {
  if (!create_launcher_job()) return 3;
  auto child = start_process({.program = stand_in, .args = {"tree", (folder / "grandchild.txt").string()}});
  auto outside = spawn_outside_job({.program = stand_in, .args = {"sleep"}});
  if (!child || !outside) return 4;
  if (lift != "keep" && !drop_job_kill_on_close()) return 5;
  if (lift == "drop-restore" && !restore_job_kill_on_close()) return 6;
  // Report only once the whole family runs, so ending right after is fair.
  for (int i = 0; i < 500 && !fs::exists(folder / "grandchild.txt"); ++i) ::usleep(20000);
  write_whole(folder / "pids.txt", std::to_string(child->id()) + " " + std::to_string(outside->id()));
  if (end == "exit") return 0;
  wait_to_be_killed();
}

// instance <folder>: reports whether it got the lock and every raise request.
int instance(const fs::path& folder) {
  bool locked = try_single_instance_lock();
  set_window_raise_handler([folder] { (void)append_to_file(folder / "raised.txt", "raised\n"); });
  write_whole(folder / "locked.txt", locked ? "1" : "0");
  wait_to_be_killed();
}

// registry <store> <writer> <count>: writes values "{writer}-{i}" = "{i}" to the
// user store one call each; the exit code counts the calls that failed.
int registry(const fs::path& store, const std::string& writer, int count) {
  set_registry_file(RegistryHive::User, store);
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    auto name = writer + "-" + std::to_string(i);
    if (!write_registry_string(RegistryHive::User, "Software\\Velorum", name, std::to_string(i))) ++failed;
  }
  return failed > 100 ? 100 : failed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "job" && argc == 6) return job(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "instance" && argc == 3) return instance(argv[2]);
  if (mode == "registry" && argc == 5) return registry(argv[2], argv[3], std::stoi(argv[4]));
  return 2;
}
