#include "launcher/pending_steps.h"

#include <fmt/format.h>

#include "core/log.h"
#include "launcher/state.h"

namespace velorum::launcher {

namespace {

core::DataDirs data_dirs_of(const std::shared_ptr<SharedAppState>& shared) { return shared->lock()->data_dirs; }

}  // namespace

void log_not_built(const core::DataDirs& data_dirs, std::string_view step) {
  core::append_log_line(data_dirs, fmt::format("{}: not part of this build yet", step));
}

void start_pad_service(const App&, const core::DataDirs& data_dirs) { log_not_built(data_dirs, "gamepad service"); }

// Without a gamepad service there is nothing to pause or resume.
void set_pads_active(const App&, bool) {}

void relocate_game_files(const std::shared_ptr<SharedAppState>& shared) {
  log_not_built(data_dirs_of(shared), "game data move");
}

void flatten_textures_at_start(const std::shared_ptr<SharedAppState>& shared) {
  log_not_built(data_dirs_of(shared), "textures flatten");
}

void check_updates_at_launch(const App&, const core::DataDirs& data_dirs, const std::optional<core::Version>&,
                             const std::optional<core::Version>&) {
  log_not_built(data_dirs, "update check");
}

std::vector<std::string> remove_old_user_install(const std::filesystem::path&) {
  return {"old per-user install removal: not part of this build yet"};
}

std::string command_not_built_text(std::string_view command) {
  return fmt::format("{} is not part of this build yet", command);
}

}  // namespace velorum::launcher
