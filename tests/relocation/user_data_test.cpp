/*
 * Drives relocate_user_data over scratch copies of the old and new folders. A move copies the
 * items into a staging folder under the user root, renames each staged copy into place, writes a
 * JSON marker into config and gives the old player folder its retired name; a later run reads the
 * marker and at most finishes a pending rename. Places builds the folders and the request, and the
 * tests compare whole trees from before and after. Failures and writes in the middle of a move are
 * injected through RelocationOps, whose other operations stay real.
 */
#include "relocation/user_data.h"

#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include "relocation/markers.h"
#include "relocation_test_support.h"

namespace velorum::relocation {
namespace {

using namespace test;
using Kind = RelocationOutcome::Kind;

// Backups sit directly under the root here, whereas the old local root keeps them in
// library/backups; the expected trees rely on that difference.
core::UserDirs user_dirs_in(const fs::path& root) {
  return {.root = root,
          .saves = root / "Saves",
          .replays = root / "Replays",
          .config = root / "config",
          .controls_file = root / "controls.toml",
          .backups = root / "backups"};
}

// The two 1.2.0 places and today's user root, under one scratch folder.
struct Places {
  TempDir dir;
  fs::path local = dir / "local";
  fs::path docs = dir / "Docs" / "Trackfire";
  fs::path user = dir / "user";

  // The order of legacy matters: items of the local root are numbered before those of the player
  // folder, and a test that fails a staged copy by its number depends on it. The flag is captured
  // by value, so the request stays usable after this call returns.
  RelocationRequest request(bool game_running = false) const {
    return {.legacy = {local, docs},
            .target = user_dirs_in(user),
            .data_root = dir / "data",
            .stamp = "20240102-030405",
            .game_running = [game_running] { return game_running; }};
  }
  fs::path marker() const { return user / "config" / kMarkerName; }
  // Covers old places and new root alike, with keys such as "user/config/...", so one comparison
  // catches a stray change in either.
  Tree everything() const { return read_tree(dir.path()); }
};

// Four of these files are to be moved and unrelated.txt is not. The odd spelling of the corrupt
// backup shows that its name is matched without regard to case and kept as written.
const Tree k120Local = {{"config/settings.toml", "schema = 1"},
                        {"controls.toml", "[bindings]"},
                        {"Controls.TOML.bak-corrupt-1700000000", "broken"},
                        {"library/backups/card-20230101.ps2", "CARD"},
                        {"unrelated.txt", "stays"}};
const Tree k120Docs = {
    {"Saves/Active/_item.hex", "A"}, {"Saves/Save 1/_item.hex", "S1"}, {"Replays/BASCUS-90000R0001", "R1"}};

// Old folders that exist but hold no files count as nothing to move. The equal trees show that no
// user folder, staging folder or marker was made either.
TEST(UserData, NothingToMoveWritesNothing) {
  Places places;
  write_tree(places.local, {{"config", "<folder>"}, {"library/backups", "<folder>"}});
  write_tree(places.docs, {{"Saves", "<folder>"}});
  const Tree before = places.everything();
  EXPECT_EQ(relocate_user_data(places.request(), file_system_ops()).kind, Kind::NothingToMove);
  EXPECT_EQ(places.everything(), before);

  // Whether the game runs is never asked when nothing is to move.
  Places none;
  RelocationRequest request = none.request();
  bool asked = false;
  // The assignment both records the call and answers that the game runs, so a wrong order of
  // checks would show up as Deferred too.
  request.game_running = [&asked] { return asked = true; };
  EXPECT_EQ(relocate_user_data(request, file_system_ops()).kind, Kind::NothingToMove);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(fs::exists(none.user));
}

TEST(UserData, DeferredWhileTheGameRunsChangesNothing) {
  Places places;
  write_tree(places.local, k120Local);
  write_tree(places.docs, k120Docs);
  // Taken before the call, so that a staging folder or marker left behind by the postponed move
  // would show as a difference.
  const Tree before = places.everything();
  const auto outcome = relocate_user_data(places.request(true), file_system_ops());
  EXPECT_EQ(outcome.kind, Kind::Deferred);
  EXPECT_EQ(outcome.reason, "Trackfire is running");
  EXPECT_EQ(places.everything(), before);
}

TEST(UserData, AFirstStartMovesEverythingWritesTheMarkerAndRetiresTheOldFolder) {
  Places places;
  write_tree(places.local, k120Local);
  write_tree(places.docs, k120Docs);
  const auto outcome = relocate_user_data(places.request(), file_system_ops());
  ASSERT_EQ(outcome.kind, Kind::Moved) << outcome.reason;
  // Four files from the local root and three from the player folder. The bytes are 10 + 10 + 6 + 4
  // for the first and 1 + 2 + 2 for the second, 35 together.
  EXPECT_EQ(outcome.files, 7u);
  EXPECT_EQ(outcome.bytes, 35u);
  EXPECT_TRUE(outcome.kept_both.empty());

  // The marker's text is read back from the file itself, because this check is about which files
  // exist; its fields are checked further down.
  EXPECT_EQ(read_tree(places.user), (Tree{{"config/settings.toml", "schema = 1"},
                                          {"config/migration-1.2.1.json", read_text(places.marker())},
                                          {"controls.toml", "[bindings]"},
                                          {"Controls.TOML.bak-corrupt-1700000000", "broken"},
                                          {"backups/card-20230101.ps2", "CARD"},
                                          {"Saves/Active/_item.hex", "A"},
                                          {"Saves/Save 1/_item.hex", "S1"},
                                          {"Replays/BASCUS-90000R0001", "R1"}}));
  // Nothing of the 1.2.0 places is deleted: the local root keeps its files and
  // the player folder only gets its new name and a README.
  EXPECT_EQ(read_tree(places.local), k120Local);
  const fs::path retired = places.dir / "Docs" / kRetiredName;
  EXPECT_FALSE(fs::exists(places.docs));
  Tree retired_tree = read_tree(retired);
  // erase returns how many entries it removed, so 1 proves the README was there, and the rest can
  // then be compared with the original files.
  EXPECT_EQ(retired_tree.erase("README.txt"), 1u);
  EXPECT_EQ(retired_tree, k120Docs);
  ASSERT_EQ(outcome.notes.size(), 1u);
  EXPECT_EQ(outcome.notes[0], fmt::format("old folder {} renamed to {}", display(places.docs), display(retired)));

  auto marker = read_json_file(places.marker());
  ASSERT_TRUE(marker);
  EXPECT_EQ((*marker)["status"], "migrated");
  EXPECT_EQ((*marker)["files"], 7);
  // Empty because the old folder could be renamed at once.
  EXPECT_EQ((*marker)["rename_pending"], nlohmann::json::array());
  EXPECT_EQ((*marker)["sources"].size(), 7u);

  // The second start does nothing.
  const Tree after = places.everything();
  const auto second = relocate_user_data(places.request(), file_system_ops());
  EXPECT_EQ(second.kind, Kind::AlreadyMoved);
  EXPECT_TRUE(second.notes.empty());
  EXPECT_EQ(places.everything(), after);
}

TEST(UserData, ConflictsKeepBothCopies) {
  Places places;
  // The save and the replay differ from what the user folder holds, while the settings are the
  // same in both places. That makes 3 files and 2 kept-both entries.
  write_tree(places.docs, {{"Saves/Save 1/_item.hex", "old save"}, {"Replays/R1", "old replay"}});
  write_tree(places.local, {{"config/settings.toml", "same"}});
  write_tree(places.user, {{"Saves/Save 01/x", "<folder>"},  // counts as number 1 too
                           {"Saves/Save 1/_item.hex", "new save"},
                           {"Replays/R1", "new replay"},
                           {"config/settings.toml", "same"}});
  auto outcome = relocate_user_data(places.request(), file_system_ops());
  ASSERT_EQ(outcome.kind, Kind::Moved) << outcome.reason;
  EXPECT_EQ(outcome.files, 3u) << "identical copies are counted";
  ASSERT_EQ(outcome.kept_both.size(), 2u);
  EXPECT_EQ(
      outcome.kept_both[0],
      fmt::format("{} already existed; the 1.2.0 copy from {} is in {}", display(places.user / "Saves" / "Save 1"),
                  display(places.docs / "Saves" / "Save 1"), display(places.user / "Saves" / "Save 02")));
  // The highest number in use is 1, so the old save becomes number 2. A replay has no number to
  // raise and goes into the separate folder for kept copies instead.
  EXPECT_EQ(read_text(places.user / "Saves/Save 02/_item.hex"), "old save");
  EXPECT_EQ(read_text(places.user / "Saves/Save 1/_item.hex"), "new save");
  EXPECT_EQ(read_text(places.user / kKeptName / "Replays/R1"), "old replay");
  EXPECT_EQ(read_text(places.user / "Replays/R1"), "new replay");
  EXPECT_FALSE(fs::exists(places.user / kKeptName / "config")) << "the same content is not duplicated";

  // Another run with yet another copy keeps it under the next free name.
  fs::remove(places.marker());
  fs::rename(places.dir / "Docs" / kRetiredName, places.docs);
  write_text(places.docs / "Replays/R1", "third replay");
  outcome = relocate_user_data(places.request(), file_system_ops());
  ASSERT_EQ(outcome.kind, Kind::Moved);
  EXPECT_EQ(read_text(places.user / kKeptName / "Replays/R1 2"), "third replay");
  // Save 1 conflicts once more, and with 02 taken by the first run the copy gets 03.
  EXPECT_EQ(read_text(places.user / "Saves/Save 03/_item.hex"), "old save") << "rising numbers";
}

// Placements are renames made one after another, so a failure at the last one has to take back
// those already done.
TEST(UserData, AFailedPlacementUndoesEveryPlacement) {
  Places places;
  write_tree(places.local, k120Local);
  write_tree(places.docs, k120Docs);
  const Tree before = places.everything();
  RelocationOps ops = file_system_ops();
  // Items: 3 in the local root's config and controls, backups, then the saves
  // and the replay; the last one's staged copy is "6".
  ops.rename = rename_failing_for({places.user / kStagingName / "6"});
  const auto outcome = relocate_user_data(places.request(), ops);
  ASSERT_EQ(outcome.kind, Kind::Failed);
  EXPECT_EQ(outcome.reason,
            fmt::format("{}: injected failure", display(places.user / "Replays" / "BASCUS-90000R0001")));
  // The snapshot is split because `before` was taken without a user folder: what lies outside must
  // match it exactly, and what lies inside may only be empty folders.
  Tree outside_user;
  for (const auto& [path, content] : places.everything()) {
    if (path.starts_with("user/"))
      EXPECT_EQ(content, "<folder>") << path << ": only empty folders made on the way are left";
    else
      outside_user[path] = content;
  }
  EXPECT_EQ(outside_user, before);
  EXPECT_FALSE(fs::exists(places.user / kStagingName));
}

TEST(UserData, AFailedCopyPlacesNothing) {
  Places places;
  write_tree(places.docs, k120Docs);
  RelocationOps ops = file_system_ops();
  // The replay cannot be opened, so the move fails while copying, before any item is placed.
  ops.open = [](const fs::path& file) -> std::expected<std::unique_ptr<SourceReader>, std::string> {
    if (file.filename() == "BASCUS-90000R0001") return std::unexpected(std::string("sharing violation"));
    return open_for_reading(file);
  };
  const auto outcome = relocate_user_data(places.request(), ops);
  ASSERT_EQ(outcome.kind, Kind::Failed);
  EXPECT_EQ(outcome.reason,
            fmt::format("read {}: sharing violation", display(places.docs / "Replays" / "BASCUS-90000R0001")));
  // read_tree would list an empty subfolder, so an empty tree means that neither copies nor
  // folders are left inside the user root.
  EXPECT_EQ(read_tree(places.user), Tree{});
  EXPECT_EQ(read_tree(places.docs), k120Docs);
}

TEST(UserData, AFileWrittenDuringTheMoveIsCopiedAgainAndOneThatKeepsChangingIsNamed) {
  Places places;
  write_tree(places.docs, k120Docs);
  const fs::path active = places.docs / "Saves" / "Active";
  const fs::path stored = places.docs / "Saves" / "Save 1" / "_item.hex";
  // Something that writes the file once it has been read to its end.
  struct WrittenAfterReading : SourceReader {
    std::unique_ptr<SourceReader> reader;
    fs::path file;
    std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) override {
      auto got = reader->read(buffer);
      if (got && *got == 0) write_tree(file.parent_path(), {{file.filename().string(), read_text(file) + "+"}});
      return got;
    }
  };
  // Counts the opens of the replay only, because the filename test comes first in the condition;
  // the active save is therefore changed once and not at each retry.
  int opens = 0;
  RelocationOps ops = file_system_ops();
  // The game writes the active save and adds a file to it once the move has
  // copied that folder; something else grows the stored save each time it
  // has been copied.
  ops.open = [&](const fs::path& file) -> std::expected<std::unique_ptr<SourceReader>, std::string> {
    // Saves are copied before replays, so the first open of the replay is a moment when the active
    // save's copy already exists and becomes outdated.
    if (file.filename() == "BASCUS-90000R0001" && opens++ == 0)
      write_tree(active, {{"_item.hex", "A, saved again"}, {"new.bin", "N"}});
    auto reader = open_for_reading(file);
    // A failed open is handed back as it is, and files other than the stored save get the plain
    // reader.
    if (!reader || file != stored) return reader;
    auto growing = std::make_unique<WrittenAfterReading>();
    growing->reader = std::move(*reader);
    growing->file = file;
    return growing;
  };
  const auto outcome = relocate_user_data(places.request(), ops);
  // A file that never settles does not fail the move; it is reported in a note.
  ASSERT_EQ(outcome.kind, Kind::Moved) << outcome.reason;
  EXPECT_EQ(read_text(places.user / "Saves" / "Active" / "_item.hex"), "A, saved again");
  EXPECT_EQ(read_text(places.user / "Saves" / "Active" / "new.bin"), "N");
  // The two files of the active save, one of them added during the move, the stored save and the
  // replay.
  EXPECT_EQ(outcome.files, 4u);
  const fs::path retired_stored = places.dir / "Docs" / kRetiredName / "Saves" / "Save 1" / "_item.hex";
  // Only the beginning is compared, since the number of "+" signs depends on how often the copy
  // was tried.
  EXPECT_EQ(read_text(retired_stored).substr(0, 3), "S1+");
  // Searched for instead of indexed, because the notes can hold other entries, such as the one on
  // the renamed folder. The path in the text is the one from before that rename.
  EXPECT_NE(
      std::find(outcome.notes.begin(), outcome.notes.end(),
                fmt::format("{} changed while it was moved; its newest bytes stay in the old folder", display(stored))),
      outcome.notes.end())
      << fmt::format("{}", fmt::join(outcome.notes, "\n"));
}

TEST(UserData, AnOldFolderThatCannotBeRenamedIsRetriedAtLaterStarts) {
  Places places;
  write_tree(places.docs, k120Docs);
  RelocationOps ops = file_system_ops();
  // Only the rename of the player folder itself fails; the staged copies have other source paths
  // and are placed as usual, so the outcome is still Moved.
  ops.rename = rename_failing_for({places.docs}, {"The process cannot access the file", false});
  const auto outcome = relocate_user_data(places.request(), ops);
  ASSERT_EQ(outcome.kind, Kind::Moved);
  ASSERT_EQ(outcome.notes.size(), 1u);
  EXPECT_EQ(outcome.notes[0],
            fmt::format("{} was not renamed: The process cannot access the file; it is no longer used and is renamed "
                        "at a later start",
                        display(places.docs)));
  EXPECT_EQ((*read_json_file(places.marker()))["rename_pending"], nlohmann::json::array({display(places.docs)}));

  // Real operations this time: the later start takes the folder from the marker's pending list,
  // renames it and writes the list back empty.
  const auto again = relocate_user_data(places.request(), file_system_ops());
  ASSERT_EQ(again.kind, Kind::AlreadyMoved);
  ASSERT_EQ(again.notes.size(), 1u);
  EXPECT_TRUE(again.notes[0].starts_with("old folder ")) << again.notes[0];
  EXPECT_EQ((*read_json_file(places.marker()))["rename_pending"], nlohmann::json::array());
}

TEST(UserData, AMarkerWithoutAPendingListIsLeftAlone) {
  Places places;
  // The pending entry is a string where a list belongs. It counts as nothing pending, and the
  // marker still stands for a finished move, so the full player folder is neither moved nor
  // renamed.
  write_text(places.marker(), R"({"status": "migrated", "rename_pending": "C:\\Docs"})");
  write_tree(places.docs, k120Docs);
  const Tree before = places.everything();
  const auto outcome = relocate_user_data(places.request(), file_system_ops());
  EXPECT_EQ(outcome, (RelocationOutcome{.kind = Kind::AlreadyMoved}));
  EXPECT_EQ(places.everything(), before);
}

TEST(UserData, AUserFolderThatIsTheOldPlayerFolderIsNeverRenamedAway) {
  // The player pointed the user folder at the 1.2.0 player folder, by its own
  // spelling or through a link: the move finds everything in place and the
  // folder keeps its name.
  for (const bool through_link : {false, true}) {
    Places places;
    write_tree(places.docs, k120Docs);
    RelocationRequest request = places.request();
    // Source and target are one folder in both rounds. In the second the two paths differ as text,
    // so comparing spellings would not be enough to notice it.
    fs::path user = places.docs;
    if (through_link) {
      std::error_code ec;
      fs::create_directory_symlink(places.docs, places.dir / "alias", ec);
      if (ec) GTEST_SKIP() << "no links here";
      user = places.dir / "alias";
    }
    request.target = user_dirs_in(user);
    const auto outcome = relocate_user_data(request, file_system_ops());
    ASSERT_EQ(outcome.kind, Kind::Moved) << outcome.reason;
    EXPECT_TRUE(outcome.kept_both.empty());
    EXPECT_TRUE(fs::exists(places.docs / "Saves/Save 1/_item.hex"));
    // Retiring the folder would take the player's current files away from the path in use, so it
    // must be neither renamed now nor listed as pending.
    EXPECT_FALSE(fs::exists(places.dir / "Docs" / kRetiredName));
    EXPECT_EQ((*read_json_file(user / "config" / kMarkerName))["rename_pending"], nlohmann::json::array());
  }
}

TEST(UserData, LinksInTheOldPlacesAreNotedAndNotFollowed) {
  Places places;
  write_tree(places.docs, {{"Saves/Save 1/_item.hex", "S1"}});
  // Lies outside both old places, so following the link would bring a foreign file into the user
  // folder.
  write_tree(places.dir / "elsewhere", {{"private.bin", "not a save"}});
  fs::create_directories(places.docs / "Replays");
  std::error_code ec;
  fs::create_directory_symlink(places.dir / "elsewhere", places.docs / "Replays" / "linked", ec);
  if (ec) GTEST_SKIP() << "no links here";
  const auto outcome = relocate_user_data(places.request(), file_system_ops());
  ASSERT_EQ(outcome.kind, Kind::Moved) << outcome.reason;
  // Just the save; the linked folder adds nothing to the count.
  EXPECT_EQ(outcome.files, 1u);
  EXPECT_FALSE(fs::exists(places.user / "Replays" / "linked"));
  EXPECT_EQ(outcome.notes.back(),
            fmt::format("{} is a link; it was not followed or copied", display(places.docs / "Replays" / "linked")));
}

// Leading zeros and a plus sign are accepted, and a file counts as well as a folder. 4294967296 is
// one more than a 32-bit number can hold and is dropped, not wrapped to 0. Equal numbers are both
// reported.
TEST(UserData, NamesAndNumbers) {
  TempDir dir;
  write_tree(dir.path(), {{"Save 7", "<folder>"},
                          {"Save 007", "<folder>"},
                          {"Save +3", "x"},
                          {"Save x", "<folder>"},
                          {"Save 4294967296", "<folder>"},
                          {"Active", "<folder>"}});
  auto numbers = stored_save_numbers(dir.path());
  // Sorted first because a folder is listed in no fixed order.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{3, 7, 7}));
  EXPECT_EQ(free_name(dir / "new"), dir / "new");
  // A taken name gets a number after a space, starting at 2; a name not in use comes back
  // unchanged.
  EXPECT_EQ(free_name(dir / "Save 7"), dir / "Save 7 2");
  EXPECT_EQ(new_note_list().capacity(), 1u);
}

}  // namespace
}  // namespace velorum::relocation
