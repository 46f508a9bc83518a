// The move of an older library killed at every rename and removal: the old
// files are never lost, and the next start completes the move.
#include <gtest/gtest.h>

#include "crash_support.h"
#include "saves/migration.h"

namespace velorum::saves {
namespace {

using namespace test;

// The old library's files by part and path, wherever they are now: in their
// own folders or parked under their part names.
std::map<std::string, std::string> old_files(const fs::path& local) {
  // The keys leave out where a file was found: `library/memcard/.backup/old` and
  // `library.migrated-<stamp>/memcard/.backup/old` both become `memcard/.backup/old`. That lets
  // one map compare equal before, during and after the parking.
  std::map<std::string, std::string> files;
  const auto add = [&](const fs::path& folder, const std::string& part) {
    // Folders are dropped, so an emptied old folder or a bare park folder left by a kill does not
    // change the map.
    for (const auto& [path, content] : tree_files(folder))
      if (content != "<dir>") files[part + "/" + path] = content;
  };
  // Two old folders are named `replays`. The one directly under `local` gets the part name it has
  // when parked, so files of the two cannot share a key.
  const std::pair<fs::path, std::string> parts[] = {{local / "library" / "memcard", "memcard"},
                                                    {local / "library" / "saves", "saves"},
                                                    {local / "library" / "replays", "replays"},
                                                    {local / "replays", "replays-data-folder"}};
  for (const auto& [folder, part] : parts) add(folder, part);
  for (const auto& entry : fs::directory_iterator(local))
    if (name_text(entry.path()).starts_with("library.migrated-"))
      for (const auto& [folder, part] : parts) add(entry.path() / part, part);
  return files;
}

TEST(MigrationCrash, AMoveKilledAnywhereKeepsTheOldLibraryAndFinishesLater) {
  TempDir temp;
  const fs::path t = temp / "template";
  write_text(t / "local" / "library" / "memcard" / "BASCUS-90000GAMEDATA" / "data", "active save");
  write_text(t / "local" / "library" / "memcard" / "BASCUS-90000R0001" / "replay", "replay one");
  write_text(t / "local" / "library" / "memcard" / ".backup" / "old", "backup");
  write_text(t / "local" / "library" / "saves" / "Save 01" / "BASCUS-90000GAMEDATA" / "data", "stored");
  write_text(t / "local" / "replays" / "BASCUS-90000B0002" / "replay", "replay two");
  // Rebuilds the root from the template, so every kill starts from the same untouched library and
  // not from the remains of the one before.
  const auto prepare = [&](const fs::path& root) {
    fs::remove_all(root);
    fs::copy(t, root, fs::copy_options::recursive);
  };
  const fs::path reference = temp / "reference", root = temp / "run";
  prepare(reference);
  // Taken before the reference run, because that run already parks the old folders.
  const auto files_before = old_files(reference / "local");
  run_through(step("start", reference), "reference run");
  // Only the `Trackfire` tree serves as the model for later comparison. The record holds absolute
  // paths, which differ between `reference` and `run`.
  const auto moved = tree_files(reference / "Trackfire");
  ASSERT_EQ(read_library_migration(reference / "config" / "library-migration.json"),
            std::optional<std::string>("migrated"));

  auto points = velorum::test::kill_at_every_point(
      step("start", root), [&] { prepare(root); },
      [&](const velorum::test::CrashRun& run) {
        const std::string when = "killed before " + run.call;
        // Checked before anything is restarted: at the moment of the kill itself, all the old
        // files must still be in place or parked.
        EXPECT_EQ(old_files(root / "local"), files_before) << when;
        // Starts on what the killed run left, without `prepare`, as a user's next launch would.
        run_through(step("start", root), when + ", then started");
        EXPECT_EQ(tree_files(root / "Trackfire"), moved) << when;
        EXPECT_EQ(old_files(root / "local"), files_before) << when;
        EXPECT_EQ(read_library_migration(root / "config" / "library-migration.json"),
                  std::optional<std::string>("migrated"))
            << when;
        EXPECT_EQ(leftovers(root), std::vector<std::string>{}) << when;
      });
  ASSERT_TRUE(points) << points.error();
  // A lower bound on the kill points, so the test cannot pass because hardly any were found.
  EXPECT_GE(points->size(), 5u);
}

}  // namespace
}  // namespace velorum::saves
