// One disc setup run as the launcher makes it, for the crash tests: the
// start-up's restore of a moved-aside prepared folder, then a whole
// preparation with the system's own free-space query and flush.
// prepare_child <image> <data root> <folder of the identity documents>
#include <cstdio>
#include <filesystem>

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
  if (argc != 4) {
    std::fputs("usage: prepare_child <image> <data root> <identity folder>\n", stderr);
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
  auto receipt = disc::prepare_game_files(job, {});
  if (!receipt) {
    std::fprintf(stderr, "%s\n", disc::setup_error_log_text(receipt.error()).c_str());
    return 1;
  }
  return 0;
}
