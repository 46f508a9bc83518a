#pragma once
// The data relocation's start-up steps on the shared state: the game-data
// move and the textures flatten of the launch-tasks thread, and the old
// per-user install clean-up of its own thread.
// The whole flow: docs/architecture.md, "Data moves at start-up".
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/folders.h"

namespace velorum::launcher {

class SharedAppState;

void relocate_game_files(const std::shared_ptr<SharedAppState>& shared,
                         const std::optional<std::filesystem::path>& local_root,
                         const std::optional<std::filesystem::path>& documents_folder,
                         const std::optional<std::filesystem::path>& previous_data_dir);

void flatten_textures_at_start(const std::shared_ptr<SharedAppState>& shared);

// The folders that the old install removal must leave alone: the data roots
// and the user folders of this run.
std::vector<std::filesystem::path> launcher_folders_in_use(const core::DataDirs& data_dirs,
                                                           const std::vector<core::UserDirs>& user_dirs,
                                                           const core::DataLayout& layout);

}  // namespace velorum::launcher
