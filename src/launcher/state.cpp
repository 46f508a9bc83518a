/*
 * Builds the state the launcher starts with: it makes sure the data folder exists, reads the
 * settings and the controls, and stores both folder sets in the result. A data folder that cannot
 * be created is the one failure returned here; notes from reading the settings just go to the log.
 */
#include "launcher/state.h"

#include <fmt/format.h>

#include "controls/controls_file.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "launcher/pending_steps.h"
#include "platform/process_info.h"

namespace velorum::launcher {

namespace fs = std::filesystem;

// Falls back to the working directory when the program's path is unknown or has no parent part.
fs::path launcher_folder() {
  const auto program = platform::current_program_path();
  return program && program->has_parent_path() ? program->parent_path() : fs::path(".");
}

std::expected<AppState, std::string> load_app_state(const core::DataDirs& data_dirs, const core::UserDirs& user_dirs,
                                                    const std::optional<fs::path>&) {
  log_not_built(data_dirs, "pinned disc identity");
  const fs::path launcher = launcher_folder();
  if (auto created = core::ensure_folder(data_dirs.root); !created) {
    return std::unexpected(fmt::format("data folder: {}", created.error()));
  }
  AppState state;
  auto loaded = core::load_settings(core::settings_file_path(user_dirs));
  for (const auto& note : loaded.notes) core::append_log_line(data_dirs, fmt::format("settings: {}", note));
  state.settings = std::move(loaded.settings);
  // Set paths are resolved against the launcher's folder, not the working directory; an unset one
  // stays unset.
  for (auto* path : {&state.settings.disc_path, &state.settings.game_dir}) {
    if (*path) *path = core::resolve_against(**path, launcher);
  }
  state.controls = controls::load_controls_at_startup(core::controls_file_path(user_dirs), data_dirs);
  log_not_built(data_dirs, "save library");
  state.user_dirs = user_dirs;
  state.data_dirs = data_dirs;
  return state;
}

}  // namespace velorum::launcher
