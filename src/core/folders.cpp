/*
 * Works out where data and user files lie, from environment values gathered beforehand and a write
 * test supplied by the caller. The resulting layout names one data root to write to, further roots
 * to read from, and a user root, from which the user folder sets are derived. Folder comparisons
 * use folded path components, so differences in spelling that folding removes do not produce a
 * second reader root.
 */
#include "core/folders.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "core/path_grammar.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/process_info.h"

namespace velorum::core {

// previous_data_dir is not filled in here and stays unset unless the caller sets it.
FolderEnvironment read_folder_environment(const fs::path& launcher_dir, std::optional<fs::path> known_documents) {
  FolderEnvironment env;
  env.launcher_dir = launcher_dir;
  env.data_dir = platform::env_folder("VELORUM_DATA_DIR");
  env.user_dir = platform::env_folder("VELORUM_USER_DIR");
  env.local_dir = platform::env_folder("VELORUM_LOCAL_DIR");
  env.documents_dir = platform::env_folder("VELORUM_DOCUMENTS_DIR");
  env.appdata = platform::env_folder("APPDATA");
  if (!env.appdata) env.appdata = platform::default_roaming_folder();
  env.local_appdata = platform::env_folder("LOCALAPPDATA");
  if (!env.local_appdata) env.local_appdata = platform::default_local_folder();
  env.known_documents = std::move(known_documents);
  return env;
}

bool can_write_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // An error from creation does not matter if the folder is there anyway; the probe then decides.
  if (ec && !fs::is_directory(folder, ec)) return false;
  // The process id keeps two launchers running at once from sharing a probe file.
  const fs::path probe = folder / fmt::format(".write-probe-{}", platform::current_process_id());
  bool written = false;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    out << "probe";
    // Closing flushes the buffer, so a write that fails only then, as on a full disk, still shows
    // in fail().
    out.close();
    written = !out.fail();
  }
  fs::remove(probe, ec);
  return written;
}

// Keeps the reader list free of the root and of repeats, so the root must be set before readers
// are added.
void add_reader_root(DataDirs& dirs, const fs::path& folder) {
  if (same_folder(folder, dirs.root)) return;
  for (const auto& reader : dirs.readers)
    if (same_folder(folder, reader)) return;
  dirs.readers.push_back(folder);
}

std::expected<DataLayout, std::string> resolve_data_layout(const FolderEnvironment& env, const WriteTest& can_write) {
  DataLayout layout;
  // An explicit data folder turns off the per-user defaults below: local, documents and user
  // folders then come only from their own variables or from the data folder itself.
  const bool data_set = env.data_dir.has_value();

  if (env.local_dir)
    layout.local_root = env.local_dir;
  else if (!data_set && env.local_appdata)
    layout.local_root = *env.local_appdata / "Velorum";

  // The variable is taken as given, while the system's documents folder must be absolute and
  // exist.
  if (env.documents_dir) {
    layout.documents_folder = *env.documents_dir / "Trackfire";
  } else if (!data_set && env.known_documents && is_absolute_path(*env.known_documents)) {
    std::error_code ec;
    if (fs::is_directory(*env.known_documents, ec)) layout.documents_folder = *env.known_documents / "Trackfire";
  }

  if (!data_set) layout.previous_data_dir = env.previous_data_dir;

  if (data_set) {
    layout.data.root = *env.data_dir;
    if (layout.local_root) add_reader_root(layout.data, *layout.local_root);
  } else {
    const fs::path candidate = env.launcher_dir / "data";
    // With the launcher in D:/V and a local root of C:/L, success gives root D:/V/data and reader
    // C:/L; failure gives root C:/L, with D:/V/data as a reader if it exists.
    if (can_write(candidate)) {
      layout.data.root = candidate;
      if (layout.local_root) add_reader_root(layout.data, *layout.local_root);
      if (layout.previous_data_dir) add_reader_root(layout.data, *layout.previous_data_dir);
    } else if (!layout.local_root) {
      return std::unexpected(fmt::format("{} cannot be written and LOCALAPPDATA is not set", path_text(candidate)));
    } else {
      layout.notes.push_back(fmt::format("data folder {} cannot be written; reading it, and writing to {} instead",
                                         path_text(candidate), path_text(*layout.local_root)));
      layout.data.root = *layout.local_root;
      std::error_code ec;
      if (fs::is_directory(candidate, ec)) add_reader_root(layout.data, candidate);
      add_reader_root(layout.data, *layout.local_root);
      if (layout.previous_data_dir) add_reader_root(layout.data, *layout.previous_data_dir);
    }
  }

  if (env.user_dir) {
    layout.user_root = *env.user_dir;
    layout.user_origin = {UserOriginKind::Override, {}};
  } else if (!data_set) {
    if (!env.appdata) return std::unexpected("APPDATA is not set and VELORUM_USER_DIR is not given");
    layout.user_root = *env.appdata / "Velorum";
    layout.user_origin = {UserOriginKind::Standard, {}};
  } else {
    // The user files go inside the chosen data folder, so APPDATA is not needed here.
    layout.user_root = *env.data_dir / "user";
    layout.user_origin = {UserOriginKind::Override, {}};
  }
  return layout;
}

// The values are matched to UserDirs by position, and most are plain paths, so a swapped pair
// would still compile.
UserDirs user_root_dirs(const DataLayout& layout) {
  const fs::path& root = layout.user_root;
  return {layout.user_origin, root, root / "Saves", root / "Replays", root / "config", root / "controls.toml",
          root / "backups"};
}

// Only saves and replays go to the player's folder; config, controls and backups stay under base.
UserDirs player_user_dirs(const fs::path& base, const fs::path& player_folder, std::string note) {
  return {{UserOriginKind::Player, std::move(note)},
          player_folder,
          player_folder / "Saves",
          player_folder / "Replays",
          base / "config",
          base / "controls.toml",
          base / "library" / "backups"};
}

// Config and controls remain those of source, while the backups move with the folder.
UserDirs user_dirs_for_folder(const UserDirs& source, const fs::path& folder, UserOrigin origin) {
  return {std::move(origin), folder, folder / "Saves", folder / "Replays", source.config, source.controls_file,
          folder / "backups"};
}

std::vector<std::string> path_components(const fs::path& path) {
  return normalized_components(path_text(path), ComponentStyle::Folded);
}

bool same_folder(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

bool is_inside_folder(const fs::path& path, const fs::path& base) {
  const auto b = path_components(base);
  // An empty base would be a prefix of every path. A path equal to base does count as inside.
  if (b.empty()) return false;
  const auto p = path_components(path);
  return p.size() >= b.size() && std::equal(b.begin(), b.end(), p.begin());
}

// Testing the Windows rules first makes "C:\x" absolute on other hosts too, where the standard
// library would call it relative.
bool is_absolute_path(const fs::path& path) {
  return is_windows_absolute(parse_windows_path(path_text(path))) || path.is_absolute();
}

// Gives the part below base in its written letter case: "C:/Base/Saves/A" under "c:/base" becomes
// "Saves/A". A relative path, one outside base, or base itself comes back unchanged. The skip
// count relies on both component styles splitting a path into equally many parts.
fs::path path_under_text(const fs::path& path, const fs::path& base) {
  if (!is_absolute_path(path) || !is_inside_folder(path, base)) return path;
  const std::size_t skip = path_components(base).size();
  const auto own = normalized_components(path_text(path), ComponentStyle::AsWritten);
  if (own.size() <= skip) return path;
  fs::path relative;
  for (std::size_t i = skip; i < own.size(); ++i) relative /= path_from_text(own[i]);
  return relative;
}

fs::path resolve_against(const fs::path& path, const fs::path& base) {
  if (is_absolute_path(path)) return path;
  return base / path;
}

std::expected<void, std::string> ensure_folder(const fs::path& path, platform::Access access) {
  return platform::create_folders(path, access);
}

}  // namespace velorum::core
