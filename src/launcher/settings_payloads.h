#pragma once
// The settings table as the page reads it: the settings library's rows and the
// controls library's trigger and stick rows, written with their keys in byte
// order.
#include <vector>

#include <nlohmann/json.hpp>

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

}  // namespace velorum::launcher
