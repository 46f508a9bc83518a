#pragma once
// The start-up's first work on the player's disk, on the UI thread before any
// window: the folder layout, the one-time move of 1.2.0 player data, and from
// its outcome the user folders of this run, the log lines and a notice.
// The whole flow: docs/architecture.md, "Start-up" and "Data moves at start-up".
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/folders.h"
#include "relocation/user_data.h"

namespace velorum::relocation {

struct StartupLayout {
  core::DataLayout layout;
  std::vector<std::string> log_lines;  // the layout's notes, "folders: ...", then the move's lines
  core::UserDirs user_dirs;
  std::optional<std::string> notice;
  bool problem = false;  // meaningful only with a notice
};

// What the start-up asks of the machine, handed in so that the steps can run
// on prepared folders.
struct StartupProbes {
  std::optional<fs::path> documents;                              // the Documents known folder
  std::function<std::optional<std::string>()> install_dir;        // "InstallDir" of the installer
  std::function<std::optional<std::string>()> previous_data_dir;  // "PreviousDataDir"
  core::WriteTest can_write;
  std::function<bool()> game_running;
  std::function<std::string()> stamp;
  RelocationOps ops;
};

// The machine's own answers: known folders, registry, running programs, clock.
StartupProbes system_probes();

std::expected<StartupLayout, std::string> prepare_data_layout(const fs::path& launcher_folder);
std::expected<StartupLayout, std::string> prepare_data_layout(const fs::path& launcher_folder,
                                                              const StartupProbes& probes);

// True when the installer's "InstallDir" names this launcher folder: both
// trimmed, without trailing slashes, ASCII letters lower-cased.
bool install_dir_names(std::string_view install_dir, const fs::path& launcher_folder);

std::vector<std::string> user_data_log_lines(const RelocationOutcome& outcome, const core::UserDirs& dirs);
std::optional<std::string> user_data_notice(const RelocationOutcome& outcome, const core::UserDirs& dirs);
std::string debug_relocation_outcome(const RelocationOutcome& outcome);

}  // namespace velorum::relocation
