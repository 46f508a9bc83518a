/*
 * Gets the save library ready at launcher start and decides which player folder it lives in. One
 * attempt on a folder protects it, moves an older library in, opens the folders and clears
 * interrupted writes, in that order. The outer function makes that attempt on the preferred folder
 * and, if it fails, once more on a folder under the data root. Both attempts append to the same
 * list of log lines, so the log tells the whole story in order, while the notice carries the one
 * text meant for the player.
 */
#include "saves/startup.h"

#include <fmt/format.h>

#include "core/delete_guard.h"
#include "core/paths.h"
#include "core/text.h"

namespace velorum::saves {

namespace {

std::string display(const fs::path& path) { return core::path_text(path); }

}  // namespace

// Fails only when the folders cannot be opened. A migration that conflicts or fails, or a recovery
// that fails, leaves its trace in `lines` or the notice and the start goes on. `lines` belongs to
// the caller, so what was logged before a failure is kept for the next attempt.
std::expected<StartedLibrary, std::string> migrate_library_at_start(const core::UserDirs& user_dirs,
                                                                    const std::optional<fs::path>& local_root,
                                                                    std::vector<std::string>& lines, const Clock& clock,
                                                                    const CopyFile& copy_file) {
  // Called before the migration and the recovery, which both work on files of the player's
  // library.
  core::protect_player_folder(user_dirs.root);
  const CurrentFolders current{core::saves_folder(user_dirs), core::replays_folder(user_dirs)};
  std::optional<std::string> notice;
  if (local_root) {
    // Without a local root there is nowhere to look for an older library, so the whole step is
    // skipped and the notice stays empty.
    const OldLibrary old = find_old_library(*local_root);
    const auto result = migrate_save_library(old, current, *local_root, core::library_migration_path(user_dirs),
                                             utc_stamp_now(clock), copy_file);
    lines.insert(lines.end(), result.cleared.begin(), result.cleared.end());
    lines.push_back(library_migration_log_lines(result, current));
    const fs::path old_library = *local_root / "library";
    // Only these two outcomes are put before the player, because in both the older library's saves
    // are not in the list shown; other outcomes are just logged.
    if (result.kind == LibraryMigration::Kind::Conflict)
      notice = fmt::format("An older save library is still in {}. It was not merged; the saves shown here are in {}.",
                           display(old_library), display(user_dirs.root));
    else if (result.kind == LibraryMigration::Kind::Failed)
      notice = fmt::format(
          "Your saves could not be moved to {}. They are safe in {}; the launcher tries again at the next start.",
          display(user_dirs.root), display(old_library));
  }
  auto opened = open_library_folders({current.saves, current.replays, core::backups_folder(user_dirs)});
  if (!opened) return std::unexpected(fmt::format("save library: {}", library_error_text(opened.error())));
  // A write a crash cut short is finished or cleared before anything reads the library.
  if (auto recovered = recover_library(*opened); !recovered)
    lines.push_back(
        fmt::format("save library: an interrupted write was not cleared: {}", library_error_text(recovered.error())));
  else
    lines.insert(lines.end(), recovered->begin(), recovered->end());
  return StartedLibrary{*opened, notice};
}

std::expected<OpenedLibrary, std::string> open_save_library(const core::DataDirs& data_dirs,
                                                            const core::UserDirs& user_dirs,
                                                            const std::optional<fs::path>& local_root,
                                                            const Clock& clock, const CopyFile& copy_file) {
  // Shared by both attempts below, so the second one's lines follow the first one's.
  std::vector<std::string> lines;
  const bool fallback = user_dirs.origin.kind == core::UserOriginKind::Fallback;
  if (fallback)
    lines.push_back(fmt::format("save library: WARNING {}; using {}", user_dirs.origin.note, display(user_dirs.root)));
  auto first = migrate_library_at_start(user_dirs, local_root, lines, clock, copy_file);
  if (first) return OpenedLibrary{user_dirs, first->library, std::move(lines), first->notice};
  // A folder that is already the fallback gets no second try; its error ends the start of the
  // library.
  if (fallback) return std::unexpected(first.error());

  const fs::path folder = core::player_folder_in(data_dirs.root);
  // The first failure travels on as the note of the new origin, so the reason for the fallback
  // stays with the folders in use.
  const core::UserDirs second_dirs =
      core::user_dirs_for_folder(user_dirs, folder, {core::UserOriginKind::Fallback, first.error()});
  lines.push_back(fmt::format("save library: WARNING {} cannot be used ({}); using {}", display(user_dirs.root),
                              first.error(), display(folder)));
  auto second = migrate_library_at_start(second_dirs, local_root, lines, clock, copy_file);
  if (!second) return std::unexpected(second.error());
  // A notice from the second migration wins over the fallback text, since there is room for one
  // only; the log line above records the change of folder in either case.
  std::string notice = second->notice.value_or(
      fmt::format("Saves are kept in {} because {} could not be used.", display(folder), display(user_dirs.root)));
  return OpenedLibrary{second_dirs, second->library, std::move(lines), std::move(notice)};
}

}  // namespace velorum::saves
