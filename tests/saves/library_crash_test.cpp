// Imports, activations and deletions killed at every rename and removal: no
// save or replay is lost or left half-written, and the next try succeeds.
#include <gtest/gtest.h>

#include <algorithm>

#include "crash_support.h"

namespace velorum::saves {
namespace {

using namespace test;

// Builds one library as a template per test and lets each killed run start from a copy of it, so
// that what one kill point leaves cannot influence the next.
class LibraryCrash : public ::testing::Test {
 protected:
  LibraryCrash() {
    const fs::path t = temp_ / "template";
    const LibraryFolders library = library_in(t / "Trackfire");
    const Clock clock = fixed_clock();
    EXPECT_TRUE(write_save_folder(active_folder(library), game_save(1), clock));
    EXPECT_TRUE(write_save_folder(library.saves / "Save 02", game_save(2), clock));
    EXPECT_TRUE(write_save_folder(library.saves / "Save 05", game_save(5), clock));
    EXPECT_TRUE(write_save_folder(library.replays, replay("BASCUS-90000R0001", 1), clock));
    EXPECT_TRUE(write_save_folder(library.replays, replay("BASCUS-90000R0002", 2), clock));
    fs::create_directories(t / "share");
  }
  // Wipes the run's folder first, because what an earlier kill left, the wastebasket below share
  // included, would otherwise mix with the fresh copy.
  void prepare(const fs::path& root) const {
    fs::remove_all(root);
    fs::copy(temp_ / "template", root, fs::copy_options::recursive);
  }
  // Only puts the three paths together and touches no disk, so it can describe what a kill left
  // without changing it.
  static LibraryFolders library(const fs::path& root) {
    return {root / "Trackfire" / "Saves", root / "Trackfire" / "Replays", root / "Trackfire" / "backups"};
  }
  // Drops the names and keeps the sorted values, since an activation moves saves between Active
  // and numbered folders: the same saves under other names give the same list.
  static std::vector<std::string> save_keys(const Picture& p) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : p)
      if (key == "active" || key.starts_with("save:")) keys.push_back(value);
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  std::vector<std::pair<std::string, std::string>> trash_env(const fs::path& root) const {
    // The wastebasket is found through XDG_DATA_HOME, so pointing it into the run's folder keeps
    // the user's own out of the test and lets prepare empty it.
    return {{"XDG_DATA_HOME", (root / "share").string()}};
  }

  TempDir temp_;
};

TEST_F(LibraryCrash, AnImportKilledAnywhereLeavesWholeFolders) {
  const fs::path file = temp_ / "import.ps2";
  write_file(file, card_of({game_save(7), replay("BASCUS-90000R0001", 9), replay("BASCUS-90000R0004", 4),
                            replay("BASCUS-90000R0002", 2)}));
  const fs::path reference = temp_ / "reference", root = temp_ / "run";
  prepare(reference);
  const Picture old_state = picture(library(reference));
  // An import that nothing interrupts gives the state that the killed runs are measured against.
  run_through(step("import", reference, file.string()), "reference run");
  const Picture new_state = picture(library(reference));
  // Four folders are on the card, but replay R0002 has the content already stored and so adds
  // nothing.
  ASSERT_EQ(new_state.size(), old_state.size() + 3);  // a new save, a renamed replay, a new replay

  auto points = velorum::test::kill_at_every_point(
      step("import", root, file.string()), [&] { prepare(root); },
      [&](const velorum::test::CrashRun& run) {
        const std::string when = "killed before " + run.call;
        // Leftovers are allowed right after the kill but not after the next start, so the start
        // comes before the checks.
        run_through(step("start", root), when + ", then started");
        EXPECT_EQ(leftovers(root / "Trackfire"), std::vector<std::string>{}) << when;
        expect_between(old_state, new_state, picture(library(root)), when);
        run_through(step("import", root, file.string()), when + ", then imported again");
        const Picture now = by_content(picture(library(root)));
        EXPECT_TRUE(now == by_content(new_state)) << when << ":" << difference(by_content(new_state), now);
      });
  ASSERT_TRUE(points) << points.error();
  // Without any kill point the first run would end by itself and the sweep would succeed without a
  // single check, so a minimum is asked for.
  EXPECT_GE(points->size(), 6u);
}

TEST_F(LibraryCrash, AnActivationKilledAnywhereKeepsEverySave) {
  const fs::path root = temp_ / "run";
  prepare(root);
  const auto saves_before = save_keys(picture(library(root)));
  const std::string chosen = picture(library(root)).at("save:Save 02");
  const std::string old_active = picture(library(root)).at("active");
  auto points = velorum::test::kill_at_every_point(
      step("activate", root, "Save 02"), [&] { prepare(root); },
      [&](const velorum::test::CrashRun& run) {
        const std::string when = "killed before " + run.call;
        run_through(step("start", root), when + ", then started");
        EXPECT_EQ(save_keys(picture(library(root))), saves_before) << when;
        // The next game never starts on an empty card: an active save is in place.
        const Picture started = picture(library(root));
        // Leaves the lambda when it fails, since at() below would throw on a missing key.
        ASSERT_TRUE(started.contains("active")) << when;
        EXPECT_TRUE(started.at("active") == old_active || started.at("active") == chosen) << when;
        EXPECT_FALSE(fs::exists(library(root).saves / ".activating")) << when;
        // The chosen save is stored or active; activating it again finishes the job.
        if (fs::is_directory(library(root).saves / "Save 02" / std::string(kGameSaveName)))
          run_through(step("activate", root, "Save 02"), when + ", then activated again");
        // Holds on both paths: where the chosen save had already left its folder, no second
        // activation runs and the start alone must have left it active.
        EXPECT_EQ(picture(library(root)).at("active"), chosen) << when;
        EXPECT_EQ(save_keys(picture(library(root))), saves_before) << when;
      });
  ASSERT_TRUE(points) << points.error();
  EXPECT_GE(points->size(), 3u);
}

TEST_F(LibraryCrash, ADeletionKilledAnywhereLeavesTheReplayWholeInOnePlace) {
  const fs::path root = temp_ / "run";
  prepare(root);
  const std::string replay_key = picture(library(root)).at("replay:BASCUS-90000R0001");
  auto points = velorum::test::kill_at_every_point(
      step("delete", root, "BASCUS-90000R0001", trash_env(root)), [&] { prepare(root); },
      [&](const velorum::test::CrashRun& run) {
        const std::string when = "killed before " + run.call;
        // Copies of the replay in the wastebasket, whatever name it took there.
        const auto trashed = [&] {
          int copies = 0;
          std::error_code error;
          // With the error code given, a wastebasket that does not exist yet yields no entries
          // instead of an exception, so copies stays 0.
          for (const auto& entry : fs::directory_iterator(root / "share" / "Trash" / "files", error))
            copies += folder_key(entry.path()) == replay_key;
          return copies;
        };
        const bool in_library = picture(library(root)).contains("replay:BASCUS-90000R0001");
        // Checked on the bare remains of the kill with no start in between: the replay is in the
        // library or in the wastebasket, never in both or neither.
        EXPECT_EQ(in_library ? 0 : 1, trashed()) << when;
        if (in_library) {
          run_through(step("delete", root, "BASCUS-90000R0001", trash_env(root)), when + ", then deleted again");
        }
        EXPECT_FALSE(picture(library(root)).contains("replay:BASCUS-90000R0001")) << when;
        EXPECT_EQ(trashed(), 1) << when;
      });
  ASSERT_TRUE(points) << points.error();
}

}  // namespace
}  // namespace velorum::saves
