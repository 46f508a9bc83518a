// The session card killed at every rename and removal: the library and the
// card file stay whole, and the next start and the next game start succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crash_support.h"
#include "saves/session_card.h"

namespace velorum::saves {
namespace {

using namespace test;

class SessionCardCrash : public ::testing::Test {
 protected:
  // The library before a game start: an active save and two replays; the card
  // the last game left: a changed save, one replay as it was and a new one.
  SessionCardCrash() {
    const fs::path t = temp_ / "template";
    const LibraryFolders library = library_in(t / "Trackfire");
    const Clock clock = fixed_clock();
    EXPECT_TRUE(write_save_folder(active_folder(library), game_save(1), clock));
    EXPECT_TRUE(write_save_folder(library.replays, replay("BASCUS-90000R0001", 1), clock));
    EXPECT_TRUE(write_save_folder(library.replays, replay("BASCUS-90000R0002", 2), clock));
    write_file(t / "data" / "runtime" / "card.ps2",
               card_of({game_save(2), replay("BASCUS-90000R0001", 1), replay("BASCUS-90000R0003", 3)}));
  }
  void prepare(const fs::path& root) const {
    fs::remove_all(root);
    fs::copy(temp_ / "template", root, fs::copy_options::recursive);
  }
  static LibraryFolders library(const fs::path& root) {
    return {root / "Trackfire" / "Saves", root / "Trackfire" / "Replays", root / "Trackfire" / "backups"};
  }
  static fs::path card(const fs::path& root) { return root / "data" / "runtime" / "card.ps2"; }

  // Kills `operation` at every point and checks what each kill leaves.
  void kill_everywhere(const std::string& operation) {
    const fs::path reference = temp_ / "reference", root = temp_ / "run";
    prepare(reference);
    const Picture old_state = picture(library(reference));
    const std::string old_card = file_bytes(card(reference));
    run_through(step(operation, reference), "reference run");
    const Picture new_state = picture(library(reference));
    const std::string new_card = file_bytes(card(reference));
    ASSERT_NE(old_state, new_state);
    const std::string old_active = old_state.at("active");

    auto points = velorum::test::kill_at_every_point(
        step(operation, root), [&] { prepare(root); },
        [&](const velorum::test::CrashRun& run) {
          const std::string when = "killed before " + run.call;
          // The card is the old one or the new one, never a part of one.
          const std::string card_now = file_bytes(card(root));
          EXPECT_TRUE(card_now == old_card || card_now == new_card) << when;
          run_through(step("start", root), when + ", then started");
          EXPECT_EQ(leftovers(root / "Trackfire"), std::vector<std::string>{}) << when;
          const Picture now = picture(library(root));
          expect_between(old_state, new_state, now, when);
          if (old_card != new_card && card_now == new_card) {
            EXPECT_TRUE(now == new_state) << when << ": a new card before its library:" << difference(new_state, now);
          }
          // A save the game replaced is kept with the backups.
          if (now.at("active") != old_active) {
            bool kept = false;
            for (const auto& entry : fs::directory_iterator(library(root).saves / ".backup"))
              kept = kept || folder_key(entry.path() / std::string(kGameSaveName)) == old_active;
            EXPECT_TRUE(kept) << when << ": the replaced save is not in .backup";
          }
          run_through(step(operation, root), when + ", then run again");
          EXPECT_TRUE(picture(library(root)) == new_state)
              << when << ":" << difference(new_state, picture(library(root)));
          EXPECT_TRUE(file_bytes(card(root)) == new_card) << when;
        });
    ASSERT_TRUE(points) << points.error();
    EXPECT_GE(points->size(), 5u);
  }

  TempDir temp_;
};

TEST_F(SessionCardCrash, AGameStartKilledAnywhereLosesNothing) { kill_everywhere("build"); }

// The read-back keeps the card with the backups and removes the oldest one
// beyond those kept: a kill anywhere in it leaves every backup whole, removes
// none but the oldest, and the next try ends with the newest ones.
TEST_F(SessionCardCrash, AReadBackKilledWhileItPrunesTheBackupsKeepsTheNewest) {
  const fs::path backups = library(temp_ / "template").backups;
  std::vector<std::string> old_names;
  for (std::size_t i = 0; i < kCardBackupsKept; ++i) {
    old_names.push_back(fmt::format("20240101-0000{:02}-card.ps2", i));
    write_text(backups / old_names.back(), fmt::format("card {}", i));
  }
  const fs::path root = temp_ / "run";
  const std::string card_bytes = file_bytes(card(temp_ / "template"));
  auto backups_now = [&] {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(library(root).backups))
      found[name_text(entry.path())] = read_text(entry.path());
    return found;
  };
  auto points = velorum::test::kill_at_every_point(
      step("harvest", root), [&] { prepare(root); },
      [&](const velorum::test::CrashRun& run) {
        const std::string when = "killed before " + run.call;
        for (const auto& [name, bytes] : backups_now()) {
          if (name.ends_with(".copying")) continue;
          const auto old = std::find(old_names.begin(), old_names.end(), name);
          if (old != old_names.end())
            EXPECT_EQ(bytes, fmt::format("card {}", old - old_names.begin())) << when << ": " << name;
          else
            EXPECT_EQ(bytes, card_bytes) << when << ": " << name << " is not whole";
        }
        const auto now = backups_now();
        for (std::size_t i = 1; i < old_names.size(); ++i) EXPECT_TRUE(now.contains(old_names[i])) << when;
        run_through(step("harvest", root), when + ", then run again");
        auto after = backups_now();
        ASSERT_EQ(after.size(), kCardBackupsKept) << when;
        EXPECT_FALSE(after.contains(old_names[0])) << when;
        for (std::size_t i = 1; i < old_names.size(); ++i) after.erase(old_names[i]);
        ASSERT_EQ(after.size(), 1u) << when;
        EXPECT_EQ(after.begin()->second, card_bytes) << when;
      });
  ASSERT_TRUE(points) << points.error();
  EXPECT_GE(points->size(), 3u);
}

TEST_F(SessionCardCrash, AReadBackKilledAnywhereLosesNothing) { kill_everywhere("harvest"); }

// A launcher killed during a game (no read-back of its card), started again,
// and a save chosen: the next game start, killed anywhere, never lets the
// card's save take the chosen one's place, and the next try ends with the
// chosen save active and both others stored.
TEST_F(SessionCardCrash, AGameStartAfterARestartKilledAnywhereKeepsTheChosenSave) {
  const fs::path t = temp_ / "chosen";
  {
    const LibraryFolders library = library_in(t / "Trackfire");
    const Clock clock = fixed_clock();
    ASSERT_TRUE(write_save_folder(active_folder(library), game_save(3), clock));
    ASSERT_TRUE(write_save_folder(library.saves / "Save 01", game_save(1), clock));
    run_through(step("build", t), "the card going out");
    write_file(card(t), card_of({game_save(2), replay("BASCUS-90000R0001", 1)}));
    run_through(step("activate", t, "Save 01"), "the choice after the restart");
  }
  const std::string chosen = tree_key(game_save(1));
  const auto from_template = [&](const fs::path& root) {
    fs::remove_all(root);
    fs::copy(t, root, fs::copy_options::recursive);
  };
  const fs::path reference = temp_ / "reference", root = temp_ / "run";
  from_template(reference);
  run_through(step("build", reference), "reference run");
  const Picture new_state = by_content(picture(library(reference)));
  // The chosen save active; the card's save and the one active before it stored.
  std::vector<std::string> stored{tree_key(game_save(2)), tree_key(game_save(3))};
  std::sort(stored.begin(), stored.end());
  ASSERT_EQ(new_state, (Picture{{"active", chosen},
                                {"replay:BASCUS-90000R0001", tree_key(replay("BASCUS-90000R0001", 1))},
                                {"stored save 1", stored[0]},
                                {"stored save 2", stored[1]}}));

  auto points = velorum::test::kill_at_every_point(
      step("build", root), [&] { from_template(root); },
      [&](const velorum::test::CrashRun& run) {
        const std::string when = "killed before " + run.call;
        const Picture now = picture(library(root));
        EXPECT_TRUE(now.contains("active") && now.at("active") == chosen) << when;
        for (const auto& [key, value] : now) {
          if (!key.starts_with("save:")) continue;
          EXPECT_TRUE(std::find(stored.begin(), stored.end(), value) != stored.end()) << when << ": " << key;
        }
        run_through(step("start", root), when + ", then started");
        run_through(step("build", root), when + ", then run again");
        EXPECT_TRUE(by_content(picture(library(root))) == new_state)
            << when << ":" << difference(new_state, by_content(picture(library(root))));
        EXPECT_EQ(file_bytes(card(root)), file_bytes(card(reference))) << when;
      });
  ASSERT_TRUE(points) << points.error();
}

// A card whose read-back after its game fails, killed anywhere: the next
// start tells of it once, naming a whole copy of the card, and the start
// after that goes on.
TEST_F(SessionCardCrash, AFailedReadBackKilledAnywhereIsToldAtTheNextStart) {
  const fs::path t = temp_ / "broken";
  {
    ASSERT_TRUE(write_save_folder(active_folder(library_in(t / "Trackfire")), game_save(1), fixed_clock()));
    Bytes broken = card_of({game_save(2)});
    std::memset(broken.data() + 0x50, 0xEE, 4);  // the FAT can no longer be found
    write_file(card(t), broken);
  }
  const std::string broken = file_bytes(card(t));
  const fs::path root = temp_ / "run";
  const auto unread_copies = [&] {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(library(root).backups, ignored))
      if (name_text(entry.path()).ends_with("-unread-card.ps2")) found.push_back(entry.path());
    return found;
  };
  auto points = velorum::test::kill_at_every_point(
      step("game-end", root),
      [&] {
        fs::remove_all(root);
        fs::copy(t, root, fs::copy_options::recursive);
      },
      [&](const velorum::test::CrashRun& run) {
        const std::string when = "killed before " + run.call;
        run_through(step("start", root), when + ", then started");
        const auto refused = velorum::test::run_with_kill_point(step("build", root), 0);
        EXPECT_EQ(refused.exit_code, 1) << when << ": " << refused.output;
        const auto copies = unread_copies();
        ASSERT_EQ(copies.size(), 1u) << when;
        EXPECT_EQ(file_bytes(copies[0]), broken) << when;
        EXPECT_NE(refused.output.find("A copy of the card is kept at " + copies[0].string()), std::string::npos)
            << when << ": " << refused.output;
        run_through(step("build", root), when + ", then played again");
        EXPECT_EQ(unread_copies(), copies) << when;
      });
  ASSERT_TRUE(points) << points.error();
}

}  // namespace
}  // namespace velorum::saves
