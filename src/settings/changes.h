#pragma once
// The rules by which a change from the settings page becomes new settings: a
// page value read as a row's text, a launcher row with the follow-ups of the
// monitor and resolution rows, a renderer row, and the renderer reset. Each
// takes the settings and answers the changed copy or the refusal the page
// shows; nothing here touches a file.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/display_plan.h"
#include "settings/gs_table.h"
#include "settings/settings.h"

namespace velorum::settings {

// A value as the page sends it; none stands for anything that is not a plain
// value (null, a list, an object).
using PageValue = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string>;

// Bools as on/off (toggle) or true/false, numbers in their shortest form,
// strings as they are; none for a value that is not plain.
std::optional<std::string> setting_value_text(const PageValue& value, bool toggle);
// A two-choice renderer row drawn as a toggle takes only on or off.
std::optional<std::string> parse_row_value(const GsRow& row, const PageValue& value);

// A choice of monitor sets the resolution back to the desktop; a resolution
// is checked against the monitor in force, so that its desktop size is stored
// as "desktop" and any other size pins that monitor.
std::expected<Settings, std::string> change_launcher_row(Settings settings, const LauncherRow& row,
                                                         const PageValue& value,
                                                         const std::vector<MonitorInfo>& monitors);
// Only the renderer rows the page offers (not those the launcher rows own).
std::expected<Settings, std::string> change_renderer_row(Settings settings, std::string_view id,
                                                         const PageValue& value);
// Every renderer value back to the table's default; the launcher rows stay.
Settings renderer_defaults(Settings settings);

}  // namespace velorum::settings
