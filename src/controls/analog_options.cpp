#include "controls/analog_options.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace velorum::controls {
namespace {

constexpr double kTriggerDeadzoneDefault = 11.8;
constexpr double kLeftStickDeadzoneDefault = 24;
constexpr double kRightStickDeadzoneDefault = 26.5;

constexpr std::string_view kStickHelp =
    "How far the stick must move from the centre before the game sees it, in percent of its travel. The default is "
    "the XInput standard; lower it for a precise pad, raise it for one that drifts.";

// A fraction shown as a percentage with one decimal, halves away from zero.
double percent(float fraction) { return std::round(static_cast<double>(fraction) * 1000.0) / 10.0; }

settings::SettingRow controls_row(std::string id, std::string label, std::string_view help) {
  return {
      .id = std::move(id), .label = std::move(label), .help = std::string(help), .page = "basic", .group = "controls"};
}

settings::SettingRow deadzone_row(std::string id, std::string label, std::string_view help, double fallback,
                                  float fraction) {
  settings::SettingRow row = controls_row(std::move(id), std::move(label), help);
  row.control = "slider";
  row.values = settings::SliderValues{0, 95, 1, "%", {}, {}};
  row.default_value = fallback;
  row.current = percent(fraction);
  return row;
}

void add_trigger_rows(std::vector<settings::SettingRow>& rows, std::string_view trigger,
                      const TriggerOptions& options) {
  std::string name(trigger);
  std::ranges::transform(name, name.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  rows.push_back(deadzone_row(fmt::format("{}_deadzone", trigger), name + " deadzone",
                              "How far the trigger must travel before it counts, in percent of its travel. The "
                              "pressure the game reads starts above this point.",
                              kTriggerDeadzoneDefault, options.deadzone));

  settings::SettingRow curve = controls_row(fmt::format("{}_curve", trigger), name + " curve",
                                            "How the pressure grows with the trigger travel. Linear follows the "
                                            "trigger; quadratic and cubic give finer control at light pressure.");
  curve.control = "dropdown";
  std::vector<settings::RowOption> options_list;
  options_list.reserve(kTriggerCurves.size());
  for (const auto& c : kTriggerCurves) options_list.push_back({std::string(c.value), std::string(c.label), {}});
  curve.values = std::move(options_list);
  curve.default_value = std::string("linear");
  curve.current = std::string(trigger_curve_name(options.curve));
  rows.push_back(std::move(curve));
}

}  // namespace

std::string_view trigger_curve_name(TriggerCurve curve) {
  return std::ranges::find(kTriggerCurves, curve, &TriggerCurveName::curve)->value;
}

std::vector<settings::SettingRow> analog_rows(const AnalogOptions& analog) {
  std::vector<settings::SettingRow> rows;
  add_trigger_rows(rows, "l2", analog.l2);
  add_trigger_rows(rows, "r2", analog.r2);
  rows.push_back(
      deadzone_row("lstick_deadzone", "Left stick deadzone", kStickHelp, kLeftStickDeadzoneDefault, analog.left_stick));
  rows.push_back(deadzone_row("rstick_deadzone", "Right stick deadzone", kStickHelp, kRightStickDeadzoneDefault,
                              analog.right_stick));
  return rows;
}

}  // namespace velorum::controls
