#pragma once
// Every remover of files asks here first; the answer depends only on the
// paths, never on the disk.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velorum::core {

std::vector<std::string> guard_components(const std::filesystem::path& path);

// Registers a player folder for the rest of the process.
void protect_player_folder(const std::filesystem::path& folder);

// A refusal text, or none when the target may go.
std::optional<std::string> check_player_folder(const std::filesystem::path& target);
std::optional<std::string> check_delete_allowed(const std::filesystem::path& root, const std::filesystem::path& target);

}  // namespace velorum::core
