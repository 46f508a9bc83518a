#pragma once
// Where the launcher's folders lie: the data roots, the user folders, and how
// folders are compared.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace velorum::core {

namespace fs = std::filesystem;

struct FolderEnvironment {
  fs::path launcher_dir;
  std::optional<fs::path> data_dir;       // VELORUM_DATA_DIR
  std::optional<fs::path> user_dir;       // VELORUM_USER_DIR
  std::optional<fs::path> local_dir;      // VELORUM_LOCAL_DIR
  std::optional<fs::path> documents_dir;  // VELORUM_DOCUMENTS_DIR
  std::optional<fs::path> appdata;        // APPDATA
  std::optional<fs::path> local_appdata;  // LOCALAPPDATA
  std::optional<fs::path> known_documents;
  std::optional<fs::path> previous_data_dir;
};

enum class UserOriginKind { Standard, Override, Player };

struct UserOrigin {
  UserOriginKind kind = UserOriginKind::Standard;
  std::string note;  // only the player layout carries one
  bool operator==(const UserOrigin&) const = default;
};

struct DataDirs {
  fs::path root;
  std::vector<fs::path> readers;
  std::optional<fs::path> textures;
};

struct DataLayout {
  UserOrigin user_origin;
  DataDirs data;
  fs::path user_root;
  std::vector<std::string> notes;
  std::optional<fs::path> local_root;
  std::optional<fs::path> documents_folder;
  std::optional<fs::path> previous_data_dir;
};

struct UserDirs {
  UserOrigin origin;
  fs::path root;
  fs::path saves;
  fs::path replays;
  fs::path config;
  fs::path controls_file;
  fs::path backups;
};

using WriteTest = std::function<bool(const fs::path&)>;

// Reads the six folder variables (empty counts as unset). Where the OS has no
// APPDATA / LOCALAPPDATA, its own per-user config and data folders stand in.
FolderEnvironment read_folder_environment(const fs::path& launcher_dir, std::optional<fs::path> known_documents);

// Creates the folder and writes, then removes, a small probe file in it.
bool can_write_folder(const fs::path& folder);

std::expected<DataLayout, std::string> resolve_data_layout(const FolderEnvironment& env, const WriteTest& can_write);

void add_reader_root(DataDirs& dirs, const fs::path& folder);

UserDirs user_root_dirs(const DataLayout& layout);
UserDirs player_user_dirs(const fs::path& base, const fs::path& player_folder, std::string note);
UserDirs user_dirs_for_folder(const UserDirs& source, const fs::path& folder, UserOrigin origin);

std::vector<std::string> path_components(const fs::path& path);
bool same_folder(const fs::path& a, const fs::path& b);
bool is_inside_folder(const fs::path& path, const fs::path& base);
// Absolute by the Windows rules, or by the host's own rules.
bool is_absolute_path(const fs::path& path);
fs::path path_under_text(const fs::path& path, const fs::path& base);
fs::path resolve_against(const fs::path& path, const fs::path& base);
// Creates the folder and every missing one above it; Private makes it the owner's alone.
std::expected<void, std::string> ensure_folder(const fs::path& path,
                                               platform::Access access = platform::Access::Shared);

}  // namespace velorum::core
