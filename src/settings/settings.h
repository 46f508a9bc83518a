#pragma once
// The launcher's own settings (the nine launcher rows and the rules by which
// each accepts a value), the renderer values the player has set, and the
// `Settings` record the settings file stores. Nothing here touches a file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/version.h"
#include "settings/gs_table.h"

namespace velorum::settings {

struct LauncherChoice {
  std::string value;
  std::string label;
  bool enabled = true;  // a choice that is not enabled is shown greyed and never accepted
};

struct ChoicesKind {
  std::vector<LauncherChoice> choices;
};
struct ToggleKind {};
struct RangeKind {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  std::uint32_t step = 1;
};
struct MonitorKind {};
struct ResolutionKind {};
using LauncherKind = std::variant<ChoicesKind, ToggleKind, RangeKind, MonitorKind, ResolutionKind>;

// Where the page puts a row: Graphics and Display on page "basic" in their
// groups, Advanced on page "advanced" without a group.
enum class RowPlace { Graphics, Display, Advanced };

struct LauncherRow {
  LauncherKind kind;
  std::string id;
  std::string label;
  std::string help;
  std::string default_value;
  bool enabled = true;
  RowPlace place = RowPlace::Advanced;
};

// The nine rows in the order the page and the settings file use.
const std::vector<LauncherRow>& launcher_rows();
const LauncherRow* launcher_row(std::string_view id);

struct SettingError {
  enum class Kind { UnknownSetting, NotAllowed };
  Kind kind = Kind::UnknownSetting;
  std::string id;
  std::string value;  // the refused value (NotAllowed only)
  std::string text() const;
  bool operator==(const SettingError&) const = default;
};

std::map<std::string, std::string> default_launcher_values();

struct Settings {
  std::map<std::string, std::string> values = default_launcher_values();  // launcher row id -> value
  std::set<std::string> choices;                                          // ids the player set from the page
  std::map<std::string, std::string> gs;                                  // renderer values the player set
  std::optional<core::Version> skip_launcher;
  std::optional<core::Version> skip_renderer;
  std::optional<std::filesystem::path> disc_path;
  std::optional<std::filesystem::path> game_dir;
  bool operator==(const Settings&) const = default;
};

// The stored value, else the row's default, else "off" for an id that is no row.
std::string setting_value(const Settings& settings, std::string_view id);
// True only for the exact text "on".
bool setting_is_on(const Settings& settings, std::string_view id);

std::expected<std::string, SettingError> check_launcher_value(const LauncherRow& row, std::string_view value);
std::expected<void, SettingError> set_launcher_value(Settings& settings, std::string_view id, std::string_view value);
// A change from the page: also records the id as chosen by the player.
std::expected<void, SettingError> set_launcher_setting(Settings& settings, std::string_view id, std::string_view value);
// A value read from the settings file; a refused one is replaced by the
// row's default and answered as a note.
std::optional<std::string> load_launcher_value(Settings& settings, std::string_view id, std::string_view value);
std::optional<std::string_view> retired_setting_reason(std::string_view id);

std::expected<void, std::string> set_gs_setting(Settings& settings, std::string_view id, std::string_view value);
void clear_gs_settings(Settings& settings);
// The stored renderer value, else the table default, else the empty text.
std::string gs_setting_value(const Settings& settings, std::string_view id);
// Removes the renderer rows the launcher rows own (vsync, mailbox, upscale, renderer).
std::vector<const GsRow*> drop_launcher_owned_rows(const std::vector<const GsRow*>& rows);

}  // namespace velorum::settings
