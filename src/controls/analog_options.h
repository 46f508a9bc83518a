#pragma once
// The analog options the controls file carries for the triggers and the
// sticks, and their rows in the settings table.
#include <array>
#include <string_view>
#include <vector>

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

}  // namespace velorum::controls
