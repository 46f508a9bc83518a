#include "launcher/updates_commands.h"

#include "core/paths.h"
#include "launcher/threads.h"
#include "updates/offers.h"
#include "updates/self_update.h"

namespace velorum::launcher {

void run_launch_updates(const updates::EmitFn& emit, const std::shared_ptr<SharedAppState>& shared,
                        const std::filesystem::path& launcher) {
  updates::LaunchUpdates run;
  {
    auto state = shared->lock();
    run.dirs = state->data_dirs;
    run.skip_launcher = state->settings.skip_launcher;
    run.skip_renderer = state->settings.skip_renderer;
    run.setup_ready = disc::is_setup_ready(state->setup, state->data_dirs);
  }
  run.launcher = launcher;
  updates::run_launch_updates(run, emit);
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

Outcome<nlohmann::json> check_updates(const std::shared_ptr<SharedAppState>& shared) {
  const core::DataDirs dirs = shared->lock()->data_dirs;
  return updates::check_updates_reply(dirs);
}

Outcome<nlohmann::json> apply_update_with(const updates::SelfUpdateHost& host, const std::string& stream,
                                          const std::shared_ptr<SharedAppState>& shared) {
  core::DataDirs dirs;
  bool game_running = false;
  {
    auto state = shared->lock();
    dirs = state->data_dirs;
    game_running = state->game.child != nullptr;
  }
  return updates::apply_update(stream, game_running, dirs, host);
}

Outcome<nlohmann::json> apply_update(const App& app, const std::string& stream,
                                     const std::shared_ptr<SharedAppState>& shared) {
  return apply_update_with({.emit = page_events(app), .exit_app = [app] { app.exit(0); }}, stream, shared);
}

Outcome<void> skip_update(const std::string& stream, const std::string& version,
                          const std::shared_ptr<SharedAppState>& shared) {
  auto state = shared->lock();
  if (auto skipped = updates::skip_version(state->settings, stream, version); !skipped) return skipped;
  // A failed save is logged there; the skipped version still holds in memory.
  (void)save_settings(*state);
  return {};
}

}  // namespace velorum::launcher
