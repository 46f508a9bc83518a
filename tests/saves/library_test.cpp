/*
 * Checks the save library against real folders in a temporary directory: opening, naming, listing,
 * importing, activating and clearing up after a crash. Most tests store a known state, run one
 * library operation and then compare its report, or its exact error text, and the folders on disk.
 * Card and PSU images are built in memory from save trees, and damaged or foreign ones are made by
 * changing bytes of a finished image. Where an operation must write nothing, a snapshot of the
 * tree taken before it is compared with one taken after it.
 */
#include "saves/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/text.h"
#include "saves/folder.h"
#include "saves_test_support.h"

namespace velorum::saves {
namespace {

using namespace test;

// Gives each test an opened, empty library of its own. The helpers store_save and store_replay
// write folders directly, past the import, so a test can set up states that an import would not
// produce, such as a folder called "Save x".
class Library : public ::testing::Test {
 protected:
  Library() : folders_(library_in(temp_.path())) {}

  // The tree goes into a folder of its own name below `folder`, so game_save(1) stored in "Save
  // 04" is found at Save 04/BASCUS-90000GAMEDATA. A failed ASSERT leaves only this helper, and the
  // test itself runs on.
  void store_save(std::string_view folder, const SaveTree& tree) {
    ASSERT_TRUE(write_save_folder(folders_.saves / std::string(folder), tree, clock_));
  }
  // Replays have no numbered folder around them; each lies directly in the replays folder under
  // its own name.
  void store_replay(const SaveTree& tree) { ASSERT_TRUE(write_save_folder(folders_.replays, tree, clock_)); }
  LibraryResult<Report> import_card(const std::vector<SaveTree>& trees) {
    return import_card_image(folders_, card_of(trees), clock_);
  }
  // ASSERT cannot be used in a function that returns a value, so a failed read is recorded and an
  // empty tree returned for the comparison that follows.
  SaveTree stored(const fs::path& folder) {
    auto tree = read_save_folder(folder);
    EXPECT_TRUE(tree) << folder;
    return tree ? *tree : SaveTree{};
  }

  TempDir temp_;
  // Built from temp_'s path, so it has to stay declared after temp_: members are initialized in
  // the order of their declaration.
  LibraryFolders folders_;
  Clock clock_ = stepping_clock();
};

TEST_F(Library, OpeningCreatesItsFolders) {
  for (const auto& folder : {folders_.saves / "Active", folders_.saves / ".backup", folders_.replays, folders_.backups})
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  write_text(temp_ / "file", "x");
  // The saves path leads through a plain file, so that folder cannot be made. The replays folder
  // is missing afterwards too, which shows that opening stops at the first failure.
  auto refused = open_library_folders({temp_ / "file" / "Saves", temp_ / "R", temp_ / "B"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, LibraryError::Kind::Io);
  EXPECT_FALSE(fs::exists(temp_ / "R"));
}

// The next name is one above the highest number in use, and gaps are not filled. Numbers below 100
// are written with at least two digits.
TEST_F(Library, SaveNamesCountUpAndNeverWrap) {
  EXPECT_EQ(next_save_name(folders_).value(), "Save 01");
  for (std::string_view name :
       {"Save 01", "Save 07", "Save x", "Save -3", "Save ", "Save 99999999999", "Save 4 ", "save 50"})
    fs::create_directories(folders_.saves / std::string(name));
  write_text(folders_.saves / "Save 12", "a file counts too");
  // 01, 07 and the file at 12 count, which gives 13. The lower-case "save 50" does not, or the
  // answer would be 51, and 99999999999 is passed over because it is above the 32-bit limit tested
  // below.
  EXPECT_EQ(next_save_name(folders_).value(), "Save 13");
  // A plus sign is read as part of the number, so this one counts as 40.
  fs::create_directories(folders_.saves / "Save +40");
  EXPECT_EQ(next_save_name(folders_).value(), "Save 41");
  fs::create_directories(folders_.saves / "Save 99");
  EXPECT_EQ(next_save_name(folders_).value(), "Save 100");
  fs::create_directories(folders_.saves / "Save 4294967294");
  EXPECT_EQ(next_save_name(folders_).value(), "Save 4294967295");
  // 4294967295 is the largest 32-bit unsigned value; one more would wrap to 0, so an error is the
  // only answer left.
  fs::create_directories(folders_.saves / "Save 4294967295");
  auto none = next_save_name(folders_);
  ASSERT_FALSE(none);
  EXPECT_EQ(library_error_text(none.error()), "no save number is left after Save 4294967295");
}

TEST_F(Library, ListsHoldOnlyWhatTheLibraryStored) {
  for (std::string_view name : {"Save 100", "Save 11", "Save 10", "Save x"}) store_save(name, game_save(1));
  fs::create_directories(folders_.saves / "Save 03");  // no save inside: not listed, still counted
  store_save("Active", game_save(2));
  // The order is that of text, not of numbers, so "Save 100" stands before "Save 11". "Save x" is
  // listed because it holds a save, although it plays no part in the numbering.
  EXPECT_EQ(list_saves(folders_).value(), (std::vector<std::string>{"Save 10", "Save 100", "Save 11", "Save x"}));
  EXPECT_EQ(next_save_name(folders_).value(), "Save 101");
  EXPECT_EQ(active_save_name(folders_), std::optional<std::string>("BASCUS-90000GAMEDATA"));

  for (std::string_view name : {"BASCUS-90000R0002", "BASCUS-90000B0007", "bascus-90000r0001", "BASCUS-90000X0001",
                                "BASCUS-90000R001", "BASCUS-90000R00011"})
    store_replay(replay(name, 3));
  write_text(folders_.replays / "BASCUS-90000R0009", "a file, not a replay");
  // A listed replay has the exact prefix, a capital R or B and exactly four digits, and is a
  // folder. The others were stored whole and are left out for their names alone, R0009 for being a
  // file.
  EXPECT_EQ(list_replays(folders_).value(), (std::vector<std::string>{"BASCUS-90000B0007", "BASCUS-90000R0002"}));
}

TEST_F(Library, ImportingACardTwiceAddsNothingTheSecondTime) {
  const std::vector<SaveTree> card{game_save(1), replay("BASCUS-90000R0001", 2), replay("BASCUS-90000B0007", 3),
                                   folder_tree("BESLES-12345SAVE", {}), folder_tree("BASCUS-90000X0001", {})};
  auto first = import_card(card);
  ASSERT_TRUE(first) << library_error_text(first.error());
  // `added` gives the names used in the library, so the game's save appears as "Save 01", while
  // the replays keep the names they had on the card.
  EXPECT_EQ(first->added, (std::vector<std::string>{"Save 01", "BASCUS-90000R0001", "BASCUS-90000B0007"}));
  EXPECT_EQ(first->skipped, (std::vector<std::string>{"BESLES-12345SAVE: not a Trackfire save",
                                                      "BASCUS-90000X0001: not a Trackfire save"}));
  EXPECT_FALSE(first->replaced_active);
  EXPECT_FALSE(active_save_name(folders_));  // an imported save is never made active by itself
  EXPECT_TRUE(same(stored(folders_.saves / "Save 01" / "BASCUS-90000GAMEDATA"), card[0]));

  const auto before = tree_files(temp_.path());
  auto second = import_card(card);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->added.empty());
  // `unchanged` gives the names on the card instead, so the same save is now called
  // BASCUS-90000GAMEDATA.
  EXPECT_EQ(second->unchanged,
            (std::vector<std::string>{"BASCUS-90000GAMEDATA", "BASCUS-90000R0001", "BASCUS-90000B0007"}));
  // The clock moves on between the two imports, so this also guards against a second import that
  // rewrites what it reports as unchanged.
  EXPECT_EQ(tree_files(temp_.path()), before);

  auto empty = import_card({});
  ASSERT_TRUE(empty);
  // A card without saves is a success with nothing to report, not an error.
  EXPECT_EQ(*empty, Report{});
}

TEST_F(Library, ForeignEntriesOnACardAreSkippedAndNeverBlockIt) {
  for (const auto& c : foreign_cases()) {
    // A new library for each case, since a save kept from the last one would turn up as unchanged
    // in the next.
    TempDir root;
    const LibraryFolders folders = library_in(root.path());
    auto report = import_card_image(folders, patched_card(c), clock_);
    ASSERT_TRUE(report) << c.what << ": " << library_error_text(report.error());
    EXPECT_EQ(report->added, c.added) << c.what;
    EXPECT_EQ(report->skipped, c.skipped) << c.what;
    EXPECT_TRUE(report->unchanged.empty()) << c.what;
    // Kept: the player's save and replay as they were, and nothing else.
    const bool own = !c.added.empty();
    using Names = std::vector<std::string>;
    // Active and .backup come from opening the library. Active is there even with nothing in it,
    // because an import does not fill it.
    const Names saves = own ? Names{".backup", "Active", "Save 01"} : Names{".backup", "Active"};
    EXPECT_EQ(names_in(folders.saves), saves) << c.what;
    const Names replays = own ? Names{"BASCUS-90000R0001"} : Names{};
    EXPECT_EQ(names_in(folders.replays), replays) << c.what;
    if (!own) continue;
    auto save = read_save_folder(folders.saves / "Save 01" / kGameSaveName);
    auto kept_replay = read_save_folder(folders.replays / "BASCUS-90000R0001");
    ASSERT_TRUE(save && kept_replay) << c.what;
    EXPECT_TRUE(same(*save, game_save(1))) << c.what;
    EXPECT_TRUE(same(*kept_replay, replay("BASCUS-90000R0001", 2))) << c.what;
  }
}

// What the library writes keeps the name rule: one bad name in the player's
// save or replay refuses the card before anything of it is written.
TEST_F(Library, TheSaveAndReplaysKeepTheNameRuleBeforeAnythingIsWritten) {
  // S1, S2, R1 and R2 are placeholders: the card is first built with valid names, and the bad ones
  // are then patched into the finished image.
  const auto file = [](std::string_view name) { return file_tree(name, pattern(100, 5)); };
  const SaveTree save_with = folder_tree(kGameSaveName, {file("S1"), file("S2")});
  const SaveTree replay_with = folder_tree("BASCUS-90000R0003", {file("R1"), file("R2")});
  // `patches` are applied in order to one card. The case with two names equal but for case needs
  // two of them, and its error names the second entry, a.dat.
  struct Case {
    std::string what;
    std::vector<Patch> patches;
    std::string refused;
  } cases[] = {
      {"device name in the replay", {{"R2", "con", {}}}, "name cannot be stored on a card: con"},
      {"Shift-JIS name in the replay",
       {{"R2", "\x82\xa0", {}}},
       "name cannot be stored on a card: " + kUnknown + kUnknown},
      {"blank at the end in the save", {{"S1", "data ", {}}}, "name cannot be stored on a card: data "},
      {"character Windows refuses in the replay", {{"R1", "a|b", {}}}, "name cannot be stored on a card: a|b"},
      {"names equal but for case in the save",
       {{"S1", "A.DAT", {}}, {"S2", "a.dat", {}}},
       "corrupt card: two entries named a.dat in one folder"},
  };
  for (const auto& c : cases) {
    TempDir root;
    const LibraryFolders folders = library_in(root.path());
    // Taken after library_in, so the folders made by opening belong to the snapshot and only
    // writes by the import can make a difference.
    const auto before = tree_files(root.path());
    // The save comes first on the card, so a refusal caused by the replay
    // shows that the save was not written either.
    Bytes card = card_of({save_with, replay_with});
    for (const auto& patch : c.patches) patch_entries(card, patch.placeholder, patch.name, patch.mode);
    auto report = import_card_image(folders, card, clock_);
    ASSERT_FALSE(report) << c.what;
    EXPECT_EQ(library_error_text(report.error()), c.refused) << c.what;
    EXPECT_EQ(tree_files(root.path()), before) << c.what;
  }
}

TEST_F(Library, ACardWhoseSaveRunsIntoTheBackupBlocksIsRefusedBeforeAnythingIsWritten) {
  // Damaged: a replay whose file runs on past the last allocatable cluster
  // into the card's backup erase blocks, with the game's save before it.
  Bytes card = card_of({game_save(1), folder_tree("BASCUS-90000R0001", {file_tree("big", Bytes(8120 * 1024, 3))})});
  // The first two entries of a folder are "." and "..", so in the root the game's save is entry 2
  // and the replay entry 3; inside the replay, entry 2 is the file "big".
  const std::uint32_t folder = entry_cluster(entry_of(card, 0, 3));
  const std::uint32_t last = chain(card, entry_cluster(entry_of(card, folder, 2))).back();
  // Links 16 more clusters, 8135 to 8150, behind the file's last one. The size set below grows by
  // the same 16 * 1024 bytes, so length and chain agree and the refusal has to come from where the
  // chain leads.
  set_fat(card, last, 0x80000000 | 8135);
  for (std::uint32_t c = 8135; c < 8150; ++c) set_fat(card, c, 0x80000000 | (c + 1));
  set_fat(card, 8150, 0xFFFFFFFF);
  set_entry_field(card, folder, 2, 0x04, (8120 + 16) * 1024);

  const auto before = tree_files(temp_.path());
  auto report = import_card_image(folders_, card, clock_);
  // The game's save comes first on the card and is intact, so an import that wrote while it was
  // still reading would have stored it by now.
  ASSERT_FALSE(report);
  EXPECT_EQ(library_error_text(report.error()), "corrupt card: chain entry 8135 outside the allocation area");
  EXPECT_EQ(tree_files(temp_.path()), before);
}

// An imported game save is compared with the active save and the numbered ones by content, since
// on a card it has the same name whatever it holds.
TEST_F(Library, AGameSaveMatchingAnyStoredSaveIsUnchanged) {
  store_save("Active", game_save(1));
  store_save("Save 04", game_save(2));
  auto report = import_card({game_save(2)});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->unchanged, (std::vector<std::string>{"BASCUS-90000GAMEDATA"}));
  auto other = import_card({game_save(3)});
  ASSERT_TRUE(other);
  // Save 04 is the highest number in use, so a save that matches neither stored one becomes Save
  // 05.
  EXPECT_EQ(other->added, (std::vector<std::string>{"Save 05"}));
}

TEST_F(Library, AReplayOfTheSameNameWithOtherContentIsKeptBeside) {
  store_replay(replay("BASCUS-90000R0005", 1));
  fs::create_directories(folders_.replays / "BASCUS-90000R0001");  // taken, though empty
  auto first = import_card({replay("BASCUS-90000R0005", 2)});
  ASSERT_TRUE(first);
  // R0005 is taken by other content and R0001 by the empty folder, so the search from the lowest
  // number up ends at R0002.
  EXPECT_EQ(first->added, (std::vector<std::string>{"BASCUS-90000R0002"}));
  auto second = import_card({replay("BASCUS-90000B0005", 3), replay("BASCUS-90000R0005", 4)});
  ASSERT_TRUE(second);
  // R and B names are numbered apart: B0005 is free and stays, although R0005 exists. The second
  // replay finds 1, 2 and 5 taken and gets 3.
  EXPECT_EQ(second->added, (std::vector<std::string>{"BASCUS-90000B0005", "BASCUS-90000R0003"}));

  // The same card again finds its replay under the name it was given.
  auto again = import_card({replay("BASCUS-90000R0005", 2)});
  ASSERT_TRUE(again);
  // The stored R0002 differs from the card's R0005 in its name, so the comparison has to leave the
  // name out. Otherwise every import of this card would add another copy.
  EXPECT_EQ(again->unchanged, (std::vector<std::string>{"BASCUS-90000R0002"}));
  EXPECT_TRUE(again->added.empty());

  // The new name is also written into the stored folder's own entry, and that is the only
  // difference from the replay on the card.
  SaveTree expected = replay("BASCUS-90000R0005", 2);
  set_entry_name(expected.entry, "BASCUS-90000R0002");
  const SaveTree renamed = stored(folders_.replays / "BASCUS-90000R0002");
  EXPECT_EQ(entry_name(renamed.entry), "BASCUS-90000R0002");
  EXPECT_TRUE(same(renamed, expected));

  // Anything at a name takes it; links are the cheapest things to make.
  for (int i = 4; i <= 9999; ++i) {
    std::error_code error;
    fs::create_symlink("elsewhere", folders_.replays / fmt::format("BASCUS-90000R{:04}", i), error);
    if (error) write_text(folders_.replays / fmt::format("BASCUS-90000R{:04}", i), "");
  }
  // Numbers 1 to 3 were used above and 4 to 9999 are now taken, which leaves no four-digit name.
  // The dangling links count as taken although their target does not exist.
  auto full = import_card({replay("BASCUS-90000R0005", 5)});
  ASSERT_FALSE(full);
  EXPECT_EQ(library_error_text(full.error()), "the save does not fit on an 8 MB card");
}

TEST_F(Library, ADamagedStoredFolderStopsImportsThatCompareWithIt) {
  store_save("Active", game_save(1));
  // A line that the reader of the folder layout cannot parse, so the active save can no longer be
  // read.
  write_text(folders_.saves / "Active" / "BASCUS-90000GAMEDATA" / "_children.txt", "oops\n");
  auto report = import_card({game_save(2)});
  // An unreadable stored save is not treated as merely different: whether the card's save is
  // already there cannot be told, so the import fails.
  ASSERT_FALSE(report);
  EXPECT_EQ(library_error_text(report.error()), "folder layout: child line without a name");
  EXPECT_TRUE(import_card({replay("BASCUS-90000R0001", 1)}));  // replays do not compare with it
}

TEST_F(Library, ActivationSwapsWholeFolders) {
  store_save("Save 02", game_save(2));
  // With no active save to put away, the stored one simply moves: its numbered folder goes, and
  // the list is empty.
  ASSERT_TRUE(activate_save(folders_, "Save 02"));
  EXPECT_TRUE(same(stored(folders_.saves / "Active" / "BASCUS-90000GAMEDATA"), game_save(2)));
  EXPECT_FALSE(fs::exists(folders_.saves / "Save 02"));
  EXPECT_TRUE(list_saves(folders_)->empty());

  store_save("Save 05", game_save(5));
  ASSERT_TRUE(activate_save(folders_, "Save 05"));
  EXPECT_TRUE(same(stored(folders_.saves / "Active" / "BASCUS-90000GAMEDATA"), game_save(5)));
  // The old active save is put away while Save 05 still exists, so it gets 06, the next number
  // after the highest, and not the 05 that becomes free.
  EXPECT_EQ(list_saves(folders_).value(), (std::vector<std::string>{"Save 06"}));
  EXPECT_TRUE(same(stored(folders_.saves / "Save 06" / "BASCUS-90000GAMEDATA"), game_save(2)));

  // An id is a name from the list, never a path: "../Saves/Save 06" would lead to a folder that
  // exists and is still refused.
  for (std::string_view id : {"Save 09", "Active", "..", "../Saves/Save 06", ""}) {
    auto refused = activate_save(folders_, id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(library_error_text(refused.error()), fmt::format("not in the library: {}", id));
  }
  write_text(folders_.saves / "Save 06" / "notes.txt", "kept");
  auto partly = activate_save(folders_, "Save 06");
  ASSERT_FALSE(partly);  // activated, but the folder with the player's file stays
  // The error here does not mean that nothing happened: the swap is done, and only the removal of
  // the old folder failed. Code that shows it must read the library again.
  EXPECT_EQ(partly.error().kind, LibraryError::Kind::Io);
  EXPECT_TRUE(same(stored(folders_.saves / "Active" / "BASCUS-90000GAMEDATA"), game_save(2)));
  EXPECT_EQ(read_text(folders_.saves / "Save 06" / "notes.txt"), "kept");
}

TEST_F(Library, PsuFilesAndPlainFoldersImport) {
  const SaveTree r = replay("BASCUS-90000R0042", 7);
  const Bytes psu = psu_of(r);
  auto imported = import_psu_file(folders_, psu, clock_);
  ASSERT_TRUE(imported) << library_error_text(imported.error());
  EXPECT_EQ(imported->added, (std::vector<std::string>{"BASCUS-90000R0042"}));
  // 100 bytes are fewer than one 512-byte entry, so not even the first record can be read.
  auto broken = import_psu_file(folders_, Bytes(100), clock_);
  ASSERT_FALSE(broken);
  EXPECT_EQ(library_error_text(broken.error()), "corrupt card: psu: too short");

  // A folder that holds save folders, as a card's root does.
  const fs::path chosen = temp_ / "from another tool";
  // These are plain files without any stored card entries, as a player would copy them; the import
  // has to make the entries itself.
  write_text(chosen / "BASCUS-90000GAMEDATA" / "save.dat", "progress");
  write_text(chosen / "BASCUS-90000R0100" / "replay.dat", "laps");
  write_text(chosen / "loose file", "ignored");
  fs::create_directories(chosen / "OTHER");
  auto report = import_save_folder(folders_, chosen, clock_);
  ASSERT_TRUE(report) << library_error_text(report.error());
  EXPECT_EQ(report->added, (std::vector<std::string>{"Save 01", "BASCUS-90000R0100"}));
  // A folder that is not taken is reported, while the loose file is passed over without a line.
  EXPECT_EQ(report->skipped, (std::vector<std::string>{"OTHER: not a Trackfire save"}));
  EXPECT_EQ(stored(folders_.saves / "Save 01" / "BASCUS-90000GAMEDATA").children[0].data,
            Bytes({'p', 'r', 'o', 'g', 'r', 'e', 's', 's'}));
  EXPECT_FALSE(import_save_folder(folders_, temp_ / "missing", clock_));

  // Another game's folder is skipped unread: one that no card could hold
  // (an 8 MB file and more) would fail the import if it were read.
  write_text(chosen / "BIGGAME" / "movie", "");
  // Sets the length without writing 9 MB of data. That is above the 8 MB of a card, so reading
  // this folder into a save would fail.
  fs::resize_file(chosen / "BIGGAME" / "movie", 9 * 1024 * 1024);
  auto again = import_save_folder(folders_, chosen, clock_);
  ASSERT_TRUE(again) << library_error_text(again.error());
  // The list follows the order of the names, and the save and replay from the first import no
  // longer appear as added.
  EXPECT_EQ(again->skipped, (std::vector<std::string>{"BIGGAME: not a Trackfire save", "OTHER: not a Trackfire save"}));
}

TEST_F(Library, PsuFilesTakeWhatACardWouldShow) {
  SaveTree with_deleted = replay("BASCUS-90000R0042", 7);
  with_deleted.children.push_back(file_tree("old.dat", pattern(2000, 8)));
  SaveTree foreign = folder_tree("PLACEHOLDER", {file_tree("x", pattern(10, 1)), file_tree("gone", {})});
  SaveTree bad_file = replay("BASCUS-90000R0043", 7);
  SaveTree many = replay("BASCUS-90000R0044", 7);
  // Empty files have no data, but 30,000 entries of 512 bytes come to 15,360,000 bytes, more than
  // the 8,388,608 of an 8 MB card.
  for (int i = 0; i < 30000; ++i) many.children.push_back(file_tree(fmt::format("f{}", i), {}));
  // Clears the exists bit of the entry that starts `from_end` bytes before the end.
  const auto deleted_at = [](Bytes psu, std::size_t from_end) {
    // The mode is stored low byte first at the start of the entry, so the byte at +1 is its high
    // half and the mask clears 0x8000. The image is passed by value, and the caller's copy stays
    // as it was.
    psu[psu.size() - from_end + 1] &= 0x7F;
    return psu;
  };
  const auto renamed = [](Bytes psu, std::size_t at, std::string_view name) {
    // The name field is 32 bytes long at offset 0x40 of an entry. It is cleared first, or the end
    // of a longer old name would remain behind a short new one; the new name must not be longer
    // than the field.
    std::memset(psu.data() + at + 0x40, 0, 32);
    std::memcpy(psu.data() + at + 0x40, name.data(), name.size());
    return psu;
  };
  // The offsets count 512-byte entries: the folder itself is at 0, "." and ".." follow, so the
  // first file is at 3 * 512. An empty file at the end is just its entry, 512 bytes before the
  // end.
  struct Case {
    std::string what;
    Bytes psu;
    std::vector<std::string> added;
    std::vector<std::string> skipped;
    std::string refused;
  } cases[] = {
      // old.dat is the last record: its entry and 2,000 bytes padded to 2 KiB.
      {"a deleted file",
       deleted_at(psu_of(with_deleted), 512 + 2048),
       {"BASCUS-90000R0042"},
       {"BASCUS-90000R0042/old.dat: marked deleted in the PSU file, not imported"},
       ""},
      {"another game's save",
       deleted_at(renamed(psu_of(foreign), 0, "\x82\xa0"), 512),
       {},
       {kUnknown + kUnknown + ": not a Trackfire save"},
       ""},
      {"a device name in a replay",
       renamed(psu_of(bad_file), 3 * 512, "con"),
       {},
       {},
       "name cannot be stored on a card: con"},
      {"thirty thousand empty files", psu_of(many), {}, {}, "the save does not fit on an 8 MB card"},
  };
  for (const auto& c : cases) {
    TempDir root;
    const LibraryFolders folders = library_in(root.path());
    const auto before = tree_files(root.path());
    auto report = import_psu_file(folders, c.psu, clock_);
    if (!c.refused.empty()) {
      ASSERT_FALSE(report) << c.what;
      EXPECT_EQ(library_error_text(report.error()), c.refused) << c.what;
      EXPECT_EQ(tree_files(root.path()), before) << c.what;
      continue;
    }
    ASSERT_TRUE(report) << c.what << ": " << library_error_text(report.error());
    EXPECT_EQ(report->added, c.added) << c.what;
    // In another game's save a deleted file gets no line of its own; the one line for the whole
    // folder is all that is reported.
    EXPECT_EQ(report->skipped, c.skipped) << c.what;
    EXPECT_EQ(names_in(folders.replays), c.added) << c.what;
    EXPECT_EQ(names_in(folders.saves), (std::vector<std::string>{".backup", "Active"})) << c.what;
    // Another game's save is a success that adds nothing, so there is no folder to read back.
    if (c.added.empty()) continue;
    // Kept: the replay as a card showed it, without the deleted file.
    auto kept = read_save_folder(folders.replays / c.added[0]);
    ASSERT_TRUE(kept) << c.what;
    EXPECT_TRUE(same(*kept, replay("BASCUS-90000R0042", 7))) << c.what;
  }
}

TEST_F(Library, CrashLeftoversAreClearedWhenTheLibraryOpens) {
  store_save("Active", game_save(1));
  store_save("Save 03", game_save(3));
  store_replay(replay("BASCUS-90000R0001", 1));
  fs::create_directories(folders_.saves / ".backup" / "BASCUS-90000GAMEDATA-20240101-000000");
  // One staging copy for each place where a save folder is written: the active save, a numbered
  // save, the replays and a backup.
  const std::vector<fs::path> stagings{
      folders_.saves / "Active" / ".staging-BASCUS-90000GAMEDATA",
      folders_.saves / "Save 03" / ".staging-BASCUS-90000GAMEDATA",
      folders_.replays / ".staging-BASCUS-90000R0001",
      folders_.saves / ".backup" / "BASCUS-90000GAMEDATA-20240101-000000" / ".staging-BASCUS-90000GAMEDATA",
  };
  for (const auto& staging : stagings) {
    const std::string name = staging.filename().string();
    // The marker holds the name of the folder being written, which is the staging name without its
    // prefix: ".staging-BASCUS-90000R0001" gives "BASCUS-90000R0001".
    write_text(staging / std::string(kStagingMarkerName), name.substr(std::string_view(".staging-").size()));
    write_text(staging / "_item.hex", "cut short");
  }
  // The player's, named like a staging copy.
  write_text(folders_.replays / ".staging-my notes" / "notes.txt", "mine");
  // An unfinished backup is known by its .copying ending and is removed without a line in the
  // report; the finished one beside it stays.
  write_text(folders_.backups / "20240101-000000-card.ps2.copying", "half a card");
  write_text(folders_.backups / "20231231-000000-card.ps2", "a whole backup");
  auto lines = recover_library(folders_);
  ASSERT_TRUE(lines);
  std::vector<std::string> expected;
  for (const auto& staging : stagings) {
    EXPECT_FALSE(fs::exists(staging)) << staging;
    expected.push_back("save library: leftover " + core::path_text(staging) + " removed");
  }
  // The order in which directories are walked is not fixed, so only the set of lines is compared.
  EXPECT_THAT(*lines, ::testing::UnorderedElementsAreArray(expected));
  EXPECT_EQ(read_text(folders_.replays / ".staging-my notes" / "notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(folders_.backups / "20240101-000000-card.ps2.copying"));
  EXPECT_TRUE(fs::exists(folders_.backups / "20231231-000000-card.ps2"));
  EXPECT_TRUE(same(stored(folders_.saves / "Active" / "BASCUS-90000GAMEDATA"), game_save(1)));
}

TEST(LibraryTexts, TimesAndReports) {
  using namespace std::chrono;
  // A time before 1970 is held at the epoch instead of being written with an earlier year.
  EXPECT_EQ(iso_utc_time(system_clock::time_point(seconds(-100))), "1970-01-01T00:00:00Z");
  // The 900 milliseconds are cut off. Rounding up would pass midnight and give 1 March instead of
  // the leap day.
  EXPECT_EQ(iso_utc_time(system_clock::time_point(milliseconds(1709251199900))), "2024-02-29T23:59:59Z");
  EXPECT_EQ(debug_report(Report{}), "Report { added: [], unchanged: [], skipped: [], replaced_active: false }");
  // Quotes and backslashes inside a name are escaped with a backslash, so a name cannot be
  // mistaken for the end of its string.
  EXPECT_EQ(debug_report(Report{{"Save 01", "BASCUS-90000R0001"}, {"a\"b"}, {"c\\d: not a Trackfire save"}, true}),
            "Report { added: [\"Save 01\", \"BASCUS-90000R0001\"], unchanged: [\"a\\\"b\"], skipped: "
            "[\"c\\\\d: not a Trackfire save\"], replaced_active: true }");
  const std::pair<std::string_view, bool> names[] = {{"BASCUS-90000R0001", true},  {"BASCUS-90000B9999", true},
                                                     {"BASCUS-90000r0001", false}, {"BASCUS-90000R001", false},
                                                     {"BASCUS-90000R00a1", false}, {"XBASCUS-90000R0001", false}};
  // The whole name has to match: a character in front, a lower-case r, three digits or a letter
  // among the four digits each make it fail.
  for (auto [name, replay] : names) EXPECT_EQ(is_replay_name(name), replay) << name;
}

}  // namespace
}  // namespace velorum::saves
