/*
 * Translates between the page's JSON and the settings library's types. Inbound, page_value_of
 * picks the C++ type from the JSON type; outbound, settings_rows joins the two libraries' rows
 * into one table and the helpers write it row by row. Optional fields that are unset get no key,
 * while an empty value or a row without options or slider is written as null.
 */
#include "launcher/settings_payloads.h"

#include <type_traits>
#include <utility>

#include "controls/edits.h"
#include "controls/view.h"

namespace velorum::launcher {
namespace {

using nlohmann::json;

template <typename Variant>
json plain_json(const Variant& value) {
  return std::visit(
      [](const auto& v) -> json {
        // The branch is chosen at compile time for each alternative, so monostate never has to
        // convert to JSON; every other alternative must.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
          return nullptr;
        } else {
          return v;
        }
      },
      value);
}

json options_json(const std::vector<settings::RowOption>& options) {
  json out = json::array();
  for (const auto& option : options) {
    json entry = {{"value", option.value}, {"label", option.label}};
    if (option.disabled) entry["disabled"] = *option.disabled;
    out.push_back(std::move(entry));
  }
  return out;
}

json slider_json(const settings::SliderValues& slider) {
  json out = {{"min", plain_json(slider.min)}, {"max", plain_json(slider.max)}, {"step", plain_json(slider.step)}};
  if (slider.unit) out["unit"] = *slider.unit;
  if (slider.labels) {
    json labels = json::object();
    // A JSON object holds one label per step, so a repeated step keeps its last label. Keys sort
    // as text: "10" comes before "2".
    for (const auto& [step, label] : *slider.labels) labels[step] = label;
    out["labels"] = std::move(labels);
  }
  if (slider.output) out["output"] = *slider.output;
  return out;
}

json values_json(const settings::RowValues& values) {
  if (const auto* options = std::get_if<std::vector<settings::RowOption>>(&values)) return options_json(*options);
  if (const auto* slider = std::get_if<settings::SliderValues>(&values)) return slider_json(*slider);
  return nullptr;
}

}  // namespace

settings::PageValue page_value_of(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Must come before the signed test, since is_number_integer is also true for unsigned numbers.
  // Parsed from text, 5 is taken here, -5 by the next line and 5.0 as a double; null, arrays and
  // objects fall through to an empty value.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  return {};
}

json setting_row_json(const settings::SettingRow& row) {
  json out = {{"id", row.id},
              {"label", row.label},
              {"help", row.help},
              {"page", row.page},
              {"control", row.control},
              {"values", values_json(row.values)},
              {"default", plain_json(row.default_value)},
              {"current", plain_json(row.current)}};
  if (row.group) out["group"] = *row.group;
  if (row.disabled) out["disabled"] = *row.disabled;
  return out;
}

json settings_table_json(const settings::SettingsTable& table) {
  json rows = json::array();
  for (const auto& row : table.rows) rows.push_back(setting_row_json(row));
  return {{"max_upscale", table.max_upscale}, {"rows", std::move(rows)}};
}

json settings_rows(const settings::Settings& settings, const controls::AnalogOptions& analog,
                   const std::vector<settings::MonitorInfo>& monitors) {
  settings::SettingsTable table = settings::settings_rows(settings, monitors);
  // The analog rows follow the settings library's own, so the page gets them last.
  for (auto& row : controls::analog_rows(analog)) table.rows.push_back(std::move(row));
  return settings_table_json(table);
}

}  // namespace velorum::launcher
