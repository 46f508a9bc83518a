// One disc setup run as the launcher makes it, for the crash tests: the
// start-up's restore of a moved-aside prepared folder, then a whole
// preparation with the system's own free-space query and flush. With a gate
// folder it is another launcher's setup on the same data folder: right
// before the exchange of the prepared folders (the new copy named and in
// place, the old one still in use) it writes "named" there and waits for
// "go-on".
// prepare_child <image> <data root> <folder of the identity documents> [<gate folder>]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/paths.h"
#include "disc/prepare.h"
#include "platform/files.h"
#include "platform/shell.h"

namespace {

namespace fs = std::filesystem;
using namespace velorum;

std::string document(const fs::path& file) {
  auto text = platform::read_file(file);
  return text ? *text : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fputs("usage: prepare_child <image> <data root> <identity folder> [<gate folder>]\n", stderr);
    return 2;
  }
  core::DataDirs dirs{argv[2], {}, std::nullopt};
  if (auto note = disc::restore_prepared_folder(core::setup_prepared_folder(dirs))) std::puts(note->c_str());
  const fs::path identity = argv[3];
  auto pinned =
      disc::parse_pinned_identity(document(identity / "usa-v2.00.json"), document(identity / "usa-v2.00-native.json"));
  if (!pinned) {
    std::fprintf(stderr, "identity: %s\n", pinned.error().c_str());
    return 2;
  }
  auto job = disc::make_setup_job(dirs, argv[1], *pinned, core::CancelToken{}, platform::free_disk_space);
  if (argc == 5) {
    const fs::path gate = argv[4];
    job.exchange = [gate](const fs::path& a, const fs::path& b, const fs::path& aside) {
      (void)platform::replace_file(gate / "named", "");
      std::error_code ignored;
      while (!fs::exists(gate / "go-on", ignored)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return platform::exchange_paths(a, b, aside);
    };
  }
  auto receipt = disc::prepare_game_files(job, {});
  if (!receipt) {
    std::fprintf(stderr, "%s\n", disc::setup_error_log_text(receipt.error()).c_str());
    return 1;
  }
  return 0;
}
