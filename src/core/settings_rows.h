#pragma once
// The settings table the page draws: the launcher rows, the renderer rows the
// player may edit, and the trigger and stick rows, built anew for each request
// from the settings, the analog options of the controls and the monitors.
#include <vector>

#include <nlohmann/json.hpp>

#include "core/analog_options.h"
#include "core/display_plan.h"
#include "core/gs_table.h"
#include "core/settings.h"

namespace velorum::core {

// {max_upscale, rows}. Pure; never fails.
nlohmann::json settings_rows(const Settings& settings, const AnalogOptions& analog,
                             const std::vector<MonitorInfo>& monitors);

nlohmann::json launcher_choice_options(const std::vector<LauncherChoice>& choices);
nlohmann::json choice_options(const std::vector<GsChoice>& choices);
nlohmann::json monitor_options(const std::vector<MonitorInfo>& monitors);
nlohmann::json resolution_options(const MonitorInfo& monitor);

}  // namespace velorum::core
