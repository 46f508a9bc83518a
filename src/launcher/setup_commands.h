#pragma once
// The disc setup's commands and the launcher state snapshot the page polls.
#include <nlohmann/json.hpp>

#include <memory>

#include "disc/setup_run.h"
#include "launcher/app_state.h"
#include "launcher/command_glue.h"

namespace velorum::launcher {

// The disc setup's view of the shared state, the page and the requirement check.
class LauncherSetupHost : public disc::SetupHost {
 public:
  LauncherSetupHost(std::optional<App> app, std::shared_ptr<SharedAppState> shared)
      : app_(std::move(app)), shared_(std::move(shared)) {}
  void locked(const std::function<void(disc::SetupFields&)>& body) override;
  void emit(std::string_view event, const nlohmann::json& payload) override;
  std::expected<void, std::string> probe_requirements() override;

 private:
  std::optional<App> app_;  // none: events go nowhere
  std::shared_ptr<SharedAppState> shared_;
};

// The setup's renderer step: the newest renderer release, one install at a time.
disc::RendererInstaller setup_renderer_installer();

Outcome<nlohmann::ordered_json> setup_choose_disc(const App& app, const std::shared_ptr<SharedAppState>& shared);
Outcome<void> setup_start(const App& app, const std::shared_ptr<SharedAppState>& shared);
Outcome<void> setup_cancel(const std::shared_ptr<SharedAppState>& shared);
Outcome<nlohmann::json> app_state(const std::shared_ptr<SharedAppState>& shared);

// The snapshot itself, read under the lock.
nlohmann::json app_state_snapshot(const AppState& state);

}  // namespace velorum::launcher
