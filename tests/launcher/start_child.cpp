// A start of the launcher without its window, for the kill tests: the
// start-up state as load_app_state builds it (the save library opened, a
// moved-aside prepared folder put back), then the launch tasks' steps before
// the first draw (the game-files move of an older layout, the sweep of
// leftovers, the textures flatten), on the folders it is given. Exit 0 once
// they have run, 1 when the state cannot be built, 2 on bad arguments.
//   launcher_start_child <data root> <player folder> <1.2.0 data folder>
#include <cstdio>
#include <memory>

#include "launcher/app_state.h"
#include "launcher/launch_tasks.h"

using namespace velorum;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: launcher_start_child <data root> <player folder> <1.2.0 data folder>\n", stderr);
    return 2;
  }
  const core::DataDirs data{.root = argv[1]};
  const fs::path player = argv[2];
  const core::UserDirs user =
      core::user_dirs_for_folder({.config = player / "config", .controls_file = player / "controls.toml"}, player, {});
  const fs::path local = argv[3];
  auto state = launcher::load_app_state(data, user, local);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }
  auto shared = std::make_shared<launcher::SharedAppState>(std::move(*state));
  launcher::run_start_up_moves({.local_root = local}, shared);
  return 0;
}
