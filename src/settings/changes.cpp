/*
 * Turns a page value into text and applies it to a by-value copy of the settings, which is
 * returned on success. A refusal drops the copy, so the caller's settings stay as they were.
 * Launcher rows and renderer rows share the same text conversion and then go through their own
 * setter, whose refusal is passed on as text. A launcher change can write a second setting,
 * because monitor and resolution have to agree with one another.
 */
#include "settings/changes.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"

namespace velorum::settings {

std::optional<std::string> setting_value_text(const PageValue& value, bool toggle) {
  struct Text {
    bool toggle;
    std::optional<std::string> operator()(std::monostate) const { return std::nullopt; }
    std::optional<std::string> operator()(bool on) const {
      return std::string(on ? (toggle ? "on" : "true") : (toggle ? "off" : "false"));
    }
    std::optional<std::string> operator()(std::int64_t n) const { return fmt::format("{}", n); }
    std::optional<std::string> operator()(std::uint64_t n) const { return fmt::format("{}", n); }
    std::optional<std::string> operator()(double x) const { return core::plain_number_text(x); }
    std::optional<std::string> operator()(const std::string& text) const { return text; }
  };
  return std::visit(Text{toggle}, value);
}

std::optional<std::string> parse_row_value(const GsRow& row, const PageValue& value) {
  // The toggle picks a choice by its place in the table: index 0 is off and index 1 is on, so
  // swapping the two choices in the table would invert the toggle.
  if (row.type == "enum" && row_control(row) == "toggle" && row.choices.size() == 2) {
    const auto* on = std::get_if<bool>(&value);
    if (!on) return std::nullopt;
    return row.choices[*on ? 1 : 0].name;
  }
  return setting_value_text(value, false);
}

std::expected<Settings, std::string> change_launcher_row(Settings settings, const LauncherRow& row,
                                                         const PageValue& value,
                                                         const std::vector<MonitorInfo>& monitors) {
  const auto text = setting_value_text(value, std::holds_alternative<ToggleKind>(row.kind));
  if (!text) return std::unexpected(fmt::format("'{}' needs a plain value", row.id));
  if (auto set = set_launcher_setting(settings, row.id, *text); !set) return std::unexpected(set.error().text());
  // Starts as success, so rows without a follow-up pass the check below.
  std::expected<void, SettingError> follow_up;
  if (row.id == "monitor") follow_up = set_launcher_value(settings, "resolution", "desktop");
  if (row.id == "resolution") {
    // On a 1920x1080 desktop, "1920x1080" is stored as "desktop", while "1280x720" stays and the
    // monitor setting becomes its device name plus "@1920x1080". With an empty monitor list the
    // size stays as stored above.
    if (const auto* monitor = find_monitor(monitors, setting_value(settings, "monitor"))) {
      const auto size = parse_size(*text);
      const bool desktop =
          *text == "desktop" || (size && *size == DisplayMode{monitor->desktop_width, monitor->desktop_height});
      follow_up = desktop ? set_launcher_value(settings, "resolution", "desktop")
                          : set_launcher_value(settings, "monitor", monitor_value(*monitor));
    }
  }
  if (!follow_up) return std::unexpected(follow_up.error().text());
  return settings;
}

std::expected<Settings, std::string> change_renderer_row(Settings settings, std::string_view id,
                                                         const PageValue& value) {
  const auto rows = drop_launcher_owned_rows(gs_table_rows());
  // An id outside the offered rows is reported as unknown, even if the full table holds it.
  const auto it = std::ranges::find_if(rows, [&](const GsRow* row) { return row->id == id; });
  if (it == rows.end()) return std::unexpected(fmt::format("unknown setting '{}'", id));
  const auto text = parse_row_value(**it, value);
  if (!text) return std::unexpected(fmt::format("'{}' needs a plain value", id));
  if (auto set = set_gs_setting(settings, id, *text); !set) return std::unexpected(set.error());
  return settings;
}

Settings renderer_defaults(Settings settings) {
  clear_gs_settings(settings);
  return settings;
}

}  // namespace velorum::settings
