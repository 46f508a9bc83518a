#pragma once
// The settings table and the Controls view as the page reads them: the
// settings library's rows and the controls library's trigger and stick rows,
// written with their keys in byte order.
#include <vector>

#include <nlohmann/json.hpp>

#include "controls/actions.h"
#include "controls/analog_options.h"
#include "settings/changes.h"
#include "settings/settings.h"
#include "settings/settings_rows.h"

namespace velorum::launcher {

// A value the page sent for a settings row, as the settings library reads it.
settings::PageValue page_value_of(const nlohmann::json& value);

nlohmann::json setting_row_json(const settings::SettingRow& row);
nlohmann::json settings_table_json(const settings::SettingsTable& table);

// {max_upscale, rows}: the launcher rows, the renderer rows the player may
// edit, and the trigger and stick rows. Pure; never fails.
nlohmann::json settings_rows(const settings::Settings& settings, const controls::AnalogOptions& analog,
                             const std::vector<settings::MonitorInfo>& monitors);

// Copies of the rows whose `group` is the string "controls", in order.
std::vector<nlohmann::json> find_group_row(const nlohmann::json& rows);

// {controls, locked, triggers}: the rows, the flag, and the analog rows of the
// settings table (built without monitors).
nlohmann::json controls_payload(const settings::Settings& settings, const controls::Bindings& bindings, bool locked);

}  // namespace velorum::launcher
