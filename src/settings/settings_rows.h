#pragma once
// The settings table the page draws, as records: the launcher rows and the
// renderer rows the player may edit, built anew for each request from the
// settings and the monitors. The program writes them out for the page; the
// trigger and stick rows come from the controls library in the same shape.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "settings/display_plan.h"
#include "settings/gs_table.h"
#include "settings/settings.h"

namespace velorum::settings {

// A number as the page reads it: a whole count, a launcher row's unsigned
// value, or a decimal.
using RowNumber = std::variant<int, std::uint32_t, double>;

struct RowOption {
  std::string value;
  std::string label;
  std::optional<bool> disabled;  // only choices that may be refused carry it
};

struct SliderValues {
  RowNumber min;
  RowNumber max;
  RowNumber step;
  std::optional<std::string> unit;
  // The render scale's readout per step and the output size it is for.
  std::optional<std::map<std::string, std::string>> labels;
  std::optional<std::string> output;
};

// None for a toggle, the options of a dropdown, the range of a slider.
using RowValues = std::variant<std::monostate, std::vector<RowOption>, SliderValues>;
// None where the table gives no number.
using RowValue = std::variant<std::monostate, bool, std::uint32_t, double, std::string>;

struct SettingRow {
  std::string id;
  std::string label;
  std::string help;
  std::string page;  // basic, advanced
  std::optional<std::string> group;
  std::string control;  // dropdown, toggle, slider
  RowValues values;
  RowValue default_value;
  RowValue current;
  std::optional<bool> disabled;  // launcher rows only
};

struct SettingsTable {
  std::uint32_t max_upscale = kMaxInternalFactor;
  std::vector<SettingRow> rows;
};

// The launcher rows, then the renderer rows the player may edit. Pure; never fails.
SettingsTable settings_rows(const Settings& settings, const std::vector<MonitorInfo>& monitors);

std::vector<RowOption> launcher_choice_options(const std::vector<LauncherChoice>& choices);
std::vector<RowOption> choice_options(const std::vector<GsChoice>& choices);
std::vector<RowOption> monitor_options(const std::vector<MonitorInfo>& monitors);
std::vector<RowOption> resolution_options(const MonitorInfo& monitor);

}  // namespace velorum::settings
