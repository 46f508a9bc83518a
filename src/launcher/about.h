#pragma once
// The about information and the commands that open the launcher's folders.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/app_state.h"
#include "launcher/command_names.h"

namespace velorum::launcher {

Outcome<nlohmann::ordered_json> about_info(const std::shared_ptr<SharedAppState>& shared);

Outcome<void> open_player_folder(const std::shared_ptr<SharedAppState>& shared);
Outcome<void> open_log_folder(const std::shared_ptr<SharedAppState>& shared);
Outcome<void> open_saves_folder(const std::shared_ptr<SharedAppState>& shared);
Outcome<void> open_replays_folder(const std::shared_ptr<SharedAppState>& shared);
Outcome<void> open_textures_folder(const std::shared_ptr<SharedAppState>& shared);
Outcome<void> open_game_files_folder(const std::shared_ptr<SharedAppState>& shared);

// Creates the folder when missing and hands it to the desktop's file manager.
std::expected<void, std::string> open_in_explorer(const std::filesystem::path& folder);

}  // namespace velorum::launcher
