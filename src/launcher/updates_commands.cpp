#include "launcher/updates_commands.h"

#include <exception>

#include "core/paths.h"
#include "launcher/pending_steps.h"
#include "launcher/threads.h"

namespace velorum::launcher {

updates::EmitFn page_events(const App& app) {
  return [app](std::string_view event, const nlohmann::json& payload) {
    try {
      app.emit(event, payload);
    } catch (const std::exception&) {
      // The page misses this one event; the launcher goes on.
    }
  };
}

void run_launch_updates(const App& app, const std::shared_ptr<SharedAppState>& shared) {
  updates::LaunchUpdates run;
  std::optional<core::Version> skip_launcher;
  std::optional<core::Version> skip_renderer;
  {
    auto state = shared->lock();
    run.dirs = state->data_dirs;
    skip_launcher = state->settings.skip_launcher;
    skip_renderer = state->settings.skip_renderer;
    run.setup_ready = disc::is_setup_ready(state->setup, state->data_dirs);
  }
  updates::run_launch_updates(run, page_events(app));
  check_updates_at_launch(app, run.dirs, skip_launcher, skip_renderer);
}

void start_renderer_switch(const App& app, const std::shared_ptr<SharedAppState>& shared) {
  core::DataDirs dirs;
  bool wanted = false;
  {
    auto state = shared->lock();
    const bool needs_install = updates::renderer_needs_install(core::renderer_folder(state->data_dirs));
    dirs = state->data_dirs;
    wanted = needs_install && disc::is_setup_ready(state->setup, state->data_dirs);
  }
  if (!wanted) return;
  spawn_detached_or_end(dirs, "renderer install after a renderer switch",
                        [app, dirs] { updates::switch_renderer(dirs, page_events(app)); });
}

}  // namespace velorum::launcher
