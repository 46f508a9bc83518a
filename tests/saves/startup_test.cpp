/*
 * Checks what opening the save library at program start hands back and what it leaves on disk. The
 * fixture builds a set of paths under a temporary directory, and the tests place files there
 * before calling open_save_library with a fixed clock. They then compare the log lines, the notice
 * for the player and the folders in the answer with the files that really exist. Several tests
 * open the library more than once in the same directory, so their later steps depend on what the
 * earlier ones left behind.
 */
#include "saves/startup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/delete_guard.h"
#include "core/paths.h"
#include "core/text.h"
#include "saves/folder.h"
#include "saves_test_support.h"

namespace velorum::saves {
namespace {

using namespace test;

// The constructor only assigns paths and creates none of the library folders, so a test decides
// what exists before the first open.
class LibraryStart : public ::testing::Test {
 protected:
  LibraryStart() {
    data_.root = temp_ / "data";
    // The origin kind matters: from Player a blocked folder leads to a fallback, while folders
    // whose kind is already Fallback get an error.
    user_.origin = {core::UserOriginKind::Player, "moved"};
    user_.root = temp_ / "Trackfire";
    user_.saves = user_.root / "Saves";
    user_.replays = user_.root / "Replays";
    user_.config = temp_ / "user" / "config";
    user_.controls_file = temp_ / "user" / "controls.toml";
    // Backups start outside user_.root. That lets the fallback test see them move into the
    // fallback folder while config stays where it was.
    user_.backups = temp_ / "user" / "library" / "backups";
  }
  // local_root is the place where an older library may lie; std::nullopt means there is no such
  // place, and then nothing is moved.
  std::expected<OpenedLibrary, std::string> open(const std::optional<fs::path>& local_root) {
    return open_save_library(data_, user_, local_root, fixed_clock());
  }

  TempDir temp_;
  core::DataDirs data_;
  core::UserDirs user_;
};

TEST_F(LibraryStart, WithoutALocalRootTheLibraryJustOpens) {
  auto opened = open(std::nullopt);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->lines.empty());
  EXPECT_FALSE(opened->notice);
  EXPECT_EQ(opened->library, (LibraryFolders{user_.saves, user_.replays, user_.backups}));
  EXPECT_EQ(opened->user_dirs.root, user_.root);
  EXPECT_TRUE(fs::is_directory(user_.saves / "Active"));
  EXPECT_TRUE(fs::is_directory(user_.backups));
  // Without a local root no migration record is written either.
  EXPECT_FALSE(fs::exists(user_.config / "library-migration.json"));
  // From now on no remover may touch the player folder.
  EXPECT_TRUE(core::check_delete_allowed(temp_.path(), user_.saves / "Active"));
}

TEST_F(LibraryStart, AnOlderLibraryIsMovedOrLeftWithANotice) {
  // The four letters of "save" are the "4 bytes" in the expected line. The old memcard folder
  // turns up as Saves/Active after the move.
  write_text(temp_ / "local" / "library" / "memcard" / "BASCUS-90000GAMEDATA" / "y", "save");
  auto moved = open(temp_ / "local");
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_EQ(moved->lines.size(), 1u);
  EXPECT_TRUE(moved->lines[0].starts_with("save library: moved 1 files (4 bytes")) << moved->lines[0];
  EXPECT_FALSE(moved->notice);
  EXPECT_EQ(read_text(user_.saves / "Active" / "BASCUS-90000GAMEDATA" / "y"), "save");
  EXPECT_TRUE(fs::is_directory(user_.saves / ".backup"));  // opened after the move

  // A second old library while the current one holds files: a conflict.
  fs::remove(user_.config / "library-migration.json");
  // This replay lies beside the old library folder, not in it, yet it counts as the one old file
  // and the notice names the library folder.
  write_text(temp_ / "local" / "replays" / "BASCUS-90000R0001" / "r", "laps");
  auto conflict = open(temp_ / "local");
  ASSERT_TRUE(conflict);
  EXPECT_TRUE(conflict->lines[0].starts_with("save library: WARNING both the old AppData library (1 files)"));
  EXPECT_EQ(conflict->notice,
            fmt::format("An older save library is still in {}. It was not merged; the saves shown here are in {}.",
                        (temp_ / "local" / "library").string(), user_.root.string()));

  // Removing the player folder ends the conflict, so a move is tried again. The same replay file
  // now exists under local/replays and local/library/replays with different text. The expected
  // result is an open that succeeds, with a notice that the move failed and the files stay in the
  // old place.
  fs::remove_all(user_.root);
  write_text(temp_ / "local" / "library" / "replays" / "BASCUS-90000R0001" / "r", "twin");
  auto failed = open(temp_ / "local");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->notice,
            fmt::format("Your saves could not be moved to {}. They are safe in {}; the launcher tries again at the "
                        "next start.",
                        user_.root.string(), (temp_ / "local" / "library").string()));
}

TEST_F(LibraryStart, APlayerFolderThatCannotHoldTheLibraryFallsBackOnce) {
  // A plain file at this path means no folder can be created at or below it, so both the move and
  // the opening of the library fail there.
  write_text(user_.root, "a file where the player folder should be");
  write_text(temp_ / "local" / "library" / "saves" / "Save 01" / "BASCUS-90000GAMEDATA" / "_item.hex", "old");
  auto opened = open(temp_ / "local");
  ASSERT_TRUE(opened) << opened.error();
  const fs::path fallback = data_.root / "Trackfire";
  EXPECT_EQ(opened->user_dirs.origin.kind, core::UserOriginKind::Fallback);
  EXPECT_EQ(opened->user_dirs.root, fallback);
  EXPECT_EQ(opened->user_dirs.saves, fallback / "Saves");
  EXPECT_EQ(opened->user_dirs.backups, fallback / "backups");
  // Just the library folders change to the fallback. The config folder was usable and keeps its
  // path.
  EXPECT_EQ(opened->user_dirs.config, user_.config);
  EXPECT_EQ(opened->library.saves, fallback / "Saves");
  // The lines follow the order of events: the move to the player folder fails, the fallback is
  // chosen, and the old library is moved there instead.
  ASSERT_EQ(opened->lines.size(), 3u);
  EXPECT_TRUE(opened->lines[0].starts_with("save library: WARNING the move to Documents failed")) << opened->lines[0];
  // The reason is kept in origin.note, so a later start with these folders can repeat it.
  EXPECT_EQ(opened->lines[1], fmt::format("save library: WARNING {} cannot be used ({}); using {}", user_.root.string(),
                                          opened->user_dirs.origin.note, fallback.string()));
  EXPECT_TRUE(opened->user_dirs.origin.note.starts_with("save library: ")) << opened->user_dirs.origin.note;
  EXPECT_TRUE(opened->lines[2].starts_with("save library: moved 1 files")) << opened->lines[2];
  EXPECT_EQ(opened->notice,
            fmt::format("Saves are kept in {} because {} could not be used.", fallback.string(), user_.root.string()));
  EXPECT_EQ(read_text(fallback / "Saves" / "Save 01" / "BASCUS-90000GAMEDATA" / "_item.hex"), "old");
  EXPECT_TRUE(core::check_delete_allowed(temp_.path(), fallback / "Saves"));

  // Folders that already are a fallback get no second one.
  core::UserDirs again = opened->user_dirs;
  again.origin.note = "the earlier reason";
  write_text(temp_ / "blocked", "file");
  // The folders are pointed at a path taken by a plain file while the origin is carried over, so
  // the library cannot open and no second fallback may be tried.
  again = core::user_dirs_for_folder(again, temp_ / "blocked", again.origin);
  auto final_failure = open_save_library(data_, again, std::nullopt, fixed_clock());
  ASSERT_FALSE(final_failure);
  EXPECT_TRUE(final_failure.error().starts_with("save library: ")) << final_failure.error();
  // The fallback folder itself still works. Opening it again succeeds and builds its first line
  // from the stored note.
  auto warned = open_save_library(data_, opened->user_dirs, std::nullopt, fixed_clock());
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->lines[0],
            fmt::format("save library: WARNING {}; using {}", opened->user_dirs.origin.note, fallback.string()));
}

TEST_F(LibraryStart, InterruptedWritesAreSettledBeforeTheLibraryIsUsed) {
  const LibraryFolders library{user_.saves, user_.replays, user_.backups};
  ASSERT_TRUE(open_library_folders(library));
  ASSERT_TRUE(write_save_folder(user_.saves / "Active", game_save(1)));
  // A crash between moving the old copy aside and moving the new one in.
  const fs::path staging = user_.saves / "Active" / ".staging-BASCUS-90000GAMEDATA";
  // The marker file holds the name of the save the staging folder is meant to become, which is how
  // an interrupted write can be matched to its target.
  write_text(staging / std::string(kStagingMarkerName), kGameSaveName);
  ASSERT_TRUE(write_folder_files(staging, game_save(2)));
  // Renaming the old copy leaves the final name free while the complete new copy still waits in
  // staging, which is the state between the two moves.
  fs::rename(user_.saves / "Active" / "BASCUS-90000GAMEDATA", user_.saves / "Active" / "aside");
  auto opened = open(std::nullopt);
  ASSERT_TRUE(opened) << opened.error();
  const fs::path active = user_.saves / "Active" / "BASCUS-90000GAMEDATA";
  // The write is carried forward, not undone: the new save 2 takes the final name, although save 1
  // still exists under "aside".
  EXPECT_TRUE(same(*read_save_folder(active), game_save(2)));
  EXPECT_NE(std::find(opened->lines.begin(), opened->lines.end(),
                      "save library: the interrupted write of " + core::path_text(active) + " finished"),
            opened->lines.end())
      << ::testing::PrintToString(opened->lines);
}

}  // namespace
}  // namespace velorum::saves
