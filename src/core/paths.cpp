/*
 * Joins fixed names to the folders held in DataDirs and UserDirs. Lookups of game files, renderer
 * and textures go through first_root, which probes the data root and then the readers, and they
 * fall back to the data root when nothing matches. The setup and install paths name the data root
 * without probing. Nothing here creates a folder, and a lookup can answer differently once the
 * disk has changed.
 */
#include "core/paths.h"

#include <system_error>

#include <fmt/format.h>

#include "platform/sha256.h"

namespace velorum::core {
namespace {

// The error_code overload turns a failed query into false instead of an exception, so a root that
// cannot be read is passed over in the search.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Stops at the first root that passes. The pointer leads into dirs, so it must not outlive dirs or
// a change to its readers; null means that no root passed.
template <typename Pred>
const fs::path* first_root(const DataDirs& dirs, Pred&& pred) {
  if (pred(dirs.root)) return &dirs.root;
  for (const auto& reader : dirs.readers)
    if (pred(reader)) return &reader;
  return nullptr;
}

// The disc copy and the prepared files always come from the same root.
const fs::path& game_files_root(const DataDirs& dirs) {
  // The receipt search covers all roots before the looser folder search begins, so a reader with a
  // receipt wins over a data root that merely has a disc folder.
  if (auto* r = first_root(dirs, has_setup_receipt)) return *r;
  if (auto* r = first_root(dirs, has_game_folders)) return *r;
  return dirs.root;
}

}  // namespace

fs::path disc_folder(const DataDirs& dirs) { return game_files_root(dirs) / "disc"; }
fs::path prepared_folder(const DataDirs& dirs) { return game_files_root(dirs) / "prepared"; }
// These can differ from disc_folder and prepared_folder, which may answer with a reader's copy;
// setup paths stay in the data root.
fs::path setup_disc_folder(const DataDirs& dirs) { return dirs.root / "disc"; }
fs::path setup_prepared_folder(const DataDirs& dirs) { return dirs.root / "prepared"; }
fs::path setup_staging_folder(const DataDirs& dirs) { return dirs.root / "prepared.tmp"; }
fs::path setup_lock_path(const DataDirs& dirs) { return dirs.root / "setup.lock"; }

std::optional<fs::path> renderer_folder_at(const fs::path& root) {
  if (is_file(root / "gs" / "current.txt")) return root / "gs";
  return std::nullopt;
}

fs::path renderer_folder(const DataDirs& dirs) {
  if (auto* r = first_root(dirs, [](const fs::path& root) { return renderer_folder_at(root).has_value(); }))
    return *r / "gs";
  return dirs.root / "gs";
}

fs::path renderer_install_folder(const DataDirs& dirs) { return dirs.root / "gs"; }
fs::path runtime_folder(const DataDirs& dirs) { return dirs.root / "runtime"; }
fs::path memory_card_path(const DataDirs& dirs) { return runtime_folder(dirs) / "card.ps2"; }
fs::path achievement_cache_folder(const DataDirs& dirs) { return runtime_folder(dirs) / "ra_cache"; }
fs::path logs_folder(const DataDirs& dirs) { return dirs.root / "logs"; }
fs::path sessions_folder(const DataDirs& dirs) { return dirs.root / "sessions"; }
fs::path session_path(const DataDirs& dirs, std::string_view name) { return sessions_folder(dirs) / name; }

fs::path textures_folder(const DataDirs& dirs) {
  // A folder set through set_textures_folder wins without a check that it exists.
  if (dirs.textures) return *dirs.textures;
  if (auto* r = first_root(dirs, [](const fs::path& root) { return is_folder(root / "Textures"); }))
    return *r / "Textures";
  return dirs.root / "Textures";
}

void set_textures_folder(DataDirs& dirs, const fs::path& folder) { dirs.textures = folder; }

bool has_setup_receipt(const fs::path& root) { return is_file(root / "prepared" / "prepare.json"); }

bool has_game_folders(const fs::path& root) { return entry_exists(root / "prepared") || entry_exists(root / "disc"); }

fs::path relocation_marker_path(const fs::path& folder) { return folder / "migration-1.2.1.json"; }

// The error is the crypto provider's failure: a marker is never named wrongly.
std::expected<fs::path, std::string> migration_marker_path(const fs::path& folder, const fs::path& source_folder) {
  std::string normalised;
  for (const auto& part : path_components(source_folder)) {
    if (!normalised.empty()) normalised += '\\';
    normalised += part;
  }
  platform::Sha256 hash;
  hash.update(normalised);
  const auto digest = hash.finish();
  if (!digest) return std::unexpected(digest.error());
  // Eight bytes of the digest tell sources apart. Changing that count, or how the parts are joined
  // above, would give the same source a new name and leave its earlier marker unfound.
  return folder / fmt::format("migration-from-{}.json", hex_text(std::span(*digest).first(8)));
}

fs::path settings_file_path(const UserDirs& dirs) { return dirs.config / "settings.toml"; }
fs::path achievements_config_path(const UserDirs& dirs) { return dirs.config / "retroachievements.toml"; }
fs::path library_migration_path(const UserDirs& dirs) { return dirs.config / "library-migration.json"; }
fs::path saves_folder(const UserDirs& dirs) { return dirs.saves; }
fs::path replays_folder(const UserDirs& dirs) { return dirs.replays; }
fs::path controls_file_path(const UserDirs& dirs) { return dirs.controls_file; }
fs::path backups_folder(const UserDirs& dirs) { return dirs.backups; }
fs::path safe_mode_flag_path(const UserDirs& dirs) { return dirs.root / "webview-safe-mode"; }

// The folder from the settings replaces the default entirely; it is not joined to launcher_dir.
fs::path game_folder(const fs::path& launcher_dir, const std::optional<fs::path>& settings_game_folder) {
  return settings_game_folder ? *settings_game_folder : launcher_dir / "game";
}

fs::path player_folder_in(const fs::path& folder) { return folder / "Trackfire"; }

std::optional<fs::path> documents_player_folder(const std::optional<fs::path>& folder) {
  if (!folder) return std::nullopt;
  return player_folder_in(*folder);
}

std::optional<fs::path> moved_player_folder(const std::optional<fs::path>& player_folder) {
  if (!player_folder) return std::nullopt;
  return sibling_path(*player_folder, "Trackfire (moved to AppData)");
}

fs::path sibling_path(const fs::path& path, std::string_view name) {
  fs::path p = path;
  // "a/b/" has an empty filename, so without this step the sibling would be "a/b/name" instead of
  // "a/name".
  if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();  // trailing separator
  const fs::path last = p.filename();
  // A bare root, an empty path and one ending in ".." have no last name to replace, so the new
  // name goes below them: "/" gives "/name".
  if (!p.has_relative_path() || last.empty() || last == "..") return p / name;
  return p.parent_path() / name;
}

}  // namespace velorum::core
