#pragma once
// Steps of neighbouring subsystems that this build does not have yet. Each is
// called where the finished launcher calls it, and says in the log that it
// did nothing; none of them pretends to have done its work.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folders.h"
#include "core/version.h"
#include "launcher/command_glue.h"

namespace velorum::launcher {

class SharedAppState;

void log_not_built(const core::DataDirs& data_dirs, std::string_view step);

// Gamepad service.
void start_pad_service(const App& app, const core::DataDirs& data_dirs);
void set_pads_active(const App& app, bool active);

// First start-up thread: large-data move, textures, and the update check
// that ends the start-up update work.
void relocate_game_files(const std::shared_ptr<SharedAppState>& shared);
void flatten_textures_at_start(const std::shared_ptr<SharedAppState>& shared);
void check_updates_at_launch(const App& app, const core::DataDirs& data_dirs,
                             const std::optional<core::Version>& skip_launcher,
                             const std::optional<core::Version>& skip_renderer);

// Second start-up thread.
std::vector<std::string> remove_old_user_install(const std::filesystem::path& launcher_folder);

// The error answer of a command whose body is not in this build.
std::string command_not_built_text(std::string_view command);

}  // namespace velorum::launcher
