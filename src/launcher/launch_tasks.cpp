#include "launcher/launch_tasks.h"

#include "core/log.h"
#include "launcher/leftovers.h"
#include "launcher/relocation_steps.h"
#include "launcher/updates_commands.h"

namespace velorum::launcher {

void sweep_leftovers_at_start(const std::shared_ptr<SharedAppState>& shared) {
  core::DataDirs dirs;
  std::string serial;
  {
    auto state = shared->lock();
    dirs = state->data_dirs;
    serial = state->setup.identity.system.serial;
  }
  for (const auto& line : sweep_leftovers(leftover_places(dirs, serial))) core::append_log_line(dirs, line);
}

void run_start_up_moves(const LaunchTasks& tasks, const std::shared_ptr<SharedAppState>& shared) {
  relocate_game_files(shared, tasks.local_root, tasks.documents_folder, tasks.previous_data_dir);
  // Only now: a game-files move that a kill cut short between its two renames
  // has the copy in use in the disc folder with no prepared folder beside it
  // until the move above has finished.
  sweep_leftovers_at_start(shared);
  flatten_textures_at_start(shared);
}

void check_renderer_at_launch(const LaunchTasks& tasks, const std::shared_ptr<SharedAppState>& shared) {
  run_start_up_moves(tasks, shared);
  tasks.after_first_draw();
  run_launch_updates(tasks.events, shared, tasks.launcher);
}

}  // namespace velorum::launcher
