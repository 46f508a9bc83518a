/*
 * Maps each command name the page can call to its handler, argument descriptors and the way it
 * runs. The table is built and sorted on first use and then stays unchanged, so the pointers and
 * spans handed out remain usable while the program runs. A call enters through `invoke_handler`,
 * which looks its name up by length and then by text, and hands the call to the entry's glue
 * directly or through `run_long`. The same table yields the command list the page is checked
 * against, so a new row shows up in both.
 */
#include "launcher/commands.h"

#include <algorithm>
#include <vector>

#include "launcher/about.h"
#include "launcher/achievements_commands.h"
#include "launcher/app_state.h"
#include "launcher/controls_commands.h"
#include "launcher/game_commands.h"
#include "launcher/lifecycle.h"
#include "launcher/saves_commands.h"
#include "launcher/settings_commands.h"
#include "launcher/setup_commands.h"
#include "launcher/updates_commands.h"
#include "launcher/webview_guard.h"

namespace velorum::launcher {

namespace {

using Shared = StateArg<SharedAppState>;
constexpr Shared kShared{"shared"};
constexpr AppArg kApp{};

// Rows are grouped by subject for the reader; their order here has no effect, as the sort below
// settles it. The descriptors of a row stand in the order of the handler's parameters:
// `assign_binding` takes control, source, swap and the shared state, and its row lists them so.
std::vector<CommandEntry> make_table() {
  std::vector<CommandEntry> table{
      // Disc setup.
      {"app_state", Kind::Plain, command(app_state, kShared)},
      {"setup_choose_disc", Kind::Long, command(setup_choose_disc, kApp, kShared)},
      {"setup_start", Kind::Plain, command(setup_start, kApp, kShared)},
      {"setup_cancel", Kind::Plain, command(setup_cancel, kShared)},
      // Game launch.
      {"play", Kind::Plain, command(play, kApp, kShared)},
      {"stop_game", Kind::Plain, command(stop_game, kShared)},
      {"confirm_close", Kind::Plain, command(confirm_close, kApp)},
      // Settings.
      {"get_settings_table", Kind::Plain, command(get_settings_table, kShared)},
      {"set_setting", Kind::Plain, command(set_setting, kApp, Text{"id"}, AnyValue{"value"}, kShared)},
      {"reset_gs_settings_to_defaults", Kind::Plain, command(reset_gs_settings_to_defaults, kShared)},
      // Shell.
      {"ui_ready", Kind::Plain, command(ui_ready, kApp)},
      {"about_info", Kind::Plain, command(about_info, kShared)},
      {"open_player_folder", Kind::Plain, command(open_player_folder, kShared)},
      {"open_log_folder", Kind::Plain, command(open_log_folder, kShared)},
      {"open_saves_folder", Kind::Plain, command(open_saves_folder, kShared)},
      {"open_replays_folder", Kind::Plain, command(open_replays_folder, kShared)},
      {"open_textures_folder", Kind::Plain, command(open_textures_folder, kShared)},
      {"open_game_files_folder", Kind::Plain, command(open_game_files_folder, kShared)},
      // Controls and gamepad.
      {"get_controls", Kind::Plain, command(get_controls, kShared)},
      {"assign_binding", Kind::Plain, command(assign_binding, Text{"control"}, Text{"source"}, Flag{"swap"}, kShared)},
      {"reset_binding", Kind::Plain, command(reset_binding, Text{"control"}, kShared)},
      {"reset_all_bindings", Kind::Plain, command(reset_all_bindings, kShared)},
      {"capture_binding", Kind::Long, command(capture_binding, Text{"control"}, OptionalPads{})},
      {"cancel_capture", Kind::Plain, command(cancel_capture, OptionalPads{})},
      {"pad_status", Kind::Plain, command(pad_status, StateArg<controls::PadService>{"pads"})},
      // Saves and replays.
      {"saves_list", Kind::Plain, command(saves_list, kShared)},
      {"saves_import", Kind::Long, command(saves_import, kApp, kShared)},
      {"saves_activate", Kind::Plain, command(saves_activate, Text{"id"}, kShared)},
      {"saves_delete", Kind::Plain, command(saves_delete, Text{"id"}, kShared)},
      {"replays_list", Kind::Plain, command(replays_list, kShared)},
      {"replays_import", Kind::Long, command(replays_import, kApp, kShared)},
      {"replays_delete", Kind::Plain, command(replays_delete, Text{"id"}, kShared)},
      // Updates.
      {"check_updates", Kind::Long, command(check_updates, kShared)},
      {"apply_update", Kind::Long, command(apply_update, kApp, Text{"stream"}, kShared)},
      {"skip_update", Kind::Plain, command(skip_update, Text{"stream"}, Text{"version"}, kShared)},
      // Achievements.
      {"ra_login", Kind::Long, command(ra_login_command, Text{"username"}, SecretText{"password"}, kShared)},
      {"ra_status", Kind::Long, command(ra_status_command, kShared)},
      {"ra_set_options", Kind::Plain,
       command(ra_set_options_command, Flag{"enabled"}, Flag{"hardcore"}, Flag{"encore"}, kShared)},
      {"ra_logout", Kind::Plain, command(ra_logout_command, kShared)},
  };
  // `find_command` searches by length, so entries of equal length must end up side by side. The
  // name breaks ties, which puts the four names of nine characters in the order app_state,
  // ra_logout, ra_status, stop_game.
  std::sort(table.begin(), table.end(), [](const CommandEntry& a, const CommandEntry& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return table;
}

// These bounds must follow the table: a command shorter than 4 or longer than 29 characters would
// be listed for the page, yet `find_command` would turn it away until they are widened.
constexpr std::size_t kShortestName = 4;  // play
constexpr std::size_t kLongestName = 29;  // reset_gs_settings_to_defaults

}  // namespace

std::span<const CommandEntry> command_table() {
  // The language makes this first-use construction happen once even if several threads arrive
  // together.
  static const std::vector<CommandEntry> table = make_table();
  return table;
}

// Returns a pointer into the static table, which the caller doesn't own, or null when no name
// matches.
const CommandEntry* find_command(std::string_view name) {
  // An empty name ends here too, before the table is touched.
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  const auto table = command_table();
  // Binary search for the first entry at least as long as `name`. It relies on the table's sort by
  // length.
  const auto first = std::partition_point(table.begin(), table.end(),
                                          [&](const CommandEntry& e) { return e.name.size() < name.size(); });
  // From `first` on no entry is shorter, so the equal lengths come first and a second binary
  // search finds their end. For "stop_game" the range holds four entries; for a length no command
  // has it is empty, and the lookup gives null.
  const auto last =
      std::partition_point(first, table.end(), [&](const CommandEntry& e) { return e.name.size() == name.size(); });
  const auto found = std::find_if(first, last, [&](const CommandEntry& entry) { return entry.name == name; });
  return found == last ? nullptr : &*found;
}

nlohmann::ordered_json page_command_list() {
  // Sorts pointers, because the shared table must keep its order by length for the lookup.
  std::vector<const CommandEntry*> entries;
  for (const auto& entry : command_table()) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  // An `ordered_json` object keeps the order of insertion, so the name order of `entries` carries
  // over to the list.
  nlohmann::ordered_json list = nlohmann::ordered_json::object();
  for (const auto* entry : entries) {
    // Starting from an empty object makes a command without page arguments appear as {} and not as
    // null.
    nlohmann::ordered_json arguments = nlohmann::ordered_json::object();
    for (const auto& argument : entry->glue.arguments) arguments[argument.key] = argument.json_type;
    list[entry->name] = std::move(arguments);
  }
  return list;
}

// True means the call was handed over, not that the command succeeded. On false nothing here has
// answered the call, so that is left to the caller.
bool invoke_handler(Invocation& call) {
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  if (entry->kind == Kind::Long) {
    run_long(call, entry->glue);
  } else {
    // A plain command runs on the calling thread, before this function returns, so a slow handler
    // would hold that thread up.
    entry->glue(call);
  }
  return true;
}

}  // namespace velorum::launcher
