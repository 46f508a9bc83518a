/*
 * Turns the current settings and the attached monitors into the flat list of rows a settings page
 * draws. settings_rows walks the launcher's rows, then the renderer's, and each row starts from
 * base_row before its control, values, default and current value are filled in by kind. The option
 * builders at the end supply the dropdown lists. Nothing is kept between calls, so a changed
 * setting or monitor shows up only when the table is built again.
 */
#include "settings/settings_rows.h"

#include <charconv>

#include <fmt/format.h>

namespace velorum::settings {
namespace {

// Stands in for the output size when chosen_display_mode finds no mode, so the render scale labels
// can still be worked out.
constexpr DisplayMode kFallbackOutput{1920, 1080};

// The whole text has to be a number: "150" gives 150, while "", "150%" and a value too large for T
// give none. The check on result.ptr is what refuses trailing characters, since from_chars stops
// at the first one it cannot use and still reports success.
template <typename T>
std::optional<T> read_number(std::string_view text) {
  T value{};
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Text that is not a number becomes the empty RowValue instead of 0, so a missing default cannot
// pass for a real one.
RowValue number_or_none(std::string_view text) {
  auto value = read_number<double>(text);
  return value ? RowValue(*value) : RowValue();
}

// Leaves control, values, default and current unset; the caller must fill them. A row without a
// group keeps none, which differs from an empty name.
SettingRow base_row(std::string_view id, std::string_view label, std::string_view help, std::string_view page,
                    std::optional<std::string_view> group) {
  SettingRow row{
      .id = std::string(id), .label = std::string(label), .help = std::string(help), .page = std::string(page)};
  if (group) row.group = std::string(*group);
  return row;
}

// Labels are keyed by the step as decimal text, so a step of 150 is stored under "150" and its
// label begins with "150%". A step for which make_display_plan finds no plan gets no label, so a
// reader of the map must allow for gaps. The output size goes along because the labels hold for
// that size alone.
SliderValues render_scale_values(const RangeKind& range, const Settings& settings,
                                 const std::vector<MonitorInfo>& monitors) {
  auto target =
      chosen_display_mode(monitors, setting_value(settings, "monitor"), setting_value(settings, "resolution"));
  DisplayMode output = target ? DisplayMode{target->width, target->height} : kFallbackOutput;
  std::map<std::string, std::string> labels;
  for (std::uint32_t step : render_scale_steps()) {
    if (auto plan = make_display_plan(output.width, output.height, step, kMaxInternalFactor)) {
      labels[fmt::format("{}", step)] = fmt::format("{}% \u00b7 {}", step, plan_label(*plan));
    }
  }
  return {range.min, range.max, range.step, "%", std::move(labels), size_text(output)};
}

// The place picks page and group together: Graphics and Display rows stay on the basic page under
// a group, Advanced rows move to the other page without one.
SettingRow launcher_setting_row(const LauncherRow& row, const Settings& settings,
                                const std::vector<MonitorInfo>& monitors) {
  std::optional<std::string_view> group;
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
  // Null when no monitor matches; the monitor and resolution rows then offer a single fixed option
  // instead of a list.
  const MonitorInfo* in_force = find_monitor(monitors, setting_value(settings, "monitor"));
  // One overload per kind of launcher row, picked by std::visit, so a kind added to the variant
  // needs its own overload here before this compiles. The members are references into the
  // enclosing call, and the object must not outlive it.
  struct Fill {
    const LauncherRow& row;
    const Settings& settings;
    const std::vector<MonitorInfo>& monitors;
    const MonitorInfo* in_force;
    SettingRow& out;
    void operator()(const ChoicesKind& kind) const {
      out.control = "dropdown";
      out.values = launcher_choice_options(kind.choices);
      out.default_value = row.default_value;
      out.current = setting_value(settings, row.id);
    }
    void operator()(const ToggleKind&) const {
      out.control = "toggle";
      // Launcher toggles are stored as "on", whereas the renderer's use "true"; the two
      // comparisons are not interchangeable.
      out.default_value = row.default_value == "on";
      out.current = setting_is_on(settings, row.id);
    }
    void operator()(const RangeKind& range) const {
      out.control = "slider";
      // Only the render scale carries labels and an output size; the other sliders leave both as
      // none.
      out.values = row.id == "render_scale" ? render_scale_values(range, settings, monitors)
                                            : SliderValues{range.min, range.max, range.step, "%", {}, {}};
      out.default_value = read_number<std::uint32_t>(row.default_value).value_or(range.min);
      // A stored text that is not an unsigned number shows as the range's minimum, so the slider
      // has a position to draw.
      out.current = read_number<std::uint32_t>(setting_value(settings, row.id)).value_or(range.min);
    }
    void operator()(const MonitorKind&) const {
      out.control = "dropdown";
      out.default_value = std::string("primary");
      if (in_force) {
        out.values = monitor_options(monitors);
        // Shows the monitor that was found, not the stored text, so the current value has the same
        // form as the options built by monitor_options.
        out.current = monitor_value(*in_force);
      } else {
        out.values = std::vector<RowOption>{{"primary", "Primary monitor", {}}};
        out.current = std::string("primary");
      }
    }
    void operator()(const ResolutionKind&) const {
      out.control = "dropdown";
      out.default_value = std::string("desktop");
      if (in_force) {
        out.values = resolution_options(*in_force);
        out.current = size_text(chosen_resolution(*in_force, setting_value(settings, "resolution")));
      } else {
        out.values = std::vector<RowOption>{{"desktop", "Desktop resolution", {}}};
        out.current = std::string("desktop");
      }
    }
  };
  SettingRow out = base_row(row.id, row.label, row.help, page, group);
  std::visit(Fill{row, settings, monitors, in_force, out}, row.kind);
  // Set on launcher rows even when false; renderer rows leave it none.
  out.disabled = !row.enabled;
  return out;
}

SettingRow renderer_setting_row(const GsRow& row, const Settings& settings) {
  std::optional<std::string_view> group;
  // A section with any other name leaves the row ungrouped.
  if (row.section == "Display") group = "display";
  if (row.section == "Graphics") group = "graphics";
  SettingRow out = base_row(row.id, row.label, row.help, row_page(row), group);
  std::string current = gs_setting_value(settings, row.id);
  if (row.type == "int" || row.type == "float") {
    out.control = "slider";
    // A bound the table does not give counts as 0.
    out.values = SliderValues{row.min.value_or(0.0), row.max.value_or(0.0), 1, {}, {}, {}};
    out.default_value = number_or_none(row.default_value);
    out.current = number_or_none(current);
  } else if (row.type == "bool") {
    out.control = "toggle";
    out.default_value = row.default_value == "true";
    // An enum drawn as a toggle has its second choice as the on state: with choices A and B, a
    // current value of "B" gives true and anything else false. The size check keeps choices[1] in
    // range, and an enum with another number of choices falls through to the dropdown.
    out.current = current == "true";
  } else if (row.type == "enum" && row_control(row) == "toggle" && row.choices.size() == 2) {
    out.control = "toggle";
    out.default_value = row.default_value == row.choices[1].name;
    out.current = current == row.choices[1].name;
  } else {
    out.control = "dropdown";
    out.values = choice_options(row.choices);
    out.default_value = row.default_value;
    out.current = current;
  }
  return out;
}

}  // namespace

SettingsTable settings_rows(const Settings& settings, const std::vector<MonitorInfo>& monitors) {
  SettingsTable table;
  for (const auto& row : launcher_rows()) table.rows.push_back(launcher_setting_row(row, settings, monitors));
  for (const GsRow* row : drop_launcher_owned_rows(gs_table_rows())) {
    table.rows.push_back(renderer_setting_row(*row, settings));
  }
  return table;
}

std::vector<RowOption> launcher_choice_options(const std::vector<LauncherChoice>& choices) {
  std::vector<RowOption> out;
  out.reserve(choices.size());
  for (const auto& c : choices) out.push_back({c.value, c.label, !c.enabled});
  return out;
}

std::vector<RowOption> choice_options(const std::vector<GsChoice>& choices) {
  std::vector<RowOption> out;
  out.reserve(choices.size());
  // Any status other than "ok" disables the choice but keeps it in the list. The name serves as
  // both value and label.
  for (const auto& c : choices) out.push_back({c.name, c.name, c.status != "ok"});
  return out;
}

std::vector<RowOption> monitor_options(const std::vector<MonitorInfo>& monitors) {
  std::vector<RowOption> out;
  out.reserve(monitors.size());
  auto labels = monitor_choices(monitors);
  // Labels are matched to monitors by position, so monitor_choices has to return one per monitor
  // in the same order.
  for (std::size_t i = 0; i < monitors.size(); ++i) out.push_back({monitor_value(monitors[i]), labels[i], {}});
  return out;
}

std::vector<RowOption> resolution_options(const MonitorInfo& monitor) {
  std::vector<RowOption> out;
  out.reserve(monitor.modes.size());
  for (const auto& mode : monitor.modes) {
    std::string size = size_text(mode);
    // The desktop mark goes into the label alone; the value stays the plain size, the same form
    // launcher_setting_row gives the current value.
    bool desktop = mode.width == monitor.desktop_width && mode.height == monitor.desktop_height;
    out.push_back({size, desktop ? fmt::format("{} (desktop)", size) : size, {}});
  }
  return out;
}

}  // namespace velorum::settings
