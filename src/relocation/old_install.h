#pragma once
// Removes what is left of an old per-user install: its known program files
// and game folder (to the wastebasket), the program folder once empty, its
// start-menu entries and its registry keys. Nothing it reads from the user's
// registry is trusted: a folder is touched only when it holds the launcher
// program and is neither a drive root, the home folder, nor one of the
// launcher's data or user folders.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relocation/file_ops.h"

namespace velorum::relocation {

struct UserRegistry {
  std::function<std::optional<std::string>(std::string_view key, std::string_view name)> read_text;
  std::function<bool(std::string_view key)> key_exists;
  std::function<std::expected<void, std::string>(std::string_view key)> delete_tree;
};

// The platform's per-user registry.
UserRegistry system_user_registry();

struct OldInstallContext {
  fs::path launcher_folder;
  std::optional<std::string> local_appdata;
  std::optional<fs::path> start_menu_programs;
  // The launcher's data and user folders of this run: never a candidate, nor
  // inside one, nor holding one.
  std::vector<fs::path> protected_folders;
  std::optional<fs::path> home;
  // Puts a file or folder into the wastebasket.
  std::function<std::expected<void, std::string>(const fs::path&)> discard;
  std::function<std::string(std::string_view title)> shortcut_name;
};

struct OldInstallReport {
  std::vector<std::string> removed;
  std::vector<std::string> problems;
};

OldInstallReport remove_per_user_install(const UserRegistry& registry, const OldInstallContext& context);
std::vector<std::string> old_install_log_lines(const OldInstallReport& report);

// The start-up step: nothing when VELORUM_DATA_DIR or VELORUM_USER_DIR is set
// (even empty), else the removal with the machine's registry, folders and
// wastebasket; the lines for the log.
std::vector<std::string> remove_old_user_install(const fs::path& launcher_folder,
                                                 const std::vector<fs::path>& protected_folders);

// The path as text with "/" turned into "\", no trailing "\", lower-cased.
std::string normalised_folder_text(const fs::path& path);
// a is b or lies inside it; never for an empty b.
bool same_or_inside(const fs::path& a, const fs::path& b);

}  // namespace velorum::relocation
