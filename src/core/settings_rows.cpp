/*
 * Turns settings, analog options and monitors, all of them only read, into JSON rows. Each row
 * starts in base_row and then gets a control name, a default and a current value, with the values
 * the control offers. settings_rows puts the launcher rows first, then the renderer rows, then
 * triggers and sticks. The type held in a launcher row's kind picks its control, while a renderer
 * row goes by its type text.
 */
#include "core/settings_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace velorum::core {
namespace {

using nlohmann::json;

// Used when chosen_display_mode finds no mode, so that the render scale labels can still be worked
// out.
constexpr DisplayMode kFallbackOutput{1920, 1080};
// These defaults are in percent, as the sliders show them, whereas the current values arrive as
// fractions and pass through percent().
constexpr double kTriggerDeadzoneDefault = 11.8;
constexpr double kLeftStickDeadzoneDefault = 24;
constexpr double kRightStickDeadzoneDefault = 26.5;

template <typename T>
std::optional<T> read_number(std::string_view text) {
  T value{};
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the pointer check is what refuses
  // "12px". A number too large for T is refused through result.ec, and so is "-1" when T is
  // unsigned.
  if (text.empty() || result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

json number_or_null(std::string_view text) {
  auto value = read_number<double>(text);
  return value ? json(*value) : json(nullptr);
}

// A fraction shown as a percentage with one decimal, halves away from zero.
double percent(float fraction) { return std::round(static_cast<double>(fraction) * 1000.0) / 10.0; }

// Without a group the key is left out rather than set to null.
json base_row(std::string_view id, std::string_view label, std::string_view help, std::string_view page,
              std::optional<std::string_view> group) {
  json row = {{"id", id}, {"label", label}, {"help", help}, {"page", page}};
  if (group) row["group"] = *group;
  return row;
}

json render_scale_values(const RangeKind& range, const Settings& settings, const std::vector<MonitorInfo>& monitors) {
  auto target =
      chosen_display_mode(monitors, setting_value(settings, "monitor"), setting_value(settings, "resolution"));
  DisplayMode output = target ? DisplayMode{target->width, target->height} : kFallbackOutput;
  json labels = json::object();
  for (std::uint32_t step : render_scale_steps()) {
    // A step with no display plan gets no label but stays within the slider's range. JSON keys are
    // text, so a step of 50 is stored under "50", with a label that begins "50%".
    if (auto plan = make_display_plan(output.width, output.height, step, kMaxInternalFactor)) {
      labels[fmt::format("{}", step)] = fmt::format("{}% \u00b7 {}", step, plan_label(*plan));
    }
  }
  return {{"min", range.min}, {"max", range.max}, {"step", range.step},
          {"unit", "%"},      {"labels", labels}, {"output", size_text(output)}};
}

json launcher_row_json(const LauncherRow& row, const Settings& settings, const std::vector<MonitorInfo>& monitors) {
  std::optional<std::string_view> group;
  // Graphics and display rows share the basic page and differ by group; advanced rows change the
  // page and have no group.
  std::string_view page = "basic";
  switch (row.place) {
    case RowPlace::Graphics:
      group = "graphics";
      break;
    case RowPlace::Display:
      group = "display";
      break;
    case RowPlace::Advanced:
      page = "advanced";
      break;
  }
  // When this is null, the monitor and resolution rows each offer one fixed choice, so their
  // dropdowns are not empty.
  const MonitorInfo* in_force = find_monitor(monitors, setting_value(settings, "monitor"));
  // A visitor for std::visit below, which calls the overload for the type held in row.kind. It
  // writes through a reference into the row under construction, and a new kind needs an overload
  // here before the code compiles.
  struct Fill {
    const LauncherRow& row;
    const Settings& settings;
    const std::vector<MonitorInfo>& monitors;
    const MonitorInfo* in_force;
    json& out;
    void operator()(const ChoicesKind& kind) const {
      out["control"] = "dropdown";
      out["values"] = launcher_choice_options(kind.choices);
      out["default"] = row.default_value;
      out["current"] = setting_value(settings, row.id);
    }
    void operator()(const ToggleKind&) const {
      out["control"] = "toggle";
      out["values"] = nullptr;
      // Toggles send real booleans, so the stored word "on" is turned into true here.
      out["default"] = row.default_value == "on";
      out["current"] = setting_is_on(settings, row.id);
    }
    void operator()(const RangeKind& range) const {
      out["control"] = "slider";
      // Only render_scale needs the monitors: its range also carries a label per step and the
      // output size.
      out["values"] = row.id == "render_scale"
                          ? render_scale_values(range, settings, monitors)
                          : json{{"min", range.min}, {"max", range.max}, {"step", range.step}, {"unit", "%"}};
      // Text that is not a whole unsigned number falls back to the lower end of the range, for the
      // default and the current value alike.
      out["default"] = read_number<std::uint32_t>(row.default_value).value_or(range.min);
      out["current"] = read_number<std::uint32_t>(setting_value(settings, row.id)).value_or(range.min);
    }
    void operator()(const MonitorKind&) const {
      out["control"] = "dropdown";
      out["default"] = "primary";
      if (in_force) {
        out["values"] = monitor_options(monitors);
        // The value comes from the monitor found, not from the stored text, and is built by
        // monitor_value just as the options are, so the page can match the two.
        out["current"] = monitor_value(*in_force);
      } else {
        out["values"] = json::array({{{"value", "primary"}, {"label", "Primary monitor"}}});
        out["current"] = "primary";
      }
    }
    void operator()(const ResolutionKind&) const {
      out["control"] = "dropdown";
      out["default"] = "desktop";
      if (in_force) {
        out["values"] = resolution_options(*in_force);
        out["current"] = size_text(chosen_resolution(*in_force, setting_value(settings, "resolution")));
      } else {
        out["values"] = json::array({{{"value", "desktop"}, {"label", "Desktop resolution"}}});
        out["current"] = "desktop";
      }
    }
  };
  json out = base_row(row.id, row.label, row.help, page, group);
  std::visit(Fill{row, settings, monitors, in_force, out}, row.kind);
  // Rows from the launcher table are the only ones with a disabled flag on the row itself; in
  // renderer rows it appears on single choices.
  out["disabled"] = !row.enabled;
  return out;
}

json renderer_row_json(const GsRow& row, const Settings& settings) {
  std::optional<std::string_view> group;
  // A row from another section gets no group key.
  if (row.section == "Display") group = "display";
  if (row.section == "Graphics") group = "graphics";
  json out = base_row(row.id, row.label, row.help, row_page(row), group);
  std::string current = gs_setting_value(settings, row.id);
  if (row.type == "int" || row.type == "float") {
    out["control"] = "slider";
    out["values"] = {{"min", row.min.value_or(0.0)}, {"max", row.max.value_or(0.0)}, {"step", 1}};
    // Unreadable text becomes null here, unlike the launcher sliders, which fall back to their
    // minimum.
    out["default"] = number_or_null(row.default_value);
    out["current"] = number_or_null(current);
  } else if (row.type == "bool") {
    out["control"] = "toggle";
    out["values"] = nullptr;
    out["default"] = row.default_value == "true";
    out["current"] = current == "true";
  } else if (row.type == "enum" && row_control(row) == "toggle" && row.choices.size() == 2) {
    // The order of the two choices matters: the second is the on state. With choices A and B, a
    // current value of B gives true and other text gives false. A toggle with another number of
    // choices becomes a dropdown below.
    out["control"] = "toggle";
    out["values"] = nullptr;
    out["default"] = row.default_value == row.choices[1].name;
    out["current"] = current == row.choices[1].name;
  } else {
    // Also takes types that no branch above knows.
    out["control"] = "dropdown";
    out["values"] = choice_options(row.choices);
    out["default"] = row.default_value;
    out["current"] = current;
  }
  return out;
}

// A controls slider in percent of the travel, with one decimal.
json deadzone_row(std::string_view id, std::string_view label, std::string_view help, double fallback, float fraction) {
  json row = base_row(id, label, help, "basic", "controls");
  row["control"] = "slider";
  row["values"] = {{"min", 0}, {"max", 95}, {"step", 1}, {"unit", "%"}};
  row["default"] = fallback;
  // The rounding hides float error: 0.265 is held as about 0.26499999, becomes 265 tenths and is
  // shown as 26.5, the same as the right stick's default.
  row["current"] = percent(fraction);
  return row;
}

void add_trigger_rows(json& rows, std::string_view trigger, const TriggerOptions& options) {
  std::string name(trigger);
  // Just the label is put in capitals, ASCII letters only and whatever the locale: "l2" gives the
  // label "L2 deadzone" but the id "l2_deadzone".
  std::ranges::transform(name, name.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  rows.push_back(deadzone_row(fmt::format("{}_deadzone", trigger), name + " deadzone",
                              "How far the trigger must travel before it counts, in percent of its travel. The "
                              "pressure the game reads starts above this point.",
                              kTriggerDeadzoneDefault, options.deadzone));

  json curve = base_row(fmt::format("{}_curve", trigger), name + " curve",
                        "How the pressure grows with the trigger travel. Linear follows the trigger; quadratic and "
                        "cubic give finer control at light pressure.",
                        "basic", "controls");
  curve["control"] = "dropdown";
  json options_json = json::array();
  for (const auto& c : kTriggerCurves) options_json.push_back({{"value", c.value}, {"label", c.label}});
  curve["values"] = std::move(options_json);
  curve["default"] = "linear";
  curve["current"] = trigger_curve_name(options.curve);
  rows.push_back(std::move(curve));
}

constexpr std::string_view kStickHelp =
    "How far the stick must move from the centre before the game sees it, in percent of its travel. The default is "
    "the XInput standard; lower it for a precise pad, raise it for one that drifts.";

}  // namespace

json settings_rows(const Settings& settings, const AnalogOptions& analog, const std::vector<MonitorInfo>& monitors) {
  json rows = json::array();
  for (const auto& row : launcher_rows()) rows.push_back(launcher_row_json(row, settings, monitors));
  for (const GsRow* row : drop_launcher_owned_rows(gs_table_rows())) rows.push_back(renderer_row_json(*row, settings));
  add_trigger_rows(rows, "l2", analog.l2);
  add_trigger_rows(rows, "r2", analog.r2);
  rows.push_back(
      deadzone_row("lstick_deadzone", "Left stick deadzone", kStickHelp, kLeftStickDeadzoneDefault, analog.left_stick));
  rows.push_back(deadzone_row("rstick_deadzone", "Right stick deadzone", kStickHelp, kRightStickDeadzoneDefault,
                              analog.right_stick));
  // The same limit goes to make_display_plan for the render scale labels, so the page and those
  // labels work with one maximum.
  return {{"max_upscale", kMaxInternalFactor}, {"rows", std::move(rows)}};
}

json launcher_choice_options(const std::vector<LauncherChoice>& choices) {
  json out = json::array();
  // A choice that is not enabled stays in the list, marked as disabled, so the page can still show
  // it.
  for (const auto& c : choices) out.push_back({{"value", c.value}, {"label", c.label}, {"disabled", !c.enabled}});
  return out;
}

json choice_options(const std::vector<GsChoice>& choices) {
  json out = json::array();
  // The name serves as both value and label, and a status other than "ok" disables the choice
  // without hiding it.
  for (const auto& c : choices) out.push_back({{"value", c.name}, {"label", c.name}, {"disabled", c.status != "ok"}});
  return out;
}

json monitor_options(const std::vector<MonitorInfo>& monitors) {
  json out = json::array();
  auto labels = monitor_choices(monitors);
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    // Labels are matched by position, so monitor_choices has to return one for each monitor, in
    // the same order.
    out.push_back({{"value", monitor_value(monitors[i])}, {"label", labels[i]}});
  }
  return out;
}

json resolution_options(const MonitorInfo& monitor) {
  json out = json::array();
  for (const auto& mode : monitor.modes) {
    std::string size = size_text(mode);
    // Both sides must match for the "(desktop)" mark. It goes into the label alone; the value
    // stays the plain size, the form in which the resolution row reports its current choice.
    bool desktop = mode.width == monitor.desktop_width && mode.height == monitor.desktop_height;
    out.push_back({{"value", size}, {"label", desktop ? fmt::format("{} (desktop)", size) : size}});
  }
  return out;
}

}  // namespace velorum::core
