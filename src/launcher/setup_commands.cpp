#include "launcher/setup_commands.h"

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

void LauncherSetupHost::locked(const std::function<void(disc::SetupFields&)>& body) {
  auto state = shared_->lock();
  disc::SetupFields fields{state->setup, state->settings.disc_path, state->data_dirs, state->migration_status.running,
                           [&state] { save_settings(*state); }};
  body(fields);
}

void LauncherSetupHost::emit(std::string_view event, const nlohmann::json& payload) {
  if (app_) page_events (*app_)(event, payload);
}

std::expected<void, std::string> LauncherSetupHost::probe_requirements() {
  return platform::probe_system_requirements();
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
  LauncherSetupHost host(app, shared);
  if (auto can = disc::check_can_choose(host); !can) return std::unexpected(can.error());
  if (auto met = disc::check_cpu_requirement(host); !met) return std::unexpected(met.error());
  const auto chosen = app.pick_file(std::string(disc::kDialogTitle),
                                    {std::string(disc::kDialogFilterName), {std::string(disc::kDialogExtension)}});
  if (!chosen) return nlohmann::ordered_json(nullptr);
  auto info = disc::check_chosen_disc(host, *chosen);
  if (!info) return std::unexpected(info.error());
  return disc::disc_info_json(*info);
}

Outcome<void> setup_start(const App& app, const std::shared_ptr<SharedAppState>& shared) {
  auto host = std::make_shared<LauncherSetupHost>(app, shared);
  auto run = disc::begin_setup(host);
  if (!run) return std::unexpected(run.error());
  run->renderer = setup_renderer_installer();
  spawn_detached_or_end(run->dirs, "disc setup", [run = std::move(*run)] { disc::run_disc_setup(run); });
  return {};
}

Outcome<void> setup_cancel(const std::shared_ptr<SharedAppState>& shared) {
  LauncherSetupHost host(std::nullopt, shared);
  disc::cancel_setup(host);
  return {};
}

nlohmann::json app_state_snapshot(const AppState& state) {
  const auto status = disc::current_setup_status(state.setup, state.data_dirs);
  const auto& move = state.migration_status;
  nlohmann::json out;
  out["setup"] = disc::setup_snapshot(state.setup, status, state.settings.disc_path);
  out["game_running"] = state.game_child != nullptr;
  out["game_files"] = core::path_text(core::disc_folder(state.data_dirs));
  out["migration"] = {{"running", move.running},         {"item", move.item},     {"bytes_done", move.bytes_done},
                      {"bytes_total", move.bytes_total}, {"notice", move.notice}, {"problem", move.problem}};
  out["visual_page"] = nullptr;
  return out;
}

Outcome<nlohmann::json> app_state(const std::shared_ptr<SharedAppState>& shared) {
  auto state = shared->lock();
  return app_state_snapshot(*state);
}

}  // namespace velorum::launcher
