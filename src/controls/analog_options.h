#pragma once
// The analog options the controls file carries for the triggers and the
// sticks, and their rows in the settings table.
#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "settings/changes.h"
#include "settings/settings_rows.h"

namespace velorum::controls {

enum class TriggerCurve { Linear, Quadratic, Cubic, SCurve, SmoothPower, Sublinear, Logarithmic };

struct TriggerCurveName {
  TriggerCurve curve;
  std::string_view value;  // the name the controls file and the page use
  std::string_view label;
};

// The seven curves in the order the page offers them.
inline constexpr std::array<TriggerCurveName, 7> kTriggerCurves = {{
    {TriggerCurve::Linear, "linear", "Linear"},
    {TriggerCurve::Quadratic, "quadratic", "Quadratic"},
    {TriggerCurve::Cubic, "cubic", "Cubic"},
    {TriggerCurve::SCurve, "s_curve", "S-Curve"},
    {TriggerCurve::SmoothPower, "smooth_power", "Smooth Power (x^1.5)"},
    {TriggerCurve::Sublinear, "sublinear", "Sublinear (sqrt)"},
    {TriggerCurve::Logarithmic, "logarithmic", "Logarithmic"},
}};

std::string_view trigger_curve_name(TriggerCurve curve);

struct TriggerOptions {
  float deadzone = 30.0f / 255.0f;  // fraction of the trigger's travel
  TriggerCurve curve = TriggerCurve::Linear;
};

// The XInput thresholds, used while the controls file gives no deadzone.
inline constexpr float kLeftStickDeadzone = 7849.0f / 32767.0f;
inline constexpr float kRightStickDeadzone = 8689.0f / 32767.0f;

// The controls library reads them from the controls map; a default record
// holds what the built-in bindings give.
struct AnalogOptions {
  TriggerOptions l2;
  TriggerOptions r2;
  float left_stick = kLeftStickDeadzone;  // fraction of the stick's travel
  float right_stick = kRightStickDeadzone;
};

// The trigger rows (deadzone and curve, L2 then R2) and the two stick rows,
// all in the "controls" group, in percent of the travel with one decimal.
std::vector<settings::SettingRow> analog_rows(const AnalogOptions& analog);

// The page's changes of those rows, checked. Each refusal is the text the
// page shows.
//
// Whether `id` names a trigger row: "l2_" or "r2_" and an option, known or
// not; or one of the stick rows "lstick_deadzone" and "rstick_deadzone".
bool is_trigger_row(std::string_view id);
bool is_stick_row(std::string_view id);
// A deadzone in percent of the travel (0 to 100) with a curve name (one of
// the page's, or a name the controls file reads) as the trigger's options.
std::expected<TriggerOptions, std::string> check_deadzone_percent(float percent, std::string_view curve);
// The trigger's options once the trigger row `id` is set to `value`: the
// curve row takes a curve name, the deadzone row a number in percent; the
// other option of `current` stays.
std::expected<TriggerOptions, std::string> change_trigger_row(const TriggerOptions& current, std::string_view id,
                                                              const settings::PageValue& value);
// The deadzone, a fraction of the travel, that the stick row `id` sets from
// `value`, a number in percent.
std::expected<float, std::string> change_stick_row(std::string_view id, const settings::PageValue& value);

}  // namespace velorum::controls
