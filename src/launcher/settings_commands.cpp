/*
 * Answers the settings page's requests by changing the shared state. The row's id decides who
 * makes a change: the web view's GPU flag, the launcher rows, the controls library or the renderer
 * rows. Launcher and renderer changes go through keep_saved, which keeps memory and file in step.
 * Functions given a SharedAppState take the lock themselves; those given a plain AppState run
 * under the caller's.
 */
#include "launcher/settings_commands.h"

#include <fmt/format.h>

#include <utility>

#include "controls/changes.h"
#include "controls/edits.h"
#include "core/clock.h"
#include "core/paths.h"
#include "launcher/settings_payloads.h"
#include "launcher/updates_commands.h"
#include "launcher/webview_guard.h"
#include "platform/displays.h"
#include "settings/changes.h"
#include "settings/settings.h"

namespace velorum::launcher {

namespace {

controls::AnalogOptions analog_options(const AppState& state) {
  return controls::analog_options(state.controls.bindings);
}

// Keeps the changed settings once the file holds them; a refused change, also
// one that could not be saved, leaves the settings as the file holds them, so
// the page shows what the next start will use.
Outcome<void> keep_saved(AppState& state, std::expected<settings::Settings, std::string> changed) {
  if (!changed) return std::unexpected(std::move(changed.error()));
  // save_settings works on the state, so the new settings go in first and the old ones are kept
  // aside, to be moved back if the save fails.
  settings::Settings before = std::exchange(state.settings, std::move(*changed));
  auto saved = save_settings(state);
  if (!saved) state.settings = std::move(before);
  return saved;
}

}  // namespace

Outcome<nlohmann::json> get_settings_table(const std::shared_ptr<SharedAppState>& shared) {
  const auto monitors = platform::list_displays();
  auto state = shared->lock();
  return page_settings_table(*state, monitors);
}

nlohmann::json page_settings_table(const AppState& state, const std::vector<platform::MonitorInfo>& monitors) {
  nlohmann::json table = settings_rows(state.settings, analog_options(state), monitors);
  // Relies on rows being an array, which settings_table_json makes even of an empty table.
  table["rows"].push_back(launcher_gpu_row(safe_mode_flag_exists(state.user_dirs.root)));
  return table;
}

Outcome<void> set_setting(const App& app, const std::string& id, const nlohmann::json& value,
                          const std::shared_ptr<SharedAppState>& shared) {
  const settings::PageValue page_value = page_value_of(value);
  // Only a resolution is checked against the monitors; they are listed
  // before the lock, as the settings table lists them.
  const auto monitors = id == "resolution" ? platform::list_displays() : std::vector<platform::MonitorInfo>{};
  Outcome<void> answer;
  {
    auto state = shared->lock();
    // The order of these tests decides who owns an id: whatever no earlier test claims, an unknown
    // id too, ends at change_renderer_row.
    if (id == "launcher_gpu") {
      // Tests the raw JSON type, so 1 or "on" is refused just as null is.
      if (!value.is_boolean()) return std::unexpected(fmt::format("'{}' needs on or off", id));
      answer = set_launcher_gpu(state->user_dirs.root, value.get<bool>(), core::unix_seconds());
    } else if (const auto* row = settings::launcher_row(id)) {
      answer = keep_saved(*state, settings::change_launcher_row(state->settings, *row, page_value, monitors));
    } else if (controls::is_trigger_row(id) || controls::is_stick_row(id)) {
      answer = controls::set_analog_row(state->controls, core::controls_file_path(state->user_dirs), id, page_value);
    } else {
      answer = keep_saved(*state, settings::change_renderer_row(state->settings, id, page_value));
    }
  }
  // Runs after the block has released the lock, as the switch is handed the shared state itself. A
  // renderer choice that was refused or not saved starts nothing.
  if (answer && id == "renderer") start_renderer_switch(app, shared);
  return answer;
}

Outcome<nlohmann::json> reset_gs_settings_to_defaults(const std::shared_ptr<SharedAppState>& shared) {
  auto state = shared->lock();
  if (auto reset = keep_saved(*state, settings::renderer_defaults(state->settings)); !reset) {
    return std::unexpected(reset.error());
  }
  return settings_rows(state->settings, analog_options(*state), {});
}

std::optional<std::string> setting_value_text(const nlohmann::json& value, bool toggle) {
  return settings::setting_value_text(page_value_of(value), toggle);
}

std::optional<std::string> parse_row_value(const settings::GsRow& row, const nlohmann::json& value) {
  return settings::parse_row_value(row, page_value_of(value));
}

}  // namespace velorum::launcher
