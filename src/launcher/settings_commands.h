#pragma once
// The settings page's commands: each takes the lock, asks the settings
// library (or the controls library, for the trigger and stick rows) for the
// change, keeps it once saved and answers.
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/app_state.h"
#include "launcher/command_names.h"
#include "platform/displays.h"
#include "settings/gs_table.h"

namespace velorum::launcher {

Outcome<nlohmann::json> get_settings_table(const std::shared_ptr<SharedAppState>& shared);
// The table that get_settings_table answers, for the given monitors: the
// settings rows and the web view's GPU row. The caller holds the lock.
nlohmann::json page_settings_table(const AppState& state, const std::vector<platform::MonitorInfo>& monitors);
Outcome<void> set_setting(const App& app, const std::string& id, const nlohmann::json& value,
                          const std::shared_ptr<SharedAppState>& shared);
Outcome<nlohmann::json> reset_gs_settings_to_defaults(const std::shared_ptr<SharedAppState>& shared);

// A page value as a launcher row's text: bools as on/off (toggle) or
// true/false, numbers in their shortest form, strings as they are.
std::optional<std::string> setting_value_text(const nlohmann::json& value, bool toggle);
std::optional<std::string> parse_row_value(const settings::GsRow& row, const nlohmann::json& value);

}  // namespace velorum::launcher
