#pragma once
// One helper per launcher file or folder; nothing else joins these names.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/digest.h"
#include "core/folders.h"

namespace velorum::core {

// Data area. The search helpers look at the disk on every call: the data root
// first, then the readers in order.
fs::path disc_folder(const DataDirs& dirs);
fs::path prepared_folder(const DataDirs& dirs);
fs::path setup_disc_folder(const DataDirs& dirs);
fs::path setup_prepared_folder(const DataDirs& dirs);
fs::path setup_staging_folder(const DataDirs& dirs);
fs::path setup_lock_path(const DataDirs& dirs);
fs::path renderer_folder(const DataDirs& dirs);
fs::path renderer_install_folder(const DataDirs& dirs);
fs::path memory_card_path(const DataDirs& dirs);
fs::path achievement_cache_folder(const DataDirs& dirs);
fs::path runtime_folder(const DataDirs& dirs);
fs::path logs_folder(const DataDirs& dirs);
fs::path sessions_folder(const DataDirs& dirs);
fs::path session_path(const DataDirs& dirs, std::string_view name);
fs::path textures_folder(const DataDirs& dirs);
void set_textures_folder(DataDirs& dirs, const fs::path& folder);

// root\gs when root\gs\current.txt is a file.
std::optional<fs::path> renderer_folder_at(const fs::path& root);

// One root.
bool has_setup_receipt(const fs::path& root);
bool has_game_folders(const fs::path& root);
fs::path relocation_marker_path(const fs::path& folder);
std::expected<fs::path, std::string> migration_marker_path(const fs::path& folder, const fs::path& source_folder);

// User folders.
fs::path settings_file_path(const UserDirs& dirs);
fs::path achievements_config_path(const UserDirs& dirs);
fs::path library_migration_path(const UserDirs& dirs);
fs::path saves_folder(const UserDirs& dirs);
fs::path replays_folder(const UserDirs& dirs);
fs::path controls_file_path(const UserDirs& dirs);
fs::path backups_folder(const UserDirs& dirs);
fs::path safe_mode_flag_path(const UserDirs& dirs);

// Others.
fs::path game_folder(const fs::path& launcher_dir, const std::optional<fs::path>& settings_game_folder);
fs::path player_folder_in(const fs::path& folder);
std::optional<fs::path> documents_player_folder(const std::optional<fs::path>& folder);
std::optional<fs::path> moved_player_folder(const std::optional<fs::path>& player_folder);
fs::path sibling_path(const fs::path& path, std::string_view name);

}  // namespace velorum::core
