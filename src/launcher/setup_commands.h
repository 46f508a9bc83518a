#pragma once
// The disc setup's commands and the launcher state snapshot the page polls.
#include <nlohmann/json.hpp>

#include <memory>

#include "disc/setup_run.h"
#include "launcher/app_state.h"
#include "launcher/command_names.h"

namespace velorum::launcher {

// The disc setup's host: its fields of the shared state under the state's
// lock, its reports as the page's events (none without an application) and
// the launcher's log.
disc::SetupHost setup_host(std::optional<App> app, const std::shared_ptr<SharedAppState>& shared);

// The setup's renderer step: the newest renderer release, one install at a time.
disc::RendererInstaller setup_renderer_installer();

Outcome<nlohmann::ordered_json> setup_choose_disc(const App& app, const std::shared_ptr<SharedAppState>& shared);
Outcome<void> setup_start(const App& app, const std::shared_ptr<SharedAppState>& shared);
Outcome<void> setup_cancel(const std::shared_ptr<SharedAppState>& shared);
Outcome<nlohmann::json> app_state(const std::shared_ptr<SharedAppState>& shared);

// The answer to an accepted image.
nlohmann::ordered_json disc_info_answer(const disc::DiscInfo& info);

// The snapshot itself, read under the lock.
nlohmann::json app_state_snapshot(const AppState& state);

}  // namespace velorum::launcher
