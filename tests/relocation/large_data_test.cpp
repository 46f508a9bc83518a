/*
 * Checks how relocate_large_data brings the game files, kz7-gs, runtime, sessions, logs and
 * textures of an old folder into a new data root. The tests lay out small trees in a scratch
 * folder, run the move on a request built by Move, and compare the report, its log lines, the
 * trees and the marker file. File operations are passed in, so a test can refuse a rename, act as
 * if two disks were involved or step in during a copy. The marker is expected after a run that had
 * items and no failure; once it exists, later runs end early with MovedBefore.
 */
#include "relocation/large_data.h"

#include <gtest/gtest.h>

#include "core/digest.h"
#include "relocation/markers.h"
#include "relocation_test_support.h"

namespace velorum::relocation {
namespace {

using namespace test;
using Kind = ItemOutcome::Kind;
using ReportKind = LargeDataReport::Kind;

// The contents are short so that sizes can be checked by hand: the game files (disc and prepared
// together) come to 3 + 2 + 3 = 8 bytes.
const Tree kOldData = {{"disc/game.iso", "ISO"},        {"prepared/prepare.json", "{}"},
                       {"prepared/SCUS_900.00", "ELF"}, {"gs/current.txt", "1.2.0"},
                       {"runtime/card.ps2", "CARD"},    {"sessions/1700000000/game.log", "log"},
                       {"logs/launcher.log", "old log"}};

struct Move {
  fs::path source;
  fs::path data_root;
  std::vector<std::pair<fs::path, Digests>> verified;  // what the verifier was asked

  // The verifier keeps a pointer to this Move, so the Move must outlive the request and stay at
  // the same address while a move runs.
  LargeDataRequest request(bool game_running = false) {
    return {.textures = {source / "Textures"},
            .marker = data_root / "migration-1.2.1.json",
            .source = source,
            .data_root = data_root,
            .label = "from-1.2.0",
            .stamp = "20240102-030405",
            .verifier = [this](const fs::path& folder, const Digests& digests) -> std::expected<void, std::string> {
              // Accepts whatever it is given and only notes the call; a test that needs a refusal
              // puts its own verifier into the request.
              verified.emplace_back(folder, digests);
              return {};
            },
            .game_running = [game_running] { return game_running; }};
  }
};

// Returns a reference into the report, so the report has to be a named variable that outlives the
// result.
const ItemOutcome& item(const LargeDataReport& report, std::string_view name) {
  for (const auto& i : report.items)
    if (i.name == name) return i.outcome;
  // A missing item ends the test with an exception instead of comparing against some default
  // outcome.
  throw std::runtime_error("no item");
}

TEST(LargeData, OnOneDiskEveryFolderMovesByOneRename) {
  TempDir dir;
  Move move{dir / "old", dir / "data"};
  write_tree(move.source, kOldData);
  write_tree(move.source, {{"Textures/car.png", "PNG"}});
  // The data root has a log of its own already, which forces the old logs to a second place below
  // it.
  write_tree(move.data_root, {{"logs/launcher.log", "today's log"}});

  const auto report = relocate_large_data(move.request(), file_system_ops(), {});
  ASSERT_EQ(report.kind, ReportKind::Items);
  // Seven files in six folders plus the textures give six items, because disc and prepared count
  // as the one item "game files".
  ASSERT_EQ(report.items.size(), 6u);
  EXPECT_EQ(item(report, "game files"), (ItemOutcome{.kind = Kind::Moved, .to = move.data_root, .renamed = true}));
  ASSERT_EQ(move.verified.size(), 1u);
  EXPECT_EQ(move.verified[0].first, move.data_root);
  // Renamed files are not read, so the verifier gets no digests and looks at the data root itself,
  // where the folders already are.
  EXPECT_TRUE(move.verified[0].second.empty());
  // The label of the request names the fallback folder: logs/launcher.log ends up as
  // logs/from-1.2.0/logs/launcher.log.
  EXPECT_EQ(item(report, "logs").to, move.data_root / "logs" / "from-1.2.0" / "logs")
      << "the data root's own logs are not merged into";
  EXPECT_EQ(read_tree(move.data_root / "logs"),
            (Tree{{"launcher.log", "today's log"}, {"from-1.2.0/logs/launcher.log", "old log"}}));
  EXPECT_EQ(read_text(move.data_root / "Textures/car.png"), "PNG");

  const auto lines = large_data_log_lines(report);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], fmt::format("large data: game files moved to {} (renamed)", display(move.data_root)));
  auto marker = read_json_file(move.data_root / "migration-1.2.1.json");
  ASSERT_TRUE(marker);
  // The marker stores the very lines that go to the log, so a change to their wording changes the
  // marker too.
  EXPECT_EQ((*marker)["units"], nlohmann::json(lines));
  EXPECT_EQ((*marker)["from"], display(move.source));

  // New files in the source do not matter once the marker is there.
  write_tree(move.source, {{"runtime/new.bin", "new"}});
  EXPECT_EQ(relocate_large_data(move.request(), file_system_ops(), {}).kind, ReportKind::MovedBefore);
}

TEST(LargeData, EmptySourcesAndARunningGame) {
  TempDir dir;
  Move move{dir / "old", dir / "data"};
  // The text "<folder>" stands for a folder without files in a Tree. Folders alone, even nested
  // ones, do not count as something to move.
  write_tree(move.source, {{"disc", "<folder>"}, {"runtime/sub", "<folder>"}});
  LargeDataRequest empty = move.request();
  bool asked = false;
  // The assignment both notes the call and answers true, so a question asked too early would show
  // in the flag and in the report's kind.
  empty.game_running = [&asked] { return asked = true; };
  auto report = relocate_large_data(empty, file_system_ops(), {});
  EXPECT_EQ(report.kind, ReportKind::Items) << "an empty source wins over a running game";
  EXPECT_FALSE(asked) << "whether the game runs is asked only with something to move";
  EXPECT_TRUE(report.items.empty());
  EXPECT_TRUE(large_data_log_lines(report).empty());
  EXPECT_FALSE(fs::exists(move.data_root / "migration-1.2.1.json"));

  write_tree(move.source, kOldData);
  report = relocate_large_data(move.request(true), file_system_ops(), {});
  EXPECT_EQ(report.kind, ReportKind::NotMovedNow);
  EXPECT_EQ(large_data_log_lines(report), std::vector<std::string>{"large data: not moved now (Trackfire is running)"});
  // The tree lists a folder by itself only while it is empty: disc now holds game.iso and drops
  // out, while runtime/sub is still empty and has to be added to the expected files.
  Tree untouched = kOldData;
  untouched["runtime/sub"] = "<folder>";
  EXPECT_EQ(read_tree(move.source), untouched);
  EXPECT_FALSE(fs::exists(move.data_root / "migration-1.2.1.json"));
}

TEST(LargeData, DataAlreadyThereIsLeftInPlace) {
  TempDir dir;
  Move move{dir / "old", dir / "data"};
  write_tree(move.source, kOldData);
  write_tree(move.source, {{"Textures/a.png", "A"}});
  // Each entry blocks one item in its own way. The prepared folder exists on both sides, which is
  // enough to hold back all game files, disc included. For runtime both the first choice and the
  // fallback below logs/from-1.2.0 are taken. Nothing is in the way of sessions.
  write_tree(move.data_root, {{"prepared/prepare.json", "newer"},
                              {"gs/current.txt", "1.2.1"},
                              {"runtime/x", "1"},
                              {"logs/from-1.2.0/runtime/y", "2"},
                              {"Textures/b.png", "B"}});
  const auto report = relocate_large_data(move.request(), file_system_ops(), {});
  EXPECT_EQ(item(report, "game files").kind, Kind::LeftInPlace);
  EXPECT_EQ(item(report, "game files").reason,
            fmt::format("{} already has game files; the older copy in {} is not used and may be deleted",
                        display(move.data_root), display(move.source)));
  EXPECT_EQ(item(report, "kz7-gs").reason,
            fmt::format("{} already has it; the older copy in {} is not used and may be deleted",
                        display(move.data_root / "gs"), display(move.source / "gs")));
  // The reason names the fallback folder, the last place tried, and not the data root's own
  // runtime folder.
  EXPECT_EQ(item(report, "runtime").reason,
            fmt::format("{} already has it", display(move.data_root / "logs" / "from-1.2.0" / "runtime")));
  EXPECT_EQ(item(report, "textures").reason,
            fmt::format("{} already has textures; {} is not used", display(move.data_root / "Textures"),
                        display(move.source / "Textures")));
  EXPECT_EQ(item(report, "sessions").kind, Kind::Moved);
  EXPECT_TRUE(fs::exists(move.data_root / "migration-1.2.1.json")) << "nothing failed, so the move is recorded";
  EXPECT_EQ(read_text(move.data_root / "prepared/prepare.json"), "newer");
}

TEST(LargeData, AnEmptyPreparedFolderInTheDataRootIsReplaced) {
  TempDir dir;
  Move move{dir / "old", dir / "data"};
  write_tree(move.source, {{"prepared/prepare.json", "{}"}});
  // Folders without a single file do not count as data, so they must not block the move, and none
  // of them may survive in the result.
  write_tree(move.data_root, {{"prepared/leftover/empty", "<folder>"}});
  const auto report = relocate_large_data(move.request(), file_system_ops(), {});
  EXPECT_EQ(item(report, "game files").kind, Kind::Moved);
  EXPECT_EQ(read_tree(move.data_root / "prepared"), (Tree{{"prepare.json", "{}"}}));
}

// A start stopped between the two renames left "disc" in the data root and
// "prepared" in the old place: the next start moves the other one too.
TEST(LargeData, AGameFilesMoveStoppedHalfWayIsFinished) {
  TempDir dir;
  Move move{dir / "old", dir / "data"};
  write_tree(move.source, {{"prepared/prepare.json", "{}"}});
  write_tree(move.data_root, {{"disc/game.iso", "ISO"}});
  const auto report = relocate_large_data(move.request(), file_system_ops(), {});
  EXPECT_EQ(item(report, "game files"), (ItemOutcome{.kind = Kind::Moved, .to = move.data_root, .renamed = true}));
  Tree moved = read_tree(move.data_root);
  // The marker is written into the data root itself, so it is taken out before the tree is
  // compared with the moved files alone.
  moved.erase("migration-1.2.1.json");
  EXPECT_EQ(moved, (Tree{{"disc/game.iso", "ISO"}, {"prepared/prepare.json", "{}"}}));
  EXPECT_EQ(read_tree(move.source), Tree{});
}

TEST(LargeData, ASecondFailedRenameOfTheGameFilesPutsTheFirstBack) {
  TempDir dir;
  Move move{dir / "old", dir / "data"};
  write_tree(move.source, kOldData);
  RelocationOps ops = file_system_ops();
  // The disc folder is renamed first and goes through; the refusal comes only at prepared, when
  // there is already something to undo.
  ops.rename = rename_failing_for({move.source / "prepared"}, {"Access is denied", true});
  const auto report = relocate_large_data(move.request(), ops, {});
  EXPECT_EQ(item(report, "game files"),
            (ItemOutcome{.kind = Kind::NotMoved,
                         .reason = fmt::format("{} -> {}: Access is denied", display(move.source / "prepared"),
                                               display(move.data_root))}))
      << "no copy once the first folder was renamed";
  EXPECT_EQ(read_text(move.source / "disc/game.iso"), "ISO");
  EXPECT_FALSE(fs::exists(move.data_root / "disc"));
  EXPECT_FALSE(fs::exists(move.data_root / "migration-1.2.1.json")) << "the next start tries again";
  EXPECT_EQ(large_data_log_lines(report)[0],
            fmt::format("large data: WARNING game files not moved, the old place stays in use: {}",
                        item(report, "game files").reason));
}

// The same move across disks, once made real with a tmpfs and once with the
// rename's answer injected.
void check_copied_move(Move& move, const RelocationOps& ops) {
  write_tree(move.source, kOldData);
  // The empty folder is there to show that a copy carries files only: it is missing from the
  // expected tree below, yet it must not remain in the source either.
  write_tree(move.source, {{"Textures/sub/car.png", "PNG"}, {"Textures/empty", "<folder>"}});
  std::vector<core::Progress> seen;
  std::vector<std::string> items;
  const auto report = relocate_large_data(move.request(), ops, [&](const core::Progress& p) {
    seen.push_back(p);
    items.emplace_back(p.phase);
  });
  ASSERT_EQ(report.kind, ReportKind::Items);
  const auto& game = item(report, "game files");
  ASSERT_EQ(game.kind, Kind::Moved) << game.reason;
  EXPECT_FALSE(game.renamed);
  // The size covers this item alone: ISO is 3 bytes, {} is 2 and ELF is 3.
  EXPECT_EQ(game.bytes, 8u);
  ASSERT_EQ(move.verified.size(), 1u);
  // A copy is checked while it is still in the temporary folder, before anything appears under its
  // final name. After a rename the verifier is given the data root instead.
  EXPECT_EQ(move.verified[0].first, move.data_root / kGameFilesTemporary);
  // Digests are keyed by the path relative to the checked folder, with disc or prepared as its
  // first part.
  EXPECT_EQ(move.verified[0].second.at(fs::path("disc") / "game.iso"), core::sha256_hex("ISO").value());
  EXPECT_EQ(move.verified[0].second.size(), 3u);

  Tree moved = read_tree(move.data_root);
  moved.erase("migration-1.2.1.json");
  // Here the data root starts out empty, so logs and runtime keep their own names and no
  // from-1.2.0 folder is needed.
  EXPECT_EQ(moved, (Tree{{"disc/game.iso", "ISO"},
                         {"prepared/prepare.json", "{}"},
                         {"prepared/SCUS_900.00", "ELF"},
                         {"gs/current.txt", "1.2.0"},
                         {"runtime/card.ps2", "CARD"},
                         {"sessions/1700000000/game.log", "log"},
                         {"logs/launcher.log", "old log"},
                         {"Textures/sub/car.png", "PNG"}}));
  EXPECT_EQ(read_tree(move.source), Tree{}) << "each old copy goes once its copy is in place";
  EXPECT_EQ(large_data_log_lines(report)[0],
            fmt::format("large data: game files moved to {} (copied 8 bytes (size and sha256 checked))",
                        display(move.data_root)));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(items.front(), "game files");
  // The total belongs to the item being copied. All six items together hold 8 + 5 + 4 + 3 + 7 + 3
  // = 30 bytes, but the first report says 8.
  EXPECT_EQ(seen.front().total, 8u);
  EXPECT_EQ(items.back(), "textures");
}

TEST(LargeData, AcrossDisksInjectedEveryFolderIsCopiedVerifiedAndPlaced) {
  TempDir dir;
  Move move{dir / "old", dir / "data"};
  // Both places lie in the same scratch folder; the injected rename is what sends the move down
  // the copying path.
  check_copied_move(move, {rename_across_disks, open_for_reading});
}

TEST(LargeData, AcrossRealDisksEveryFolderIsCopiedVerifiedAndPlaced) {
  SecondDisk other;
  if (!other.path()) GTEST_SKIP() << "no second disk here";
  TempDir dir;
  // Only the old folder is on the second disk, so the real rename into the data root cannot work
  // and the copy has to take over.
  Move move{*other.path() / "old", dir / "data"};
  check_copied_move(move, file_system_ops());
}

TEST(LargeData, AVerifierFailureLeavesTheSourceUntouched) {
  TempDir dir;
  Move move{dir / "old", dir / "data"};
  write_tree(move.source, kOldData);
  LargeDataRequest request = move.request();
  // The copy itself succeeds and is refused afterwards. The text returned here must reach the
  // item's reason unchanged.
  request.verifier = [](const fs::path&, const Digests&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("the copied disc image game.iso does not match its setup receipt (sha256)"));
  };
  const auto report = relocate_large_data(request, {rename_across_disks, open_for_reading}, {});
  EXPECT_EQ(item(report, "game files").kind, Kind::NotMoved);
  EXPECT_EQ(item(report, "game files").reason,
            "the copied disc image game.iso does not match its setup receipt (sha256)");
  EXPECT_EQ(read_text(move.source / "disc/game.iso"), "ISO");
  // A refused copy is cleared away completely, so the next start does not find it and take it for
  // a finished one.
  EXPECT_FALSE(fs::exists(move.data_root / kGameFilesTemporary));
  EXPECT_FALSE(fs::exists(move.data_root / "disc"));
  EXPECT_FALSE(fs::exists(move.data_root / "migration-1.2.1.json"));
  EXPECT_TRUE(any_not_moved(report));
  EXPECT_TRUE(any_moved(report)) << "the other items still moved";
}

// What an earlier start left in the temporary folder of a copied move of game
// files, and what this start makes of it.
TEST(LargeData, AnEarlierCopyOfTheGameFilesIsTrustedOnlyWithASoundRecord) {
  // Placed means the earlier copy is used to finish the move. Dropped means it is deleted and the
  // old folder stays in use. LeftForItsOwnFolder means it belongs to a move from another source
  // and is not touched.
  enum class Then { Placed, Dropped, LeftForItsOwnFolder };
  struct Case {
    const char* what;
    std::string record;  // none: no record
    Then then;
  };
  const std::string prepared =
      R"("prepared": {"files": [{"path": "prepare.json", "size": 2, "modified_ns": null}], "skipped": []})";
  // Builds the text of verified.json for a given source. Doubled braces are literal ones for
  // fmt::format, and dump() quotes the path and escapes its backslashes. The 5 bytes are game.iso
  // with 3 and prepare.json with 2.
  auto record = [&](const fs::path& source, const std::string& disc_files) {
    return fmt::format(R"({{"schema": 1, "source": {}, "bytes": 5, "folders": {{"disc": {{"files": [{}], )"
                       R"("skipped": []}}, {}}}}})",
                       nlohmann::json(display(source)).dump(), disc_files, prepared);
  };
  const std::string game_iso = R"({"path": "game.iso", "size": 3, "modified_ns": null})";
  // Two steps up from old/disc, or from data/disc, is the scratch folder, where victim.txt lies.
  // Its size of 6 fits the real file, so the size gives no reason to refuse it.
  const std::string victim = R"({"path": "../../victim.txt", "size": 6, "modified_ns": null})";
  TempDir dir;
  Move move{dir / "old", dir / "data"};
  const fs::path temporary = move.data_root / kGameFilesTemporary;
  for (const Case& c :
       {Case{"a partial copy", "", Then::Dropped}, Case{"a record that is not JSON", "{", Then::Dropped},
        Case{"a record that names a file outside its folder", record(move.source, game_iso + ", " + victim),
             Then::Dropped},
        Case{"a record of another old folder", record(dir / "elsewhere", game_iso), Then::LeftForItsOwnFolder},
        Case{"a record of this move", record(move.source, game_iso), Then::Placed}}) {
    const std::string when = c.what;
    // Every case starts from nothing, since the one before may have moved files or left its
    // temporary folder behind.
    fs::remove_all(dir.path());
    write_tree(move.source, {{"disc/game.iso", "ISO"}, {"prepared/prepare.json", "{}"}});
    write_text(dir / "victim.txt", "victim");
    // The earlier copy reached the data root's disc folder already.
    write_tree(temporary, {{"prepared/prepare.json", "{}"}});
    write_tree(move.data_root, {{"disc/game.iso", "ISO"}});
    if (!c.record.empty()) write_text(temporary / "verified.json", c.record);

    const auto report = relocate_large_data(move.request(), file_system_ops(), {});
    EXPECT_EQ(read_text(dir / "victim.txt"), "victim") << when;
    // The temporary folder may remain only when its record names another source; in the other
    // cases it is either used up or deleted.
    EXPECT_EQ(fs::exists(temporary), c.then == Then::LeftForItsOwnFolder) << when;
    if (c.then == Then::Placed) {
      EXPECT_EQ(item(report, "game files").kind, Kind::Moved) << when;
      EXPECT_EQ(read_tree(move.data_root / "prepared"), (Tree{{"prepare.json", "{}"}})) << when;
      // The old copies of both folders go, including the disc folder that the earlier start had
      // placed but not yet removed from here.
      EXPECT_EQ(read_tree(move.source), Tree{}) << when;
    } else {
      // Without a sound record the data root's game files are not a whole
      // move: the old ones stay whole and in use.
      EXPECT_EQ(read_tree(move.source), (Tree{{"disc/game.iso", "ISO"}, {"prepared/prepare.json", "{}"}})) << when;
    }
  }
}

TEST(LargeData, AFileThatAppearsDuringTheCopyStaysInTheOldPlace) {
  TempDir dir;
  Move move{dir / "old", dir / "data"};
  write_tree(move.source, {{"runtime/a.bin", "a"}, {"runtime/b.bin", "b"}});
  // The file is created when b.bin is opened for reading, which is after the copy has begun, so it
  // stands for a program that still writes to the old folder.
  RelocationOps ops{rename_across_disks, [&](const fs::path& file) {
                      if (file.filename() == "b.bin") write_text(move.source / "runtime" / "late.bin", "written late");
                      return open_for_reading(file);
                    }};
  const auto report = relocate_large_data(move.request(), ops, {});
  const auto& runtime = item(report, "runtime");
  // The late file does not turn the move into a failure; it only adds a note to the outcome.
  ASSERT_EQ(runtime.kind, Kind::Moved);
  // Only files that were copied are deleted from the old folder, which is why late.bin survives
  // while a.bin and b.bin are gone.
  EXPECT_EQ(read_tree(move.source), (Tree{{"runtime/late.bin", "written late"}}));
  EXPECT_EQ(runtime.notes, std::vector<std::string>{fmt::format(
                               "the old copy {} was not fully removed: {} was not copied",
                               display(move.source / "runtime"), display(move.source / "runtime" / "late.bin"))});
  EXPECT_EQ(read_tree(move.data_root / "runtime"), (Tree{{"a.bin", "a"}, {"b.bin", "b"}}));
}

}  // namespace
}  // namespace velorum::relocation
