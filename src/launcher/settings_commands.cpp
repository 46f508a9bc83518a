#include "launcher/settings_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "controls/changes.h"
#include "controls/edits.h"
#include "core/clock.h"
#include "core/display_plan.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/settings_file.h"
#include "core/settings_rows.h"
#include "core/text.h"
#include "launcher/updates_commands.h"
#include "launcher/webview_guard.h"
#include "platform/displays.h"

namespace velorum::launcher {

namespace {

core::AnalogOptions analog_options(const AppState& state) { return controls::analog_options(state.controls.bindings); }

Outcome<void> set_launcher_row(AppState& state, const core::LauncherRow& row, const std::string& id,
                               const nlohmann::json& value) {
  const auto text = setting_value_text(value, std::holds_alternative<core::ToggleKind>(row.kind));
  if (!text) return std::unexpected(fmt::format("'{}' needs a plain value", id));
  if (auto set = core::set_launcher_setting(state.settings, id, *text); !set) {
    return std::unexpected(set.error().text());
  }
  std::expected<void, core::SettingError> follow_up;
  if (id == "monitor") follow_up = core::set_launcher_value(state.settings, "resolution", "desktop");
  if (id == "resolution") {
    const auto monitors = platform::list_displays();
    if (const auto* monitor = core::find_monitor(monitors, core::setting_value(state.settings, "monitor"))) {
      const auto size = core::parse_size(*text);
      const bool desktop =
          *text == "desktop" || (size && *size == core::DisplayMode{monitor->desktop_width, monitor->desktop_height});
      follow_up = desktop ? core::set_launcher_value(state.settings, "resolution", "desktop")
                          : core::set_launcher_value(state.settings, "monitor", core::monitor_value(*monitor));
    }
  }
  if (!follow_up) return std::unexpected(follow_up.error().text());
  return save_settings(state);
}

Outcome<void> set_trigger_option(AppState& state, const std::string& id, const nlohmann::json& value) {
  const core::TriggerOptions current = id.starts_with("l2") ? analog_options(state).l2 : analog_options(state).r2;
  float percent = current.deadzone * 100.0f;
  std::string curve(core::trigger_curve_name(current.curve));
  const std::string option = id.substr(3);
  if (option == "curve") {
    if (!value.is_string()) return std::unexpected(fmt::format("'{}' needs a curve name", id));
    curve = value.get<std::string>();
  } else if (option == "deadzone") {
    if (!value.is_number()) return std::unexpected(fmt::format("'{}' needs a number", id));
    percent = value.get<float>();
  } else {
    return std::unexpected(fmt::format("unknown setting '{}'", id));
  }
  auto checked = check_deadzone_percent(percent, curve);
  if (!checked) return std::unexpected(checked.error());
  return controls::save_trigger_options(state.controls, core::controls_file_path(state.user_dirs), id.substr(0, 2),
                                        *checked);
}

Outcome<void> set_stick_deadzone(AppState& state, const std::string& id, const nlohmann::json& value) {
  if (!value.is_number()) return std::unexpected(fmt::format("'{}' needs a number", id));
  const double percent = value.get<double>();
  if (percent < 0 || percent > 100) return std::unexpected("the deadzone must be between 0 and 100 percent");
  return controls::save_stick_deadzone(state.controls, core::controls_file_path(state.user_dirs),
                                       id == "rstick_deadzone", static_cast<float>(percent / 100.0));
}

Outcome<void> set_renderer_row(AppState& state, const std::string& id, const nlohmann::json& value) {
  const auto rows = core::drop_launcher_owned_rows(core::gs_table_rows());
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const core::GsRow* row) { return row->id == id; });
  if (it == rows.end()) return std::unexpected(fmt::format("unknown setting '{}'", id));
  const auto text = parse_row_value(**it, value);
  if (!text) return std::unexpected(fmt::format("'{}' needs a plain value", id));
  if (auto set = core::set_gs_setting(state.settings, id, *text); !set) return std::unexpected(set.error());
  return save_settings(state);
}

bool is_trigger_id(std::string_view id) { return id.find('_') == 2 && (id.starts_with("l2") || id.starts_with("r2")); }

}  // namespace

Outcome<nlohmann::json> get_settings_table(const std::shared_ptr<SharedAppState>& shared) {
  const auto monitors = platform::list_displays();
  auto state = shared->lock();
  return page_settings_table(*state, monitors);
}

nlohmann::json page_settings_table(const AppState& state, const std::vector<platform::MonitorInfo>& monitors) {
  nlohmann::json table = core::settings_rows(state.settings, analog_options(state), monitors);
  table["rows"].push_back(launcher_gpu_row(safe_mode_flag_exists(state.user_dirs.root)));
  return table;
}

Outcome<void> set_setting(const App& app, const std::string& id, const nlohmann::json& value,
                          const std::shared_ptr<SharedAppState>& shared) {
  Outcome<void> answer;
  {
    auto state = shared->lock();
    // A refused change, also one that could not be saved, leaves the settings
    // as the file holds them, so the page shows what the next start will use.
    const core::Settings before = state->settings;
    if (id == "launcher_gpu") {
      if (!value.is_boolean()) return std::unexpected(fmt::format("'{}' needs on or off", id));
      answer = set_launcher_gpu(state->user_dirs.root, value.get<bool>(), core::unix_seconds());
    } else if (const auto* row = core::launcher_row(id)) {
      answer = set_launcher_row(*state, *row, id, value);
    } else if (is_trigger_id(id)) {
      answer = set_trigger_option(*state, id, value);
    } else if (id == "lstick_deadzone" || id == "rstick_deadzone") {
      answer = set_stick_deadzone(*state, id, value);
    } else {
      answer = set_renderer_row(*state, id, value);
    }
    if (!answer) state->settings = before;
  }
  if (answer && id == "renderer") start_renderer_switch(app, shared);
  return answer;
}

Outcome<nlohmann::json> reset_gs_settings_to_defaults(const std::shared_ptr<SharedAppState>& shared) {
  auto state = shared->lock();
  const core::Settings before = state->settings;
  core::clear_gs_settings(state->settings);
  if (auto saved = save_settings(*state); !saved) {
    state->settings = before;
    return std::unexpected(saved.error());
  }
  return core::settings_rows(state->settings, analog_options(*state), {});
}

std::optional<std::string> setting_value_text(const nlohmann::json& value, bool toggle) {
  if (value.is_boolean()) return std::string(value.get<bool>() ? (toggle ? "on" : "true") : (toggle ? "off" : "false"));
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) return core::plain_number_text(value.get<double>());
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> parse_row_value(const core::GsRow& row, const nlohmann::json& value) {
  if (row.type == "enum" && core::row_control(row) == "toggle" && row.choices.size() == 2) {
    if (!value.is_boolean()) return std::nullopt;
    return row.choices[value.get<bool>() ? 1 : 0].name;
  }
  return setting_value_text(value, false);
}

Outcome<core::TriggerOptions> check_deadzone_percent(float percent, std::string_view curve) {
  if (!(percent >= 0.0f && percent <= 100.0f)) {
    return std::unexpected("the deadzone must be between 0 and 100 percent");
  }
  if (const auto parsed = controls::parse_curve(curve)) return core::TriggerOptions{percent / 100.0f, *parsed};
  return std::unexpected(fmt::format("unknown curve '{}'", curve));
}

}  // namespace velorum::launcher
