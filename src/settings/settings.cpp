/*
 * Holds the launcher's row table and the rules that decide which text a setting may carry.
 * Launcher values pass through set_launcher_value, which finds the row by id, visits its kind with
 * ValueRule and stores the text the rule returns. A page edit and a value read from the settings
 * file share that path and differ in what follows: one marks the id as chosen, the other falls
 * back to the row's default. Renderer values take a separate path, through check_gs_setting into
 * settings.gs. The row table is built once and only read afterwards, so row pointers stay valid
 * for the whole run.
 */
#include "settings/settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "settings/display_plan.h"

namespace velorum::settings {
namespace {

constexpr std::string_view kFacetRetired = "a Facet 1.1 row (TASK-096): the launcher no longer starts Facet 1.1";
constexpr std::string_view kAspectRetired = "the aspect is always the Resolution's shape (TASK-080 addendum)";
// The size must equal the number of entries. A larger one compiles too, but its spare pairs have
// an empty id, so an empty key would be reported as retired.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kRetired = {{
    {"input_resolution", "the game always runs at 480p (KZ7_FORCE_480P=1)"},
    {"widescreen", "the game's own 16:9 is always on (KZ7_FORCE_WIDESCREEN=1); the Resolution sets the screen shape"},
    {"aspect_ratio", kAspectRetired},
    {"aspect_custom", kAspectRetired},
    {"internal_scale", kFacetRetired},
    {"present_filter", kFacetRetired},
    {"fsr_sharpness", kFacetRetired},
    {"deinterlacing", kFacetRetired},
    {"anti_aliasing", kFacetRetired},
}};

// These are ids of GsRow entries. "vsync" and "renderer" are also launcher row ids, but the two
// sets of values never mix: one lives in Settings::gs, the other in Settings::values.
constexpr std::array<std::string_view, 4> kLauncherOwnedGsRows = {"vsync", "mailbox", "upscale", "renderer"};

// Each entry follows the member order of LauncherRow: kind, id, label, help, default, enabled,
// place. A default is not checked here, so it must pass its own row's rule: "100" fits the render
// scale because 100 - 50 is a multiple of 25. The order of the entries is also the order in which
// the settings file is written.
std::vector<LauncherRow> build_rows() {
  return {
      {ChoicesKind{{{"pcsx2", "GSdx", true}, {"facet20", "Facet 2.0 (coming soon)", false}}}, "renderer", "Renderer",
       "GSdx draws the game on your GPU in its own process; it is the renderer Velorum uses. "
       "Facet 2.0, our own renderer, is in development.",
       "pcsx2", true, RowPlace::Graphics},
      {RangeKind{50, 200, 25}, "render_scale", "Render scale",
       "How sharp the picture is drawn. 100% draws it at least at your resolution (taken from "
       "the Resolution                setting on the Display page); 50% is faster and softer, "
       "200% is sharper and needs a much faster GPU.                The number next to the "
       "slider is the resulting internal resolution.",
       "100", true, RowPlace::Graphics},
      {MonitorKind{}, "monitor", "Monitor",
       "The screen the game opens on. The primary monitor is used until you pick another one.", "primary", true,
       RowPlace::Display},
      {ResolutionKind{}, "resolution", "Resolution",
       "The size of the picture, from the sizes your monitor supports. The shape of the screen "
       "follows it:                at 16:9 the game is unchanged, other shapes widen or "
       "heighten the race view. A size below the                monitor's own is drawn at that "
       "size and stretched to fill the screen.",
       "desktop", true, RowPlace::Display},
      {ToggleKind{}, "fullscreen", "Fullscreen",
       "Start in fullscreen on the chosen monitor (a borderless window that covers it). "
       "Alt+Enter or F11                switches while playing.",
       "on", true, RowPlace::Display},
      {ChoicesKind{{{"on", "On", true}, {"fast", "Fast", true}, {"off", "Off", true}}}, "vsync", "VSync",
       "On keeps motion smooth with no tearing. Fast and Off lower latency and may tear. Modes "
       "the graphics driver lacks are not offered.",
       "on", true, RowPlace::Display},
      {ToggleKind{}, "async_gs", "Asynchronous GS",
       "Sends graphics work to the GPU without waiting. Needed for full speed; turn off only to compare.", "on", true,
       RowPlace::Advanced},
      {ToggleKind{}, "performance_report", "Performance report", "Records frame timing while you play for bug reports.",
       "off", true, RowPlace::Advanced},
      {ChoicesKind{{{"off", "Off", true}, {"100", "Every 100th call", true}, {"1000", "Every 1000th call", true}}},
       "check_vu_code", "Check compiled VU code",
       "Compares compiled vector-unit code with the reference while playing. Slower.", "off", true, RowPlace::Advanced},
  };
}

// An unsigned 32-bit decimal: one optional "+", then digits only.
std::optional<std::uint32_t> parse_range_number(std::string_view text) {
  // std::from_chars takes no leading plus sign, so one is cut off first; "++5" still fails at the
  // digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  // The empty test is needed for a lone "+", since all_of answers true for an empty range.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t n = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), n);
  // Digits alone may still be too large: 4294967296 does not fit 32 bits and is refused instead of
  // wrapping.
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

// Visitor with one overload for each alternative of LauncherKind; a new kind without an overload
// here does not compile. It returns the text to store, which can differ from the text given, or
// nothing when the value is refused.
struct ValueRule {
  std::string_view value;
  std::optional<std::string> operator()(const ChoicesKind& kind) const {
    for (const auto& choice : kind.choices) {
      // A disabled choice is refused even though it is in the list: "facet20" fails, "pcsx2"
      // passes.
      if (choice.enabled && choice.value == value) return choice.value;
    }
    return std::nullopt;
  }
  std::optional<std::string> operator()(const ToggleKind&) const {
    if (value == "on" || value == "off") return std::string(value);
    return std::nullopt;
  }
  std::optional<std::string> operator()(const RangeKind& range) const {
    auto n = parse_range_number(value);
    // Steps count from min, not from zero. With 50 to 200 in steps of 25, 125 passes (75 % 25 is
    // 0) and 110 fails (60 % 25 is 10). The min test has to come before the unsigned subtraction,
    // which would wrap for 40, and std::max keeps a step of 0 from dividing by zero.
    if (!n || *n < range.min || *n > range.max || (*n - range.min) % std::max(range.step, 1u) != 0) {
      return std::nullopt;
    }
    // Written anew from the number, so "+100" and "0100" are both stored as "100".
    return fmt::format("{}", *n);
  }
  std::optional<std::string> operator()(const MonitorKind&) const {
    // The text is kept as given, unlike a resolution, which is rewritten from its parsed size.
    if (value == "primary" || parse_monitor_value(value)) return std::string(value);
    return std::nullopt;
  }
  std::optional<std::string> operator()(const ResolutionKind&) const {
    if (value == "desktop") return std::string(value);
    if (auto size = parse_size(value)) return size_text(*size);
    return std::nullopt;
  }
};

}  // namespace

const std::vector<LauncherRow>& launcher_rows() {
  // A local static is built on first use, once, even with several threads. Settings needs the rows
  // for its default values, so this also works for a Settings object created during static
  // initialisation.
  static const std::vector<LauncherRow> rows = build_rows();
  return rows;
}

// Returns a pointer into the shared table, which the caller must not free, or null for an unknown
// id.
const LauncherRow* launcher_row(std::string_view id) {
  const auto& rows = launcher_rows();
  auto it = std::ranges::find(rows, id, &LauncherRow::id);
  return it != rows.end() ? &*it : nullptr;
}

std::string SettingError::text() const {
  if (kind == Kind::UnknownSetting) return fmt::format("unknown setting '{}'", id);
  return fmt::format("value '{}' is not allowed for '{}'", value, id);
}

// Gives a new Settings an entry for every row, so loading a file only has to overwrite what the
// file names.
std::map<std::string, std::string> default_launcher_values() {
  std::map<std::string, std::string> values;
  for (const auto& row : launcher_rows()) values.emplace(row.id, row.default_value);
  return values;
}

std::string setting_value(const Settings& settings, std::string_view id) {
  if (auto it = settings.values.find(std::string(id)); it != settings.values.end()) return it->second;
  if (const LauncherRow* row = launcher_row(id)) return row->default_value;
  return "off";
}

bool setting_is_on(const Settings& settings, std::string_view id) {
  if (!settings.values.contains(std::string(id)) && !launcher_row(id)) return false;
  return setting_value(settings, id) == "on";
}

// Only judges the value and changes no settings. The error carries the row's id and the refused
// text for the message.
std::expected<std::string, SettingError> check_launcher_value(const LauncherRow& row, std::string_view value) {
  if (auto accepted = std::visit(ValueRule{value}, row.kind)) return *accepted;
  return std::unexpected(SettingError{SettingError::Kind::NotAllowed, row.id, std::string(value)});
}

// On either error the settings are left exactly as they were, which lets callers report the
// failure without undoing anything.
std::expected<void, SettingError> set_launcher_value(Settings& settings, std::string_view id, std::string_view value) {
  const LauncherRow* row = launcher_row(id);
  if (!row) return std::unexpected(SettingError{SettingError::Kind::UnknownSetting, std::string(id), {}});
  auto accepted = check_launcher_value(*row, value);
  if (!accepted) return std::unexpected(accepted.error());
  settings.values[row->id] = std::move(*accepted);
  return {};
}

std::expected<void, SettingError> set_launcher_setting(Settings& settings, std::string_view id,
                                                       std::string_view value) {
  auto stored = set_launcher_value(settings, id, value);
  // Marked only after the value was accepted, so a refused edit leaves no trace. Picking the value
  // already stored still counts as a choice.
  if (stored) settings.choices.emplace(id);
  return stored;
}

std::optional<std::string> load_launcher_value(Settings& settings, std::string_view id, std::string_view value) {
  auto stored = set_launcher_value(settings, id, value);
  if (stored) return std::nullopt;
  // Resets the row instead of keeping an earlier value, so the note's "using the default" holds
  // for a known row. An unknown id stores nothing.
  if (const LauncherRow* row = launcher_row(id)) settings.values[row->id] = row->default_value;
  return stored.error().text() + "; using the default";
}

// The view points at constant text and never expires.
std::optional<std::string_view> retired_setting_reason(std::string_view id) {
  auto it = std::ranges::find(kRetired, id, &std::pair<std::string_view, std::string_view>::first);
  if (it == kRetired.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> set_gs_setting(Settings& settings, std::string_view id, std::string_view value) {
  // Refused before the table is asked, so the answer explains who sets the value, whatever value
  // was given.
  if (id == "upscale") {
    return std::unexpected(fmt::format("{} is set by the launcher: {}", id,
                                       "the internal resolution follows the Resolution and the Render scale"));
  }
  auto checked = check_gs_setting(id, value);
  if (!checked) return std::unexpected(checked.error());
  // Stores the text the check returned, not the caller's, and replaces an earlier value for the
  // id.
  settings.gs[std::string(id)] = std::move(*checked);
  return {};
}

void clear_gs_settings(Settings& settings) { settings.gs.clear(); }

std::string gs_setting_value(const Settings& settings, std::string_view id) {
  if (auto it = settings.gs.find(std::string(id)); it != settings.gs.end()) return it->second;
  if (const GsRow* row = gs_table().find(id)) return row->default_value;
  return {};
}

// Keeps the order and the same row pointers; no row is copied.
std::vector<const GsRow*> drop_launcher_owned_rows(const std::vector<const GsRow*>& rows) {
  std::vector<const GsRow*> kept;
  for (const GsRow* row : rows) {
    if (std::ranges::find(kLauncherOwnedGsRows, row->id) == kLauncherOwnedGsRows.end()) kept.push_back(row);
  }
  return kept;
}

}  // namespace velorum::settings
