// The session card killed at every rename and removal: the library and the
// card file stay whole, and the next start and the next game start succeed.
#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace
}  // namespace velorum::saves
