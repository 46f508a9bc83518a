#include "saves/session_card.h"

#include "core/text.h"
#include "saves/files.h"
#include "saves/views.h"

#include <gtest/gtest.h>

#include <algorithm>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "saves_test_support.h"

namespace velorum::saves {
namespace {

using namespace test;

class SessionCard : public ::testing::Test {
 protected:
  SessionCard() { state_.library = library_in(temp_.path()); }

  const LibraryFolders& library() const { return state_.library; }
  fs::path card() const { return temp_ / "data" / "runtime" / "card.ps2"; }
  Bytes card_bytes() const {
    const std::string text = read_text(card());
    return Bytes(text.begin(), text.end());
  }
  std::vector<SaveTree> card_trees() const {
    auto trees = read_card_tree(card_bytes());
    EXPECT_TRUE(trees) << (trees ? "" : card_error_text(trees.error()));
    return trees ? *trees : std::vector<SaveTree>{};
  }
  void store(const fs::path& parent, const SaveTree& tree) { ASSERT_TRUE(write_save_folder(parent, tree, clock_)); }
  SaveTree stored(const fs::path& folder) {
    auto tree = read_save_folder(folder);
    EXPECT_TRUE(tree) << folder;
    return tree ? *tree : SaveTree{};
  }
  std::expected<void, std::string> build() { return build_play_card(state_, card(), clock_); }
  // The read-back after a game, as the game's watcher does it: then the mark
  // it leaves, written once the state's lock is let go.
  std::expected<Report, std::string> harvest() {
    auto report = harvest_card(state_, card(), clock_);
    if (state_.harvested_mark) write_card_mark(*state_.harvested_mark);
    return report;
  }
  // The launcher started again: the state as its start-up loads it, knowing
  // of the card only what lies beside it.
  void restart() {
    SavesState fresh;
    fresh.library = library();
    restore_card_records(fresh, card());
    state_ = std::move(fresh);
  }
  fs::path beside_card(const std::string& extension) const { return card().parent_path() / ("card." + extension); }
  std::vector<std::string> stored_contents() {
    std::vector<std::string> keys;
    for (const auto& name : list_saves(library()).value_or(std::vector<std::string>{}))
      keys.push_back(save_digest(stored(library().saves / name / kGameSaveName)));
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  // What the game leaves behind: a card holding these trees.
  void game_wrote(const std::vector<SaveTree>& trees) { write_file(card(), card_of(trees)); }
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(library().backups)) names.push_back(name_text(entry.path()));
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir temp_;
  SavesState state_;
  Clock clock_ = stepping_clock();
};

TEST_F(SessionCard, AnEmptyLibraryGivesAnEmptyCard) {
  ASSERT_TRUE(build());
  EXPECT_TRUE(card_trees().empty());
  EXPECT_TRUE(backups().empty());  // the first game ever: nothing to keep
  EXPECT_FALSE(fs::exists(card().parent_path() / "card.tmp"));
}

TEST_F(SessionCard, TheCardHoldsTheActiveSaveThenEveryReplay) {
  store(active_folder(library()), game_save(1));
  store(library().replays, replay("BASCUS-90000R0002", 2));
  store(library().replays, replay("BASCUS-90000B0001", 3));
  store(library().saves / "Save 01", game_save(9));  // stored saves stay off the card
  ASSERT_TRUE(build());
  const auto trees = card_trees();
  EXPECT_TRUE(
      trees_equal(trees, std::vector{game_save(1), replay("BASCUS-90000B0001", 3), replay("BASCUS-90000R0002", 2)}));

  // A card no game has played on holds nothing the library lacks: the next
  // build neither reads it back (which would bring back a replay deleted
  // since) nor keeps it with the backups, by a launcher started again too.
  fs::remove_all(library().replays / "BASCUS-90000R0002");
  ASSERT_TRUE(build());
  EXPECT_TRUE(trees_equal(card_trees(), std::vector{game_save(1), replay("BASCUS-90000B0001", 3)}));
  restart();
  ASSERT_TRUE(build());
  EXPECT_EQ(list_replays(library())->size(), 1u);
  EXPECT_TRUE(backups().empty());
  // One a game has played on is kept, under its stamp.
  game_wrote({game_save(2)});
  ASSERT_TRUE(build());
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_TRUE(backups()[0].starts_with("2024") && backups()[0].ends_with("-card.ps2")) << backups()[0];
  EXPECT_EQ(backups()[0].size(), std::string("20240301-000008-card.ps2").size());
  auto names = list_replays(library());
  auto image = build_card_image(library(), *names, clock_);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), kCardBytes);
}

TEST_F(SessionCard, AFullCardRefusesTheGameAndKeepsTheOldCard) {
  game_wrote({});
  const Bytes before = card_bytes();
  for (int i = 0; i < 3; ++i)
    store(library().replays, replay(fmt::format("BASCUS-90000R{:04}", i), static_cast<std::uint32_t>(i), 3 << 20));
  auto refused = build();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The memory card is full. Delete some replays on the Replays page.");
  EXPECT_EQ(card_bytes(), before);
}

TEST_F(SessionCard, AReplayGoneBeforeTheBuildIsNamed) {
  store(library().replays, replay("BASCUS-90000R0001", 1));
  const std::vector<std::string> names{"BASCUS-90000R0001", "BASCUS-90000R0002"};
  auto image = build_card_image(library(), names, clock_);
  ASSERT_FALSE(image);
  EXPECT_EQ(library_error_text(image.error()), "not in the library: BASCUS-90000R0002");
  // As the game start shows it: a stored replay that cannot be read.
  write_text(library().replays / "BASCUS-90000R0001" / "_item.hex", "xyz");
  EXPECT_EQ(build().error(), "the memory card could not be built: folder layout: odd-length hex");
}

TEST_F(SessionCard, HarvestBringsBackWhatTheGameWrote) {
  store(active_folder(library()), game_save(1));
  store(library().replays, replay("BASCUS-90000R0001", 1));
  ASSERT_TRUE(build());

  // Nothing changed in the game: nothing is written into the library.
  auto before = tree_files(library().saves);
  auto replays_before = tree_files(library().replays);
  auto same_report = harvest_card(state_, card(), clock_);
  ASSERT_TRUE(same_report) << same_report.error();
  EXPECT_EQ(same_report->unchanged, (std::vector<std::string>{"BASCUS-90000GAMEDATA", "BASCUS-90000R0001"}));
  EXPECT_EQ(tree_files(library().saves), before);
  EXPECT_EQ(tree_files(library().replays), replays_before);

  // The game saved, recorded a replay, and the card holds other folders too.
  game_wrote(
      {game_save(2), replay("BASCUS-90000R0001", 1), replay("BASCUS-90000B0002", 5), folder_tree("BESLES-55555", {})});
  auto report = harvest_card(state_, card(), clock_);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(debug_report(*report),
            "Report { added: [\"BASCUS-90000GAMEDATA\", \"BASCUS-90000B0002\"], unchanged: [\"BASCUS-90000R0001\"], "
            "skipped: [\"BESLES-55555: not a Trackfire save\"], replaced_active: true }");
  EXPECT_TRUE(same(stored(active_folder(library()) / "BASCUS-90000GAMEDATA"), game_save(2)));
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(library().saves / ".backup")) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(name_text(kept[0]).starts_with("BASCUS-90000GAMEDATA-2024"));
  EXPECT_TRUE(same(stored(kept[0] / "BASCUS-90000GAMEDATA"), game_save(1)));
  EXPECT_TRUE(fs::is_directory(active_folder(library()) / ".replaced"));
  EXPECT_TRUE(fs::exists(card()));  // the card stays where it is

  // The game's folder name in other letters is not the game's save.
  game_wrote({folder_tree("Bascus-90000GameData", {})});
  EXPECT_EQ(harvest_card(state_, card(), clock_)->skipped,
            (std::vector<std::string>{"Bascus-90000GameData: not a Trackfire save"}));

  // A replay deleted on the card stays in the library.
  game_wrote({game_save(2)});
  ASSERT_TRUE(harvest_card(state_, card(), clock_));
  EXPECT_EQ(list_replays(library())->size(), 2u);
}

TEST_F(SessionCard, WhatTheReadBackSkipsNeverStopsIt) {
  for (const auto& c : foreign_cases()) {
    TempDir root;
    SavesState state;
    state.library = library_in(root.path());
    const fs::path path = root / "runtime" / "card.ps2";
    write_file(path, patched_card(c));
    auto report = harvest_card(state, path, clock_);
    ASSERT_TRUE(report) << c.what << ": " << report.error();
    // The game's save goes to Active under its own name.
    std::vector<std::string> added = c.added;
    std::replace(added.begin(), added.end(), std::string("Save 01"), std::string(kGameSaveName));
    EXPECT_EQ(report->added, added) << c.what;
    EXPECT_EQ(report->skipped, c.skipped) << c.what;
    EXPECT_FALSE(state.harvest_problem) << c.what;
    // Kept: the game's save and the replay, nothing else.
    const bool own = !c.added.empty();
    EXPECT_EQ(names_in(state.library.saves), (std::vector<std::string>{".backup", "Active"})) << c.what;
    using Names = std::vector<std::string>;
    const Names active = own ? Names{std::string(kGameSaveName)} : Names{};
    const Names replays = own ? Names{"BASCUS-90000R0001"} : Names{};
    EXPECT_EQ(names_in(active_folder(state.library)), active) << c.what;
    EXPECT_EQ(names_in(state.library.replays), replays) << c.what;
    if (!own) continue;
    EXPECT_TRUE(same(stored(active_folder(state.library) / kGameSaveName), game_save(1))) << c.what;
    EXPECT_TRUE(same(stored(state.library.replays / "BASCUS-90000R0001"), replay("BASCUS-90000R0001", 2))) << c.what;
  }
}

TEST_F(SessionCard, ABadNameInTheGamesOwnSavesStopsTheReadBackBeforeAnyWrite) {
  store(active_folder(library()), game_save(1));
  const auto before = tree_files(library().saves);
  // The game's new save first, then a replay holding two names equal but for case.
  Bytes bytes =
      card_of({game_save(2),
               folder_tree("BASCUS-90000R0001", {file_tree("R1", pattern(10, 1)), file_tree("R2", pattern(10, 2))})});
  patch_entries(bytes, "R1", "A.DAT");
  patch_entries(bytes, "R2", "a.dat");
  write_file(card(), bytes);
  auto report = harvest_card(state_, card(), clock_);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "corrupt card: two entries named a.dat in one folder");
  EXPECT_EQ(tree_files(library().saves), before);
  EXPECT_TRUE(names_in(library().replays).empty());
  ASSERT_TRUE(state_.harvest_problem);
  EXPECT_EQ(state_.harvest_problem->error, "corrupt card: two entries named a.dat in one folder");
}

TEST_F(SessionCard, NoCardAfterAGameIsAnEmptyReport) {
  auto report = harvest_card(state_, card(), clock_);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, Report{});
  EXPECT_FALSE(state_.harvest_problem);
}

TEST_F(SessionCard, ACardLeftByAnEarlierGameReachesTheLibraryBeforeTheNewCard) {
  game_wrote({game_save(3), replay("BASCUS-90000R0007", 7)});
  ASSERT_TRUE(build());
  EXPECT_TRUE(same(stored(active_folder(library()) / "BASCUS-90000GAMEDATA"), game_save(3)));
  EXPECT_TRUE(trees_equal(card_trees(), std::vector{game_save(3), replay("BASCUS-90000R0007", 7)}));
  EXPECT_EQ(backups().size(), 1u);
}

TEST_F(SessionCard, SavesInTheCardsUpperClustersAreHarvested) {
  // A card the game filled almost to its end: the new save lies past cluster 8,093.
  std::vector<SaveTree> filler;
  for (int i = 0; i < 8; ++i)
    filler.push_back(replay(fmt::format("BASCUS-90000R{:04}", i), static_cast<std::uint32_t>(i), 1010 * 1024));
  std::vector<SaveTree> on_card = filler;
  on_card.push_back(game_save(4, 20000));
  game_wrote(on_card);
  auto report = harvest_card(state_, card(), clock_);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->added.size(), 9u);
  EXPECT_TRUE(same(stored(active_folder(library()) / "BASCUS-90000GAMEDATA"), game_save(4, 20000)));
}

TEST_F(SessionCard, AFailedHarvestIsKeptShownAndStopsOneGameStart) {
  store(active_folder(library()), game_save(1));
  Bytes broken = card_of({game_save(2)});
  std::memset(broken.data() + 0x50, 0xEE, 4);  // the FAT can no longer be found
  write_file(card(), broken);

  // The game's end: the read-back fails and says why.
  auto harvested = harvest_card(state_, card(), clock_);
  ASSERT_FALSE(harvested);
  EXPECT_EQ(harvested.error(), "corrupt card: indirect FAT list outside the card");
  ASSERT_TRUE(state_.harvest_problem);
  EXPECT_FALSE(state_.harvest_problem->told);
  const fs::path kept = state_.harvest_problem->kept_copy;
  EXPECT_EQ(read_text(kept), read_text(card()));
  EXPECT_EQ(kept.parent_path(), library().backups);
  EXPECT_TRUE(name_text(kept).ends_with("-unread-card.ps2")) << kept;
  const std::string message = fmt::format(
      "The saves of the last game could not be brought into the library: corrupt card: indirect FAT list outside the "
      "card. A copy of the card is kept at {}: Import save on the Saves tab brings its saves back.",
      core::path_text(kept));
  EXPECT_EQ(state_.harvest_problem->message, message);
  EXPECT_EQ(state_.saves_status, message);
  EXPECT_EQ(read_text(card()), std::string(broken.begin(), broken.end()));

  // The next start is refused with the message; nothing is replaced.
  auto refused = build();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), message + " Press Play again to start with a fresh card.");
  EXPECT_EQ(read_text(card()), std::string(broken.begin(), broken.end()));
  EXPECT_EQ(backups().size(), 1u);

  // The player has been told: the start after it goes on with a fresh card;
  // the broken one is with the backups already and is not copied again. The
  // Saves tab still tells of the lost saves until a read-back succeeds.
  ASSERT_TRUE(build());
  ASSERT_TRUE(state_.harvest_problem);
  EXPECT_EQ(saves_view(state_)->status, message);
  EXPECT_TRUE(trees_equal(card_trees(), std::vector{game_save(1)}));
  EXPECT_EQ(backups().size(), 1u);

  // The copies of cards read back later never push the unread one out.
  for (std::uint32_t i = 0; i < kCardBackupsKept + 2; ++i) {
    game_wrote({game_save(10 + i)});
    ASSERT_TRUE(harvest_card(state_, card(), clock_));
  }
  EXPECT_FALSE(state_.harvest_problem);
  EXPECT_EQ(read_text(kept), std::string(broken.begin(), broken.end()));
  EXPECT_EQ(backups().size(), kCardBackupsKept + 1);

  // A later card that fails is told of again.
  write_file(card(), broken);
  ASSERT_FALSE(harvest_card(state_, card(), clock_));
  ASSERT_TRUE(state_.harvest_problem);
  EXPECT_FALSE(build());
}

TEST_F(SessionCard, AFailedReadBackIsToldAcrossRestarts) {
  store(active_folder(library()), game_save(1));
  Bytes broken = card_of({game_save(2)});
  std::memset(broken.data() + 0x50, 0xEE, 4);  // the FAT can no longer be found
  write_file(card(), broken);
  ASSERT_FALSE(harvest());
  ASSERT_TRUE(state_.harvest_problem);
  const HarvestProblem problem = *state_.harvest_problem;
  ASSERT_FALSE(problem.kept_copy.empty());
  EXPECT_FALSE(fs::exists(beside_card("harvested")));

  // Started again, the launcher still tells where the card's copy is, and
  // refuses the next game start once with it.
  restart();
  ASSERT_TRUE(state_.harvest_problem);
  EXPECT_EQ(state_.harvest_problem->message, problem.message);
  EXPECT_EQ(state_.harvest_problem->kept_copy, problem.kept_copy);
  EXPECT_EQ(saves_view(state_)->status, problem.message);
  auto refused = build();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), problem.message + " Press Play again to start with a fresh card.");

  // Told, across a restart too: the next start goes on with a fresh card, and
  // the card's saves are still told of after the one after it.
  restart();
  ASSERT_TRUE(build());
  EXPECT_TRUE(trees_equal(card_trees(), std::vector{game_save(1)}));
  restart();
  ASSERT_TRUE(state_.harvest_problem);
  EXPECT_TRUE(state_.harvest_problem->replaced);
  EXPECT_EQ(saves_view(state_)->status, problem.message);
  EXPECT_EQ(read_text(problem.kept_copy), std::string(broken.begin(), broken.end()));

  // A later card that fails is a new problem with a copy of its own.
  Bytes other = card_of({game_save(3)});
  std::memset(other.data() + 0x50, 0xEE, 4);
  write_file(card(), other);
  auto again = build();
  ASSERT_FALSE(again);
  ASSERT_TRUE(state_.harvest_problem);
  EXPECT_NE(state_.harvest_problem->kept_copy, problem.kept_copy);
  EXPECT_EQ(read_text(state_.harvest_problem->kept_copy), std::string(other.begin(), other.end()));
  ASSERT_TRUE(build());

  // A read-back that works ends the notice, across a restart too.
  game_wrote({game_save(4)});
  ASSERT_TRUE(harvest());
  EXPECT_FALSE(fs::exists(beside_card("unread")));
  restart();
  EXPECT_FALSE(state_.harvest_problem);
  EXPECT_EQ(saves_view(state_)->status, "");
}

#ifndef _WIN32
TEST_F(SessionCard, PipesBesideTheCardNeverHoldTheLauncherUp) {
  store(active_folder(library()), game_save(1));
  ASSERT_TRUE(build());
  game_wrote({game_save(2)});
  for (const char* extension : {"base", "unread", "harvested", "built"}) {
    fs::remove(beside_card(extension));
    ASSERT_EQ(::mkfifo(beside_card(extension).c_str(), 0600), 0) << extension;
  }
  // Nothing is read from them: the card reads back as it always did.
  restart();
  EXPECT_FALSE(state_.card_base);
  EXPECT_FALSE(state_.harvest_problem);
  ASSERT_TRUE(build());
  EXPECT_TRUE(same(stored(active_folder(library()) / kGameSaveName), game_save(2)));
  // What is written beside the card takes a pipe's place, never opening it.
  game_wrote({game_save(3)});
  ASSERT_TRUE(harvest());
  for (const char* extension : {"base", "harvested", "built"})
    EXPECT_TRUE(fs::is_regular_file(beside_card(extension))) << extension;
  EXPECT_EQ(read_text(beside_card("harvested")).size(), 64u);
}
#endif

TEST_F(SessionCard, TheReadBackLeavesItsMarkToItsCaller) {
  // The read-back runs under the state's lock; the mark is a write to disk
  // its caller makes once the lock is let go.
  ASSERT_TRUE(build());
  game_wrote({game_save(2)});
  ASSERT_TRUE(harvest_card(state_, card(), clock_));
  EXPECT_FALSE(fs::exists(beside_card("harvested")));
  ASSERT_TRUE(state_.harvested_mark);
  EXPECT_EQ(state_.harvested_mark->file, beside_card("harvested"));
  write_card_mark(*state_.harvested_mark);
  EXPECT_EQ(read_text(beside_card("harvested")).size(), 64u);
  // A failed read-back leaves none.
  write_text(card(), "not a card");
  ASSERT_FALSE(harvest_card(state_, card(), clock_));
  EXPECT_FALSE(state_.harvested_mark);
}

TEST_F(SessionCard, AGameStartLeavesACardTheReadBackTookInAlone) {
  store(active_folder(library()), game_save(1));
  ASSERT_TRUE(build());
  game_wrote({game_save(2), replay("BASCUS-90000R0001", 1)});
  ASSERT_TRUE(harvest_card(state_, card(), clock_));
  // The read-back after the game keeps the card with the backups.
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_EQ(read_text(library().backups / backups()[0]), read_text(card()));

  // The player deletes the replay; the card, which still holds it, is not
  // read back again (that would bring the replay back) nor kept again.
  fs::remove_all(library().replays / "BASCUS-90000R0001");
  ASSERT_TRUE(build());
  EXPECT_TRUE(list_replays(library())->empty());
  EXPECT_EQ(backups().size(), 1u);
  EXPECT_TRUE(trees_equal(card_trees(), std::vector{game_save(2)}));

  // A card written after its read-back (another game, no read-back yet) is
  // read back before it is replaced, and kept.
  game_wrote({game_save(3)});
  fs::last_write_time(card(), fs::last_write_time(card()) + std::chrono::seconds(2));
  ASSERT_TRUE(build());
  EXPECT_TRUE(same(stored(active_folder(library()) / "BASCUS-90000GAMEDATA"), game_save(3)));
  EXPECT_EQ(backups().size(), 2u);
}

TEST_F(SessionCard, ASaveChosenWhileTheCardIsOutStaysActive) {
  store(active_folder(library()), game_save(1));
  store(library().saves / "Save 03", game_save(3));
  ASSERT_TRUE(build());
  // The player chooses Save 03 while the game writes its own save.
  ASSERT_TRUE(activate_save(library(), "Save 03"));
  game_wrote({game_save(7)});
  auto report = harvest_card(state_, card(), clock_);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->added, std::vector<std::string>{"Save 05"});
  EXPECT_FALSE(report->replaced_active);
  EXPECT_TRUE(same(stored(active_folder(library()) / "BASCUS-90000GAMEDATA"), game_save(3)));
  EXPECT_TRUE(same(stored(library().saves / "Save 04" / "BASCUS-90000GAMEDATA"), game_save(1)));
  EXPECT_TRUE(same(stored(library().saves / "Save 05" / "BASCUS-90000GAMEDATA"), game_save(7)));
  EXPECT_TRUE(fs::is_empty(library().saves / ".backup"));
  EXPECT_EQ(state_.saves_status, "The last game's save was stored as Save 05; the save you chose stays active.");

  // The next start neither reads the card back over the choice nor stores it twice.
  ASSERT_TRUE(build());
  EXPECT_TRUE(trees_equal(card_trees(), std::vector{game_save(3)}));
  EXPECT_EQ(list_saves(library())->size(), 2u);
}

TEST_F(SessionCard, AChoiceMadeAfterAGameHoldsAcrossARestart) {
  store(active_folder(library()), game_save(1));
  store(library().saves / "Save 03", game_save(3));
  ASSERT_TRUE(build());
  game_wrote({game_save(7)});
  ASSERT_TRUE(harvest());
  EXPECT_TRUE(same(stored(active_folder(library()) / "BASCUS-90000GAMEDATA"), game_save(7)));
  restart();
  ASSERT_TRUE(activate_save(library(), "Save 03"));
  ASSERT_TRUE(build());
  // The card already read back is not read back again over the choice.
  EXPECT_TRUE(same(stored(active_folder(library()) / "BASCUS-90000GAMEDATA"), game_save(3)));
  EXPECT_TRUE(trees_equal(card_trees(), std::vector{game_save(3)}));
  EXPECT_TRUE(same(stored(library().saves / "Save 04" / "BASCUS-90000GAMEDATA"), game_save(7)));
}

TEST_F(SessionCard, AChoiceMadeAfterAGameWhoseLauncherWasKilledHoldsAcrossTheRestart) {
  // Active C, Save 01 A; the card goes out with C and the game writes B, but
  // its launcher is killed: no read-back, no mark.
  store(active_folder(library()), game_save(3));
  store(library().saves / "Save 01", game_save(1));
  ASSERT_TRUE(build());
  game_wrote({game_save(2), replay("BASCUS-90000R0001", 4)});
  restart();
  ASSERT_TRUE(activate_save(library(), "Save 01"));
  ASSERT_TRUE(build());
  // A stays active and goes out on the card; C and B are both stored saves;
  // nothing lies only in .backup; the status line says where B went.
  EXPECT_TRUE(same(stored(active_folder(library()) / kGameSaveName), game_save(1)));
  EXPECT_TRUE(trees_equal(card_trees(), std::vector{game_save(1), replay("BASCUS-90000R0001", 4)}));
  std::vector<std::string> expected{save_digest(game_save(2)), save_digest(game_save(3))};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stored_contents(), expected);
  EXPECT_TRUE(fs::is_empty(library().saves / ".backup"));
  const auto saves = list_saves(library()).value();
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(state_.saves_status,
            fmt::format("The last game's save was stored as {}; the save you chose stays active.", saves.back()));

  // Without a choice the game's save becomes the active one as ever, also
  // across a restart.
  game_wrote({game_save(5)});
  restart();
  ASSERT_TRUE(build());
  EXPECT_TRUE(same(stored(active_folder(library()) / kGameSaveName), game_save(5)));
  EXPECT_EQ(list_saves(library())->size(), 2u);
}

TEST_F(SessionCard, WhatACardWasBuiltWithIsKeptBesideIt) {
  // A card without a game save, then one with: each has its record.
  ASSERT_TRUE(build());
  EXPECT_EQ(read_text(beside_card("base")), R"({"active_save":null})");
  store(active_folder(library()), game_save(1));
  ASSERT_TRUE(build());
  EXPECT_EQ(read_text(beside_card("base")), fmt::format(R"({{"active_save":"{}"}})", save_digest(game_save(1))));
  restart();
  ASSERT_TRUE(state_.card_base);
  EXPECT_EQ(state_.card_base->active, save_digest(game_save(1)));

  // A record that is not whole, or not a record, is no base: the card reads
  // back as a card always did, its game save becoming the active one.
  struct Case {
    std::string what;
    std::function<void()> damage;
  };
  const std::vector<Case> damaged{
      {"cut short", [&] { write_text(beside_card("base"), R"({"active_save":")"); }},
      {"no digest", [&] { write_text(beside_card("base"), R"({"active_save":"c0ffee"})"); }},
      {"a folder", [&] { fs::create_directories(beside_card("base")); }},
      {"larger than a record",
       [&] { write_text(beside_card("base"), R"({"active_save":null,"x":")" + std::string(70000, 'x') + R"("})"); }},
  };
  for (const auto& c : damaged) {
    fs::remove_all(beside_card("base"));
    c.damage();
    restart();
    EXPECT_FALSE(state_.card_base) << c.what;
  }
}

TEST_F(SessionCard, CardBackupsAreKeptOncePerContentAndBounded) {
  std::string newest;
  for (std::uint32_t i = 0; i < kCardBackupsKept + 3; ++i) {
    game_wrote({game_save(20 + i)});
    ASSERT_TRUE(harvest_card(state_, card(), clock_));
    newest = read_text(card());
  }
  auto kept = backups();
  ASSERT_EQ(kept.size(), kCardBackupsKept);
  EXPECT_EQ(read_text(library().backups / kept.back()), newest);
  // The oldest went: the first of the kept ones is the fourth card.
  game_wrote({game_save(23)});
  EXPECT_EQ(read_text(library().backups / kept.front()), read_text(card()));

  // A card whose content a backup holds adds none, by a launcher started
  // afresh (which knows none of the backups) too.
  game_wrote({game_save(25)});
  SavesState fresh;
  fresh.library = library();
  state_ = fresh;
  ASSERT_TRUE(harvest_card(state_, card(), clock_));
  EXPECT_EQ(backups(), kept);
  // Files of the backups folder that are no card backups stay.
  write_text(library().backups / "card-20230101.ps2", "from 1.2.0");
  for (std::uint32_t i = 0; i < 2; ++i) {
    game_wrote({game_save(40 + i)});
    ASSERT_TRUE(harvest_card(state_, card(), clock_));
  }
  EXPECT_EQ(read_text(library().backups / "card-20230101.ps2"), "from 1.2.0");
  EXPECT_EQ(backups().size(), kCardBackupsKept + 1);
}

// Backups are pruned oldest first. With the clock set back behind the backups
// already there, each new one still counts as the newest: it is never the one
// pruned, and the oldest ones go. The active saves kept in ".backup" keep
// their order the same way, so the newest of them is the one replaced last.
TEST_F(SessionCard, WithTheClockSetBackTheNewestBackupsStayAndTheOldestGo) {
  clock_ = stepping_clock(1740000000);  // a year ahead of what follows
  for (std::uint32_t i = 0; i < kCardBackupsKept; ++i) {
    game_wrote({game_save(20 + i)});
    ASSERT_TRUE(harvest_card(state_, card(), clock_));
  }
  const auto ahead = backups();
  ASSERT_EQ(ahead.size(), kCardBackupsKept);

  clock_ = stepping_clock(1709251199);
  std::vector<std::string> written;
  for (std::uint32_t i = 0; i < 3; ++i) {
    game_wrote({game_save(50 + i)});
    ASSERT_TRUE(harvest_card(state_, card(), clock_));
    written.push_back(read_text(card()));
  }
  const auto kept = backups();
  ASSERT_EQ(kept.size(), kCardBackupsKept);
  std::vector<std::string> contents;
  for (const auto& name : kept) contents.push_back(read_text(library().backups / name));
  for (const auto& bytes : written) EXPECT_NE(std::ranges::find(contents, bytes), contents.end());
  for (std::size_t i = 0; i < ahead.size(); ++i)
    EXPECT_EQ(fs::exists(library().backups / ahead[i]), i >= 3) << ahead[i];
  // In the order they were made, whatever their stamps say.
  const auto ordered = stamped_entries(library().backups, {}, "-card.ps2");
  ASSERT_EQ(ordered.size(), kCardBackupsKept);
  EXPECT_EQ(read_text(ordered.back()), written.back());

  const auto newest_active = newest_stamped(library().saves / ".backup", "BASCUS-90000GAMEDATA-");
  ASSERT_TRUE(newest_active);
  EXPECT_TRUE(same(stored(*newest_active / "BASCUS-90000GAMEDATA"), game_save(51)));
}

TEST_F(SessionCard, ABrokenCardFoundAtTheStartStopsItOnce) {
  write_text(card(), "not a card at all");
  auto refused = build();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(
      "The saves of the last game could not be brought into the library: not a PS2 card image: 17 bytes. A copy"))
      << refused.error();
  ASSERT_TRUE(state_.harvest_problem);
  EXPECT_TRUE(state_.harvest_problem->told);
  EXPECT_EQ(read_text(card()), "not a card at all");
  ASSERT_TRUE(build());
  EXPECT_TRUE(card_trees().empty());
  // A card file larger than any card is not read whole.
  fs::resize_file(card(), kCardBytes + 1000);
  state_.harvest_problem.reset();
  EXPECT_TRUE(build().error().find("not a PS2 card image: 8651752 bytes") != std::string::npos);
}

}  // namespace
}  // namespace velorum::saves
