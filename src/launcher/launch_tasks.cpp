#include "launcher/launch_tasks.h"

#include "launcher/relocation_steps.h"
#include "launcher/updates_commands.h"

namespace velorum::launcher {

void check_renderer_at_launch(const LaunchTasks& tasks, const std::shared_ptr<SharedAppState>& shared) {
  relocate_game_files(shared, tasks.local_root, tasks.documents_folder, tasks.previous_data_dir);
  flatten_textures_at_start(shared);
  tasks.after_first_draw();
  run_launch_updates(tasks.events, shared, tasks.launcher);
}

}  // namespace velorum::launcher
