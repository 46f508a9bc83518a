/*
 * Turns the trigger and stick options into settings rows and turns changed row values back into
 * options. The options hold deadzones as fractions of the travel and the rows show percentages, so
 * each direction converts. A change to a trigger row starts from the trigger's current options,
 * replaces one of them and sends both through the same check. Nothing is stored here: the
 * functions work on their arguments and return a result or an error text.
 */
#include "controls/analog_options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "controls/sources.h"

namespace velorum::controls {
namespace {

// The header's default fractions in the form percent() gives them: 30/255 is 0.1176, shown as
// 11.8; 7849/32767 is 0.2395, shown as 24.0; 8689/32767 is 0.2652, shown as 26.5. A change to a
// fraction there needs the matching change here.
constexpr double kTriggerDeadzoneDefault = 11.8;
constexpr double kLeftStickDeadzoneDefault = 24;
constexpr double kRightStickDeadzoneDefault = 26.5;

constexpr std::string_view kStickHelp =
    "How far the stick must move from the centre before the game sees it, in percent of its travel. The default is "
    "the XInput standard; lower it for a precise pad, raise it for one that drifts.";

// A fraction shown as a percentage with one decimal, halves away from zero.
double percent(float fraction) { return std::round(static_cast<double>(fraction) * 1000.0) / 10.0; }

// The part common to the deadzone and curve rows; the caller adds the control, the values, the
// default and the current value.
settings::SettingRow controls_row(std::string id, std::string label, std::string_view help) {
  return {
      .id = std::move(id), .label = std::move(label), .help = std::string(help), .page = "basic", .group = "controls"};
}

// The fallback is already a percentage, while the fraction is converted here; mixing them up would
// put the row off by a factor of 100.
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
  // Upper-cases ASCII letters only, independent of the locale: "l2" gives the label "L2", while
  // the row ids keep the lower-case name.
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

constexpr std::string_view kDeadzoneRange = "the deadzone must be between 0 and 100 percent";

// A page value that is a number, as a double.
std::optional<double> page_number(const settings::PageValue& value) {
  // The type must match exactly, with no conversion from text: a string holding "12" gives none,
  // and the callers then report that a number is needed.
  return std::visit(
      [](const auto& held) -> std::optional<double> {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::int64_t> || std::is_same_v<Held, std::uint64_t> ||
                      std::is_same_v<Held, double>) {
          return static_cast<double>(held);
        } else {
          return std::nullopt;
        }
      },
      value);
}

}  // namespace

// The search result is used without a test for the end, so each TriggerCurve value needs its entry
// in kTriggerCurves.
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

// The first underscore must sit right after the two-letter trigger name: "l2_curve" passes,
// "l2x_curve" does not. This also makes the id at least three characters long, which
// change_trigger_row relies on.
bool is_trigger_row(std::string_view id) { return id.find('_') == 2 && (id.starts_with("l2") || id.starts_with("r2")); }

bool is_stick_row(std::string_view id) { return id == "lstick_deadzone" || id == "rstick_deadzone"; }

std::expected<TriggerOptions, std::string> check_deadzone_percent(float percent, std::string_view curve) {
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  // Both ends are allowed: 0 gives the fraction 0.0 and 100 gives 1.0.
  if (!(percent >= 0.0f && percent <= 100.0f)) return std::unexpected(std::string(kDeadzoneRange));
  if (const auto parsed = parse_curve(curve)) return TriggerOptions{percent / 100.0f, *parsed};
  return std::unexpected(fmt::format("unknown curve '{}'", curve));
}

std::expected<TriggerOptions, std::string> change_trigger_row(const TriggerOptions& current, std::string_view id,
                                                              const settings::PageValue& value) {
  // Both options start from the current ones, so the one the row does not name is carried over.
  // The deadzone goes to percent here and back to a fraction in the check, which therefore covers
  // it on a curve change as well.
  float percent = current.deadzone * 100.0f;
  std::string_view curve = trigger_curve_name(current.curve);
  // Skips the trigger name and its underscore: "r2_deadzone" leaves "deadzone". An id shorter than
  // three characters would make substr throw, so callers test it with is_trigger_row first.
  const std::string_view option = id.substr(3);
  if (option == "curve") {
    const auto* name = std::get_if<std::string>(&value);
    if (!name) return std::unexpected(fmt::format("'{}' needs a curve name", id));
    curve = *name;
  } else if (option == "deadzone") {
    const auto number = page_number(value);
    if (!number) return std::unexpected(fmt::format("'{}' needs a number", id));
    percent = static_cast<float>(*number);
  } else {
    return std::unexpected(fmt::format("unknown setting '{}'", id));
  }
  return check_deadzone_percent(percent, curve);
}

// The id serves only the error text; the caller decides which stick gets the result. A value of 25
// returns 0.25.
std::expected<float, std::string> change_stick_row(std::string_view id, const settings::PageValue& value) {
  const auto percent = page_number(value);
  if (!percent) return std::unexpected(fmt::format("'{}' needs a number", id));
  if (*percent < 0 || *percent > 100) return std::unexpected(std::string(kDeadzoneRange));
  return static_cast<float>(*percent / 100.0);
}

}  // namespace velorum::controls
