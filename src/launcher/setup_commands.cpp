/*
 * Connects the disc setup to the launcher: setup_host wraps the shared state, the page's events
 * and the log into callbacks, and the choose, start and cancel commands pass that host to the disc
 * library. Choosing answers the checked image, while starting only launches a background run. The
 * page follows that run through events and through the snapshot, which app_state takes under the
 * lock.
 */
#include "launcher/setup_commands.h"

#include <cmath>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "disc/setup_rules.h"
#include "launcher/events.h"
#include "launcher/settings_commands.h"
#include "launcher/threads.h"
#include "launcher/updates_commands.h"
#include "platform/probes.h"
#include "updates/install.h"

namespace velorum::launcher {

nlohmann::ordered_json disc_info_answer(const disc::DiscInfo& info) {
  nlohmann::ordered_json out;
  out["path"] = info.path;
  out["serial"] = info.serial;
  out["version"] = info.version;
  out["name"] = info.name;
  return out;
}

namespace {

nlohmann::json setup_view_json(const disc::SetupView& view) {
  nlohmann::json out;
  out["state"] = view.state;
  out["step"] = view.step;
  // JSON has no NaN or infinity: such a fraction reads as none.
  out["progress"] =
      std::isfinite(view.fraction) ? nlohmann::json(static_cast<double>(view.fraction)) : nlohmann::json(nullptr);
  out["bytes_done"] = view.bytes_done;
  out["bytes_total"] = view.bytes_total;
  out["renderer_step"] = view.renderer_step;
  out["disc_name"] = view.disc_name;
  out["problem"] = view.problem;
  out["note"] = view.note;
  return out;
}

}  // namespace

disc::SetupHost setup_host(std::optional<App> app, const std::shared_ptr<SharedAppState>& shared) {
  disc::SetupHost host;
  host.locked = [shared](const std::function<void(disc::SetupFields&)>& step) {
    auto state = shared->lock();
    // The fields are good only while the step runs: the save callback refers to the local lock
    // guard, and it saves under the lock already held. A step must not keep them.
    disc::SetupFields fields{state->setup, state->settings.disc_path, state->data_dirs, state->migration_status.running,
                             [&state] { save_settings(*state); }};
    step(fields);
  };
  if (app) {
    host.tell = [events = page_events(*app)](const disc::SetupReport& report) { send_setup_event(events, report); };
  }
  // Copies the folders once, under a lock that ends with this statement, so writing a log line
  // later needs no lock, even from inside a locked step.
  host.log = [dirs = shared->lock()->data_dirs](std::string_view line) { core::append_log_line(dirs, line); };
  return host;
}

disc::RendererInstaller setup_renderer_installer() {
  return {[](const core::DataDirs& dirs) { return updates::renderer_needs_install(core::renderer_folder(dirs)); },
          [](const core::DataDirs& dirs, const core::ProgressFn& progress) -> std::expected<std::string, std::string> {
            auto installed = updates::install_renderer(dirs, progress);
            if (!installed) return std::unexpected(installed.error());
            return core::version_text(installed->version);
          }};
}

Outcome<nlohmann::ordered_json> setup_choose_disc(const App& app, const std::shared_ptr<SharedAppState>& shared) {
  const auto host = setup_host(app, shared);
  // Both checks come before the dialog, so the player is not asked for a file that could not be
  // used. The lock is taken only within the host's steps and is not held while the dialog is open.
  if (auto can = disc::check_can_choose(host); !can) return std::unexpected(can.error());
  if (auto met = disc::check_cpu_requirement(host, platform::probe_system_requirements); !met)
    return std::unexpected(met.error());
  const auto chosen = app.pick_file(std::string(disc::kDialogTitle),
                                    {std::string(disc::kDialogFilterName), {std::string(disc::kDialogExtension)}});
  // Closing the dialog is no error: the answer is a successful null.
  if (!chosen) return nlohmann::ordered_json(nullptr);
  auto info = disc::check_chosen_disc(host, *chosen);
  if (!info) return std::unexpected(info.error());
  return disc_info_answer(*info);
}

Outcome<void> setup_start(const App& app, const std::shared_ptr<SharedAppState>& shared) {
  // Refusals surface here, while the page still waits for its answer. What goes wrong later, on
  // the thread, can no longer reach this return value, so success means started, not finished.
  auto run = disc::begin_setup(setup_host(app, shared), platform::probe_system_requirements);
  if (!run) return std::unexpected(run.error());
  // Has to be set before the run is moved into the thread's closure below.
  run->renderer = setup_renderer_installer();
  spawn_detached_or_end(run->dirs, "disc setup", [run = std::move(*run)] { disc::run_disc_setup(run); });
  return {};
}

Outcome<void> setup_cancel(const std::shared_ptr<SharedAppState>& shared) {
  disc::cancel_setup(setup_host(std::nullopt, shared));
  return {};
}

nlohmann::json app_state_snapshot(const AppState& state) {
  const auto status = disc::current_setup_status(state.setup, state.data_dirs);
  const auto& move = state.migration_status;
  nlohmann::json out;
  out["setup"] = setup_view_json(disc::setup_view(state.setup, status, state.settings.disc_path));
  // Tells only whether a child is held; app_state overwrites this with what game_runs finds.
  out["game_running"] = state.game.child != nullptr;
  out["game_files"] = core::path_text(core::disc_folder(state.data_dirs));
  out["migration"] = {{"running", move.running},         {"item", move.item},     {"bytes_done", move.bytes_done},
                      {"bytes_total", move.bytes_total}, {"notice", move.notice}, {"problem", move.problem}};
  out["visual_page"] = nullptr;
  return out;
}

Outcome<nlohmann::json> app_state(const std::shared_ptr<SharedAppState>& shared) {
  // The temporary lock lasts until the end of this statement, so it is released before game_runs
  // is handed the shared state.
  nlohmann::json out = app_state_snapshot(*shared->lock());
  out["game_running"] = game_runs(*shared);
  return out;
}

}  // namespace velorum::launcher
