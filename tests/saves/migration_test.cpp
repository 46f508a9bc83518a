/*
 * Runs the move of an old save library into a saves folder and a replays folder on real files in a
 * temporary directory. Tests lay out old and current folders, call `run`, then compare its result,
 * the folder trees and the record kept under `config`. Since `run` searches for the old folders
 * again on every call, a second call on the same tree plays the part of the next program start.
 * The record steers that start: "migrated" ends the work, while "swapping" and "copying" tell it
 * which stamp's unfinished folders to complete or clear. The helpers for names, listing, room and
 * hashing are tested at the end without the fixture.
 */
#include "saves/migration.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "saves/files.h"
#include "saves/library.h"
#include "saves_test_support.h"

namespace velorum::saves {
namespace {

using namespace test;

// Goes into the staging names, the park name and the record's `at_utc`, so a fixed value lets the
// tests spell out whole paths and the whole record.
constexpr std::string_view kStamp = "20240229-235959";

// GoogleTest builds a new fixture for each test, so each begins with its own `temp_`. A test that
// loops over cases has to empty it by itself.
class Migration : public ::testing::Test {
 protected:
  fs::path local() const { return temp_ / "local"; }
  fs::path marker() const { return temp_ / "config" / "library-migration.json"; }
  OldLibrary old() const { return find_old_library(local()); }
  CurrentFolders current() const { return {temp_ / "Trackfire" / "Saves", temp_ / "Trackfire" / "Replays"}; }
  // The copy function is a parameter so that a test can make it fail or spoil a file. A second run
  // in one test can pass another stamp to get staging and park names the first run did not use.
  LibraryMigration run(const CopyFile& copy = plain_file_copy(), std::string_view stamp = kStamp) {
    return migrate_save_library(old(), current(), local(), marker(), std::string(stamp), copy);
  }
  std::string log(const LibraryMigration& result) const { return library_migration_log_lines(result, current()); }
  // A typical old library: the card's folders, stored saves and both replays folders.
  void old_library() {
    write_text(local() / "library" / "memcard" / "BASCUS-90000GAMEDATA" / "y", "active save");
    // This folder and the next two probe which names on the card count as replays: `R0001` is
    // sorted out to the replays folder, while lower-case `b0001` and three-digit `R001` stay with
    // the active save.
    write_text(local() / "library" / "memcard" / "BASCUS-90000R0001" / "a", "replay one");
    write_text(local() / "library" / "memcard" / "BASCUS-90000b0001" / "b", "lower-case b");
    write_text(local() / "library" / "memcard" / "BASCUS-90000R001" / "c", "too short");
    // Although it lies inside `memcard`, this folder ends up beside `Active` in the new saves
    // folder, not within it.
    write_text(local() / "library" / "memcard" / ".backup" / "x", "backup");
    write_text(local() / "library" / "memcard" / "loose.bin", "a file of the card's root");
    write_text(local() / "library" / "saves" / "Save 01" / "BASCUS-90000GAMEDATA" / "_item.hex", "stored");
    write_text(local() / "library" / "replays" / "BASCUS-90000R0002" / "r", "replay two");
    write_text(local() / "replays" / "BASCUS-90000B0003" / "r", "replay three");
  }

  TempDir temp_;
};

TEST_F(Migration, MovesEveryFileAndParksTheOldFolders) {
  old_library();
  const auto before = tree_files(local());
  const auto result = run();
  ASSERT_EQ(result.kind, LibraryMigration::Kind::Moved) << result.reason;
  EXPECT_EQ(result.files, 9u);
  // The lengths of the nine texts in the order `old_library` writes them, 101 bytes in all. The
  // record and the log line below repeat that total.
  EXPECT_EQ(result.bytes, 11u + 10 + 12 + 9 + 6 + 25 + 6 + 10 + 12);
  EXPECT_TRUE(result.park_problems.empty());

  // The whole tree is compared, folders included, so a stray or missing entry fails as well as a
  // wrong content. The card's content goes under `Active`, and a stored save such as `Save 01`
  // keeps its name at the top.
  const std::map<std::string, std::string> saves{
      {"Active", "<dir>"},
      {"Active/BASCUS-90000GAMEDATA", "<dir>"},
      {"Active/BASCUS-90000GAMEDATA/y", "active save"},
      {"Active/BASCUS-90000b0001", "<dir>"},
      {"Active/BASCUS-90000b0001/b", "lower-case b"},
      {"Active/BASCUS-90000R001", "<dir>"},
      {"Active/BASCUS-90000R001/c", "too short"},
      {"Active/loose.bin", "a file of the card's root"},
      {".backup", "<dir>"},
      {".backup/x", "backup"},
      {"Save 01", "<dir>"},
      {"Save 01/BASCUS-90000GAMEDATA", "<dir>"},
      {"Save 01/BASCUS-90000GAMEDATA/_item.hex", "stored"},
  };
  EXPECT_EQ(tree_files(current().saves), saves);
  // Three sources meet in one flat folder: the first replay comes from the card, the second from
  // `library/replays` and the third from `local/replays`.
  const std::map<std::string, std::string> replays{
      {"BASCUS-90000R0001", "<dir>"}, {"BASCUS-90000R0001/a", "replay one"},
      {"BASCUS-90000R0002", "<dir>"}, {"BASCUS-90000R0002/r", "replay two"},
      {"BASCUS-90000B0003", "<dir>"}, {"BASCUS-90000B0003/r", "replay three"},
  };
  EXPECT_EQ(tree_files(current().replays), replays);

  // The old folders are parked whole under their part names, never deleted.
  const fs::path park = local() / "library.migrated-20240229-235959";
  EXPECT_EQ(result.parked, park);
  EXPECT_EQ(read_text(park / "memcard" / "BASCUS-90000GAMEDATA" / "y"), "active save");
  // The replays folder directly under `local` is parked under another name, because
  // `library/replays` is also called `replays` and both go into the same park folder.
  EXPECT_EQ(read_text(park / "replays-data-folder" / "BASCUS-90000B0003" / "r"), "replay three");
  std::size_t parked_files = 0;
  // The comparison adds 1 for a file and 0 for a folder. All nine originals must be there,
  // including the replays that were sorted out of the card.
  for (const auto& [path, content] : tree_files(park)) parked_files += content != "<dir>";
  EXPECT_EQ(parked_files, 9u);
  EXPECT_FALSE(fs::exists(local() / "library" / "memcard"));
  EXPECT_FALSE(fs::exists(local() / "replays"));
  // The staging folder became the current folder by a rename, so nothing may remain under its old
  // name.
  EXPECT_FALSE(fs::exists(temp_ / "Trackfire" / ".Saves.migrating-20240229-235959"));
  (void)before;

  // Paths are put through the JSON writer so that backslashes in Windows paths are escaped as they
  // are in the record.
  const auto quoted = [](const fs::path& p) { return nlohmann::json(p.string()).dump(); };
  // Compared as text, which pins the sorted keys and the indent of two as well as the values.
  // `from` lists the card and the stored saves, not the two replays folders.
  EXPECT_EQ(read_text(marker()),
            fmt::format(R"({{
  "at_utc": "20240229-235959",
  "bytes": 101,
  "files": 9,
  "from": [
    {},
    {}
  ],
  "park_problems": [],
  "parked": {},
  "schema": 1,
  "status": "migrated",
  "to": {{
    "replays": {},
    "saves": {}
  }}
}})",
                        quoted(local() / "library" / "memcard"), quoted(local() / "library" / "saves"), quoted(park),
                        quoted(current().replays), quoted(current().saves)));
  EXPECT_EQ(log(result), fmt::format("save library: moved 9 files (101 bytes, size and sha256 checked) to {} and {}; "
                                     "old folders kept in {}",
                                     current().saves.string(), current().replays.string(), park.string()));

  // Later starts look no further.
  old_library();
  // Files now lie on both sides, which would otherwise be a conflict. `AlreadyMoved` shows that
  // the record is consulted before the folders are compared.
  const auto again = run();
  EXPECT_EQ(again.kind, LibraryMigration::Kind::AlreadyMoved);
  EXPECT_EQ(log(again), "save library: already moved to the Documents library");
}

TEST_F(Migration, NothingToMoveWritesNoMarker) {
  // Folders without a file in them do not count as a library. With no record written, a later
  // start looks again and can still move files that turn up.
  fs::create_directories(local() / "library" / "memcard" / "empty");
  fs::create_directories(local() / "replays");
  const auto result = run();
  EXPECT_EQ(result.kind, LibraryMigration::Kind::NothingToMigrate);
  EXPECT_EQ(log(result), "save library: nothing to move from the old AppData library");
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(current().saves));
}

TEST_F(Migration, OnlyAMigratedMarkerStopsTheWork) {
  old_library();
  for (std::string_view status : {"conflict", "failed", "swapping", "nothing-to-migrate"}) {
    write_text(marker(), fmt::format(R"({{"status": "{}", "at_utc": "19990101-000000"}})", status));
    EXPECT_EQ(read_library_migration(marker()), std::optional<std::string>(status));
  }
  // A status that is not a string and a record that is not JSON both read as no status, without an
  // exception.
  write_text(marker(), R"({"status": 3})");
  EXPECT_FALSE(read_library_migration(marker()));
  write_text(marker(), "not json");
  EXPECT_FALSE(read_library_migration(marker()));
  // The record is still "not json" here, and a run that cannot read it goes on as if there were
  // none.
  EXPECT_EQ(run().kind, LibraryMigration::Kind::Moved);
}

TEST_F(Migration, FilesOnBothSidesAreAConflict) {
  old_library();
  fs::create_directories(current().saves / "Active");
  // These empty folders are decoys: only files are counted, so `new_files` must be 1 from
  // `mine.txt` alone.
  fs::create_directories(current().replays / "empty" / "deeper");
  write_text(current().saves / "Active" / "mine.txt", "new");
  const auto before = tree_files(temp_.path());
  const auto result = run();
  ASSERT_EQ(result.kind, LibraryMigration::Kind::Conflict);
  EXPECT_EQ(result.old_files, 9u);
  EXPECT_EQ(result.new_files, 1u);
  auto after = tree_files(temp_.path());
  // The record and its folder are the only things a conflict may add, so they are taken out before
  // the trees are compared.
  after.erase("config");
  after.erase("config/library-migration.json");
  EXPECT_EQ(after, before);
  EXPECT_NE(read_text(marker()).find("\"new_files\": 1,\n  \"old_files\": 9,"), std::string::npos);
  EXPECT_EQ(log(result), fmt::format("save library: WARNING both the old AppData library (9 files) and {} / {} (1 "
                                     "files) hold saves; nothing was merged or overwritten, the Documents library is "
                                     "used and the old folders are left as they are",
                                     current().saves.string(), current().replays.string()));

  // Empty folders alone are no conflict: they make room for the move.
  fs::remove(current().saves / "Active" / "mine.txt");
  // The record still says "conflict" from the run before, and that does not hold this one back.
  EXPECT_EQ(run().kind, LibraryMigration::Kind::Moved);
  EXPECT_FALSE(fs::exists(current().replays / "empty"));
}

TEST_F(Migration, FailuresLeaveTheOldLibraryAndTheCurrentFoldersAsTheyWere) {
  old_library();
  // An empty current folder would have to make way for the move, so it shows whether a failed run
  // puts back what it cleared.
  fs::create_directories(current().saves / "Active");
  const auto before = tree_files(temp_.path());
  // Compares everything under `temp_` except the record, so staging folders left behind count as a
  // change too.
  const auto unchanged = [&] {
    auto after = tree_files(temp_.path());
    after.erase("config");
    after.erase("config/library-migration.json");
    return after == before;
  };

  // The same replay in both old replays folders.
  write_text(local() / "replays" / "BASCUS-90000R0002" / "r", "twin");
  // `old_library` put another `BASCUS-90000R0002/r` into `library/replays`. Both files map to the
  // same target, and the run refuses instead of letting one win. The reason names the path in the
  // staging folder, not the final one.
  auto twin = run();
  ASSERT_EQ(twin.kind, LibraryMigration::Kind::Failed);
  EXPECT_EQ(
      twin.reason,
      fmt::format("two old files would land on {}; nothing was moved",
                  (temp_ / "Trackfire" / ".Replays.migrating-20240229-235959" / "BASCUS-90000R0002" / "r").string()));
  EXPECT_NE(read_text(marker()).find("\"status\": \"failed\""), std::string::npos);
  // Takes the twin away again, which restores the state in `before`; the `unchanged` checks below
  // depend on it.
  fs::remove_all(local() / "replays" / "BASCUS-90000R0002");
  EXPECT_FALSE(fs::exists(temp_ / "Trackfire" / ".Replays.migrating-20240229-235959"));

  // A copy that does not match its source.
  const CopyFile spoiling = [](const fs::path& from,
                               const fs::path& to) -> std::expected<std::uint64_t, std::error_code> {
    // The real copy is made first and its success is returned, but the target `y` then holds
    // "changed on the way" instead of "active save". Only a check of the written file against its
    // source can notice that.
    auto copied = plain_file_copy()(from, to);
    if (to.filename() == "y") write_text(to, "changed on the way");
    return copied;
  };
  auto bad_copy = run(spoiling);
  ASSERT_EQ(bad_copy.kind, LibraryMigration::Kind::Failed);
  EXPECT_TRUE(bad_copy.reason.ends_with("does not match its source after the copy (size or sha256)"))
      << bad_copy.reason;
  EXPECT_TRUE(unchanged());

  // Fails at the first file with an error code, where the copy above reported success. The reason
  // must therefore start with "copy " and not speak of a mismatch.
  const CopyFile failing = [](const fs::path&, const fs::path&) -> std::expected<std::uint64_t, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
  };
  auto no_copy = run(failing);
  ASSERT_EQ(no_copy.kind, LibraryMigration::Kind::Failed);
  EXPECT_TRUE(no_copy.reason.starts_with("copy ")) << no_copy.reason;
  EXPECT_TRUE(unchanged());
  EXPECT_EQ(log(no_copy),
            "save library: WARNING the move to Documents failed and was undone; the old library is "
            "untouched: " +
                no_copy.reason);
  EXPECT_EQ(run().kind, LibraryMigration::Kind::Moved);  // and the next start tries again
}

TEST_F(Migration, ParkAndMarkerProblemsNeverUndoTheMove) {
  old_library();
  // A plain file occupies the park folder's name, so the old folders cannot be put there. The next
  // line blocks the record in the same way.
  write_text(local() / "library.migrated-20240229-235959", "in the way");
  write_text(temp_ / "config", "a file where the config folder should be");
  const auto result = run();
  ASSERT_EQ(result.kind, LibraryMigration::Kind::Moved);
  // An assertion that stops the test, since the lines below index both entries. The parking
  // problem comes first and the record's second, and the log line keeps that order.
  ASSERT_EQ(result.park_problems.size(), 2u);
  EXPECT_TRUE(result.park_problems[0].starts_with((local() / "library.migrated-20240229-235959").string() + ": "));
  EXPECT_TRUE(result.park_problems[1].starts_with("marker not written: ")) << result.park_problems[1];
  EXPECT_TRUE(fs::exists(local() / "library" / "memcard"));  // nothing parked
  EXPECT_EQ(read_text(current().replays / "BASCUS-90000R0001" / "a"), "replay one");
  EXPECT_TRUE(log(result).ends_with("; " + result.park_problems[0] + "; " + result.park_problems[1]));
  // The next start finds files on both sides and leaves them be.
  EXPECT_EQ(run(plain_file_copy(), "20240301-000000").kind, LibraryMigration::Kind::Conflict);
}

TEST_F(Migration, AStartAfterACrashMidSwapFinishesOrRestartsIt) {
  // What a crash leaves at each point of the swap, made by hand: the intent
  // record, the staged copies and the current folders.
  const auto staged = [&](const fs::path& folder) { return migrating_name(folder, "19990101-000000"); };
  // Saves are renamed before replays, so there is no case with only the replays swapped.
  struct Case {
    std::string what;
    bool saves_swapped, replays_swapped;
  } cases[] = {{"before either rename", false, false},
               {"between the two renames", true, false},
               {"after both renames", true, true}};
  for (const auto& c : cases) {
    // All cases share one fixture, and a "migrated" record from the case before would end the next
    // run at once.
    fs::remove_all(temp_.path());
    fs::create_directories(temp_.path());
    old_library();
    write_text(marker(), R"({"at_utc": "19990101-000000", "status": "swapping"})");
    write_text(staged(current().saves) / "Active" / "BASCUS-90000GAMEDATA" / "y", "active save");
    write_text(staged(current().replays) / "BASCUS-90000R0001" / "a", "replay one");
    // The renames work because the current folders do not exist yet; the staged copies above
    // created only their parent.
    if (c.saves_swapped) fs::rename(staged(current().saves), current().saves);
    if (c.replays_swapped) fs::rename(staged(current().replays), current().replays);
    // A staging copy of an even earlier run that no record names any more.
    write_text(migrating_name(current().saves, "19980101-000000") / "stale", "x");

    const auto result = run();
    // In the cases already swapped, files lie on both sides, yet the result is not a conflict: the
    // "swapping" record marks the new ones as the move's own.
    ASSERT_EQ(result.kind, LibraryMigration::Kind::Moved) << c.what << ": " << result.reason;
    EXPECT_EQ(read_text(current().saves / "Active" / "BASCUS-90000GAMEDATA" / "y"), "active save") << c.what;
    EXPECT_EQ(read_text(current().replays / "BASCUS-90000R0001" / "a"), "replay one") << c.what;
    EXPECT_EQ(read_library_migration(marker()), std::optional<std::string>("migrated")) << c.what;
    EXPECT_FALSE(fs::exists(local() / "library" / "memcard")) << c.what;
    // Names starting with a dot are staging folders. Those of the recorded stamp must be gone,
    // whether renamed into place or removed, and only the one that no record names may stay.
    for (const auto& entry : fs::directory_iterator(temp_ / "Trackfire"))
      EXPECT_TRUE(!name_text(entry.path()).starts_with(".") ||
                  entry.path() == migrating_name(current().saves, "19980101-000000"))
          << c.what << ": " << entry.path();
    EXPECT_EQ(read_text(migrating_name(current().saves, "19980101-000000") / "stale"), "x") << c.what;
    // A swap already begun is finished under its own stamp; one never begun starts over.
    EXPECT_EQ(result.parked.filename().string(),
              c.saves_swapped ? "library.migrated-19990101-000000" : "library.migrated-20240229-235959")
        << c.what;
  }
}

// A start after a crash while the copies were made: the staging folders of
// the run its record names go, each with a line for the log. Folders of the
// same look that no record names (a player's, an older launcher's, those of a
// run whose record says it ended) stay.
TEST_F(Migration, CopiesOfARunCutShortGoByTheRecordNotByTheName) {
  const std::string earlier = "19990101-000000";
  // They carry a different stamp, a word instead of a stamp, and nothing after the dash. Matching
  // by prefix alone would catch all three.
  const std::vector<fs::path> look_alikes = {migrating_name(current().saves, "19980101-000000"),
                                             migrating_name(current().replays, "notes"),
                                             temp_ / "Trackfire" / ".Saves.migrating-"};
  // A null status stands for no record at all. Only "copying" marks a run that was cut short while
  // it still owned its staging folders.
  struct Case {
    const char* status;
    bool removed;
  } cases[] = {{"copying", true}, {"failed", false}, {"conflict", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status ? c.status : "no record");
    fs::remove_all(temp_.path());
    fs::create_directories(temp_.path());
    old_library();
    if (c.status) write_text(marker(), fmt::format(R"({{"at_utc": "{}", "status": "{}"}})", earlier, c.status));
    const fs::path saves_copy = migrating_name(current().saves, earlier);
    const fs::path replays_copy = migrating_name(current().replays, earlier);
    write_text(saves_copy / "Active" / "BASCUS-90000GAMEDATA" / "y", "active save");
    write_text(replays_copy / "BASCUS-90000R0001" / "a", "replay one");
    for (const auto& folder : look_alikes) write_text(folder / "mine", "the player's");

    const auto result = run();
    // The move succeeds even where the earlier copies stay, because this run stages under `kStamp`
    // and does not meet them.
    ASSERT_EQ(result.kind, LibraryMigration::Kind::Moved) << result.reason;
    EXPECT_EQ(read_text(current().saves / "Active" / "BASCUS-90000GAMEDATA" / "y"), "active save");
    for (const auto& folder : look_alikes) EXPECT_EQ(read_text(folder / "mine"), "the player's") << folder;
    if (c.removed) {
      // The whole list is compared: saves before replays, one line for each folder, and nothing
      // about the look-alikes.
      EXPECT_EQ(result.cleared,
                (std::vector<std::string>{"save library: leftover " + saves_copy.string() + " removed",
                                          "save library: leftover " + replays_copy.string() + " removed"}));
      EXPECT_FALSE(fs::exists(saves_copy));
      EXPECT_FALSE(fs::exists(replays_copy));
    } else {
      EXPECT_TRUE(result.cleared.empty());
      EXPECT_EQ(read_text(saves_copy / "Active" / "BASCUS-90000GAMEDATA" / "y"), "active save");
      EXPECT_EQ(read_text(replays_copy / "BASCUS-90000R0001" / "a"), "replay one");
    }
  }
}

// A folder already under this run's own staging name is none of its copies:
// the run stops before it makes or removes anything.
TEST_F(Migration, AFolderUnderTheRunsStagingNameIsNeverUsedOrRemoved) {
  old_library();
  // Only the replays name is taken. The missing saves staging folder below then shows that both
  // names are checked before either folder is made.
  write_text(migrating_name(current().replays, std::string(kStamp)) / "mine", "the player's");
  const auto result = run();
  ASSERT_EQ(result.kind, LibraryMigration::Kind::Failed);
  EXPECT_EQ(result.reason,
            migrating_name(current().replays, std::string(kStamp)).string() + " is in the way; nothing was moved");
  EXPECT_EQ(read_text(migrating_name(current().replays, std::string(kStamp)) / "mine"), "the player's");
  EXPECT_FALSE(fs::exists(migrating_name(current().saves, std::string(kStamp))));
  // The next start, a second later, moves the library.
  EXPECT_EQ(run(plain_file_copy(), "20240301-000000").kind, LibraryMigration::Kind::Moved);
}

TEST(MigrationHelpers, NamesListsAndRoom) {
  TempDir temp;
  EXPECT_EQ(migrating_name(temp / "Saves", "S"), temp / ".Saves.migrating-S");
  // Appending an empty part gives a path with a trailing separator and an empty file name. The
  // name must still come from `Saves`, not from that empty part.
  EXPECT_EQ(migrating_name(fs::path("Saves") / "", "S"), fs::path(".Saves.migrating-S"));

  // A missing folder is an empty list and not an error, so callers need not test for it first.
  EXPECT_TRUE(list_files_below(temp / "missing")->empty());
  // Written out of order on purpose: the list must come back sorted by path, with `a` before `b/1`
  // and `b/2`.
  write_text(temp / "tree" / "b" / "2", "");
  write_text(temp / "tree" / "a", "");
  write_text(temp / "tree" / "b" / "1", "");
  EXPECT_EQ(list_files_below(temp / "tree").value(),
            (std::vector<fs::path>{temp / "tree" / "a", temp / "tree" / "b" / "1", temp / "tree" / "b" / "2"}));
  // A path that is itself a file has nothing below it and does not list itself.
  EXPECT_TRUE(list_files_below(temp / "tree" / "a")->empty());

  fs::create_directories(temp / "room" / "x" / "y");
  fs::create_directories(temp / "room" / "z");
  // The check also acts: it removes a tree made only of empty folders, so that a rename can take
  // its place.
  EXPECT_TRUE(check_move_conflicts(temp / "room"));
  EXPECT_FALSE(fs::exists(temp / "room"));
  write_text(temp / "full" / "x" / "file", "");
  // The error names the folder that directly holds the file, `full/x`, and not the folder that was
  // asked about.
  EXPECT_EQ(check_move_conflicts(temp / "full").error(),
            fmt::format("{} is not empty", (temp / "full" / "x").string()));
  EXPECT_TRUE(fs::exists(temp / "full" / "x" / "file"));
  EXPECT_TRUE(check_move_conflicts(temp / "missing"));

  write_text(temp / "hashed", "abc");
  auto hashed = file_size_and_sha256(temp / "hashed");
  ASSERT_TRUE(hashed);
  EXPECT_EQ(hashed->first, 3u);
  EXPECT_EQ(hashed->second[0], 0xba);  // SHA-256("abc") begins ba 78 16 bf
  EXPECT_EQ(hashed->second[3], 0xbf);
  EXPECT_FALSE(file_size_and_sha256(temp / "missing"));
}

}  // namespace
}  // namespace velorum::saves
