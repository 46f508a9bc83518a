/*
 * Builds the launcher's state at start-up, writes its settings back and tells whether a game runs.
 * Loading passes the disc and game folder paths through resolve_against with the launcher's
 * folder, and saving passes the same two through path_under_text with that folder, so a new path
 * setting of this kind belongs in both loops.
 */
#include "launcher/app_state.h"

#include <fmt/format.h>

#include "controls/controls_file.h"
#include "core/log.h"
#include "core/paths.h"
#include "disc/prepare.h"
#include "game/session.h"
#include "platform/process_info.h"
#include "saves/session_card.h"
#include "saves/startup.h"
#include "settings/settings_file.h"

namespace velorum::launcher {

namespace fs = std::filesystem;

std::expected<AppState, std::string> load_app_state(const core::DataDirs& data_dirs, const core::UserDirs& user_dirs,
                                                    const std::optional<fs::path>& local_root) {
  // Checked first, so a failure here ends the start before any folder is created or moved.
  auto identity = disc::load_pinned_identity();
  if (!identity) return std::unexpected(identity.error());
  const fs::path launcher = launcher_folder();
  if (auto created = core::ensure_folder(data_dirs.root); !created) {
    return std::unexpected(fmt::format("data folder: {}", created.error()));
  }
  // A start killed in the middle of a prepared-folder swap leaves the only good
  // copy moved aside: put it back before anything reads or cleans the setup.
  // What killed runs left is swept later, by the launch tasks.
  if (auto restored = disc::restore_prepared_folder(core::setup_prepared_folder(data_dirs))) {
    core::append_log_line(data_dirs, *restored);
  }
  AppState state;
  state.setup.identity = std::move(*identity);
  auto loaded = settings::load_settings(core::settings_file_path(user_dirs));
  for (const auto& note : loaded.notes) core::append_log_line(data_dirs, fmt::format("settings: {}", note));
  state.settings = std::move(loaded.settings);
  for (auto* path : {&state.settings.disc_path, &state.settings.game_dir}) {
    if (*path) *path = core::resolve_against(**path, launcher);
  }
  state.controls = controls::load_controls_at_startup(core::controls_file_path(user_dirs), data_dirs);
  auto library = saves::open_save_library(data_dirs, user_dirs, local_root);
  if (!library) return std::unexpected(library.error());
  for (const auto& line : library->lines) core::append_log_line(data_dirs, line);
  // The state takes the player folders that open_save_library answered with, not the parameter, so
  // save_settings later writes to the folders named here.
  state.user_dirs = std::move(library->user_dirs);
  state.data_dirs = data_dirs;
  state.saves.library = library->library;
  state.saves.saves_status = library->notice.value_or("");
  saves::restore_card_records(state.saves, core::memory_card_path(data_dirs));
  return state;
}

// A set child answers at once, without trying the lock file. When a game ends, watch_game frees
// the session lock before it resets child, so this can still answer true for a moment after the
// lock is free.
bool game_runs(SharedAppState& shared) {
  core::DataDirs dirs;
  {
    // The inner block ends the state's lock before session_lock_held touches the file; the folders
    // are copied out for that reason.
    auto state = shared.lock();
    if (state->game.child) return true;
    dirs = state->data_dirs;
  }
  return game::session_lock_held(dirs);
}

std::expected<void, std::string> save_settings(const AppState& state) {
  // Only the copy gets the rewritten paths; the running launcher goes on with those it has,
  // whether or not the write succeeds.
  settings::Settings copy = state.settings;
  const auto launcher = launcher_folder();
  for (auto* path : {&copy.disc_path, &copy.game_dir}) {
    if (*path) *path = core::path_under_text(**path, launcher);
  }
  if (auto saved = settings::save_settings_file(core::settings_file_path(state.user_dirs), copy); !saved) {
    core::append_log_line(state.data_dirs, fmt::format("settings not saved: {}", saved.error().text()));
    return std::unexpected(fmt::format("The settings could not be saved: {}", saved.error().text()));
  }
  return {};
}

}  // namespace velorum::launcher
