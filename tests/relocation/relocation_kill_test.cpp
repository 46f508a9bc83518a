// The start-up moves killed right before each of their renames and removals:
// after every kill no file of the player's is lost (the old places together
// with the new ones still hold the original tree, by digest), and the next
// start finishes the move.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "relocation/large_data.h"
#include "relocation/markers.h"
#include "relocation/user_data.h"
#include "relocation_test_support.h"
#include "support/crash_runner.h"
#include "support/tree_digest.h"

namespace velorum::relocation {
namespace {

using namespace test;
using velorum::test::CrashCommand;
using velorum::test::CrashRun;
using velorum::test::kill_at_every_point;
using velorum::test::run_with_kill_point;
using velorum::test::tree_difference;
using velorum::test::tree_digest;
using velorum::test::TreeDigest;

// The files of a digest alone: folders come and go with a move.
TreeDigest files_of(const TreeDigest& digest) {
  TreeDigest files;
  for (const auto& [path, state] : digest)
    if (state != "folder") files.emplace(path, state);
  return files;
}

TreeDigest files_under(const fs::path& root) { return files_of(tree_digest(root)); }

std::string first_lines(const std::string& text) { return text.substr(0, 2000); }

// Every file of `original` is in `moved` under the name `rename` gives it,
// with the same digest.
void expect_moved(const TreeDigest& original, const TreeDigest& moved,
                  const std::function<std::string(const std::string&)>& rename, const std::string& when) {
  for (const auto& [path, state] : original) {
    auto it = moved.find(rename(path));
    EXPECT_TRUE(it != moved.end() && it->second == state) << path << " is not at " << rename(path) << " " << when;
  }
}

// Replaces a leading `from` of the path with `to`.
std::string moved_prefix(const std::string& path, std::string_view from, std::string_view to) {
  return path.starts_with(from) ? std::string(to) + path.substr(from.size()) : path;
}

const Tree kLocal = {{"config/settings.toml", "schema = 1\n"},
                     {"config/retroachievements.toml", "token"},
                     {"controls.toml", "[bindings]"},
                     {"library/backups/card-1.ps2", std::string(70'000, 'c')}};
const Tree kDocs = {
    {"Saves/Active/_item.hex", "active"},      {"Saves/Active/BASCUS-90000/data.bin", std::string(50'000, 'a')},
    {"Saves/Save 1/_item.hex", "one"},         {"Saves/Save 2/_item.hex", "two"},
    {"Replays/BASCUS-90000R0001", "replay 1"}, {"Replays/BASCUS-90000R0002", "replay 2"}};
const Tree kUser = {{"Saves/Save 1/_item.hex", "a newer save one"}};

TEST(RelocationKill, ThePlayerDataMoveLosesNothingAndFinishesAtTheNextStart) {
  TempDir dir;
  const fs::path local = dir / "local", docs = dir / "Docs" / "Trackfire", user = dir / "user";
  const fs::path retired = dir / "Docs" / kRetiredName;
  const CrashCommand command{
      .argv = {CRASH_CHILD, "user-data", local.string(), docs.string(), user.string(), (dir / "data").string()},
      .watched = dir.path(),
      .untouched = {dir / "elsewhere"}};
  auto prepare = [&] {
    for (const auto& p : {local, dir / "Docs", user, dir / "data"}) fs::remove_all(p);
    write_tree(local, kLocal);
    write_tree(docs, kDocs);
    write_tree(user, kUser);
  };
  prepare();
  const TreeDigest original_local = files_under(local), original_docs = files_under(docs),
                   original_user = files_under(user);

  auto check_old_places_whole = [&](const std::string& when) {
    EXPECT_EQ(files_under(local), original_local) << when;
    TreeDigest old_docs = files_under(fs::exists(docs) ? docs : retired);
    // The note left for the player, and the temporary file of a kill while
    // writing it, are the move's own.
    std::erase_if(old_docs, [](const auto& entry) { return entry.first.starts_with("README.txt"); });
    EXPECT_EQ(old_docs, original_docs) << when << tree_difference(original_docs, old_docs);
    for (const auto& [path, state] : original_user) EXPECT_EQ(files_under(user)[path], state) << when;
  };
  auto check_finished = [&](const std::string& when) {
    EXPECT_EQ(read_marker_status(user / "config" / kMarkerName), "migrated") << when;
    EXPECT_FALSE(fs::exists(docs)) << when;
    EXPECT_FALSE(fs::exists(user / kStagingName)) << when;
    const TreeDigest moved = files_under(user);
    // The user's own "Save 1" stays; the old one is kept beside it.
    expect_moved(
        original_docs, moved, [](const std::string& p) { return moved_prefix(p, "Saves/Save 1/", "Saves/Save 03/"); },
        when);
    expect_moved(
        original_local, moved, [](const std::string& p) { return moved_prefix(p, "library/backups/", "backups/"); },
        when);
  };

  auto points = kill_at_every_point(command, prepare, [&](const CrashRun& run) {
    const std::string when = "after a kill before " + run.call;
    check_old_places_whole(when);
    const CrashRun next = run_with_kill_point(command, 0);
    ASSERT_EQ(next.exit_code, 0) << when << "\n" << first_lines(next.output);
    check_old_places_whole(when + " and the next start");
    check_finished(when + " and the next start");
  });
  ASSERT_TRUE(points) << points.error();
  EXPECT_GE(points->size(), 10u) << "every placement is a kill point";
  check_finished("after a run that was not killed");
}

// The large data of a 1.2.0 data folder and where each of its folders goes.
const Tree kOldData = {{"disc/game.iso", std::string(300'000, 'i')},
                       {"prepared/prepare.json", "{}"},
                       {"prepared/SCUS_900.00", std::string(40'000, 'e')},
                       {"gs/current.txt", "1.2.0"},
                       {"gs/1.2.0/kz7-gs.exe", "MZ"},
                       {"runtime/card.ps2", std::string(80'000, 'c')},
                       {"sessions/1700000000/game.log", "log"},
                       {"logs/launcher.log", "old log"},
                       {"Textures/car/body.png", "PNG"}};

// On one disk every step is a rename, so the next start always finishes the
// move. Across disks a kill after a folder's copy was placed but before its
// old copy went leaves both: the next start keeps the one in place and leaves
// the old one, as it does for any data already at its target (the game files
// finish their move instead: see the next test but one).
void kill_the_large_move(const fs::path& watched, const fs::path& source, const fs::path& data, bool across_disks) {
  const CrashCommand command{.argv = {CRASH_CHILD, "large-data", source.string(), data.string()},
                             .watched = watched,
                             .untouched = {watched / "elsewhere"}};
  auto prepare = [&] {
    fs::remove_all(source);
    fs::remove_all(data);
    write_tree(source, kOldData);
    write_tree(data, {{"logs/launcher.log", "today"}});
  };
  prepare();
  const TreeDigest original = files_under(source);
  // Where each folder's files may be found once moved, by the source's own
  // relative paths.
  auto places = [&] {
    return std::vector<TreeDigest>{
        files_under(source),
        files_under(data),
        files_of(tree_digest(data / "logs" / "from-1.2.0")),
    };
  };
  auto check_nothing_lost = [&](const std::string& when) {
    const auto found = places();
    for (const auto& [path, state] : original) {
      const bool kept = std::any_of(found.begin(), found.end(), [&](const TreeDigest& place) {
        auto it = place.find(path);
        return it != place.end() && it->second == state;
      });
      EXPECT_TRUE(kept) << path << " is lost " << when;
    }
    EXPECT_EQ(read_text(data / "logs" / "launcher.log"), "today") << when;
  };

  auto points = kill_at_every_point(command, prepare, [&](const CrashRun& run) {
    const std::string when = "after a kill before " + run.call;
    check_nothing_lost(when);
    const bool files_left = !files_under(source).empty();
    const CrashRun next = run_with_kill_point(command, 0);
    ASSERT_EQ(next.exit_code, 0) << when << "\n" << first_lines(next.output);
    check_nothing_lost(when + " and the next start");
    // A kill after the last file moved leaves nothing for the next start to
    // move, and so no marker to write.
    if (files_left) {
      EXPECT_EQ(read_marker_status(data / "migration-1.2.1.json"), "migrated") << when;
    }
    if (!across_disks) {
      EXPECT_EQ(files_under(source), TreeDigest{}) << when;
    }
  });
  ASSERT_TRUE(points) << points.error();
  EXPECT_GE(points->size(), 6u);
  check_nothing_lost("after a run that was not killed");
  EXPECT_EQ(read_marker_status(data / "migration-1.2.1.json"), "migrated");
  EXPECT_EQ(files_under(source), TreeDigest{}) << "a finished move leaves no file behind";
}

TEST(RelocationKill, TheLargeMoveOnOneDiskLosesNothing) {
  TempDir dir;
  kill_the_large_move(dir.path(), dir / "old", dir / "data", false);
}

TEST(RelocationKill, TheLargeMoveAcrossDisksLosesNothing) {
  SecondDisk other;
  if (!other.path()) GTEST_SKIP() << "no second disk here";
  TempDir dir;
  // The watched folder reaches the other disk through a link, so the kill
  // points cover both sides of the copy.
  fs::create_directory_symlink(*other.path(), dir / "other");
  kill_the_large_move(dir.path(), dir / "other" / "old", dir / "data", true);
}

// Game files of a 1.2.0 data folder, copied to another disk: two folders that
// are only of use together.
const Tree kGameFiles = {{"disc/game.iso", std::string(300'000, 'i')},
                         {"disc/game.cue", "FILE game.iso"},
                         {"prepared/prepare.json", "{}"},
                         {"prepared/SCUS_900.00", std::string(40'000, 'e')},
                         {"prepared/overlays/ov1.bin", std::string(9'000, 'o')}};

TEST(RelocationKill, TheGameFilesCopiedAcrossDisksAreNeverSplit) {
  SecondDisk other;
  if (!other.path()) GTEST_SKIP() << "no second disk here";
  TempDir dir;
  fs::create_directory_symlink(*other.path(), dir / "other");
  const fs::path source = dir / "other" / "old", data = dir / "data";
  const CrashCommand command{.argv = {CRASH_CHILD, "game-files", source.string(), data.string()},
                             .watched = dir.path()};
  auto prepare = [&] {
    fs::remove_all(source);
    fs::remove_all(data);
    write_tree(source, kGameFiles);
  };
  prepare();
  const TreeDigest original = files_under(source);
  const fs::path temporary = data / kGameFilesTemporary;

  auto game_files_in = [&](const fs::path& root) {
    TreeDigest found;
    for (const char* name : {"disc", "prepared"})
      for (const auto& [path, state] : files_under(root / name)) found.emplace(std::string(name) + "/" + path, state);
    return found;
  };
  auto check_nothing_lost = [&](const std::string& when) {
    const std::vector<TreeDigest> places = {files_under(source), game_files_in(data), game_files_in(temporary)};
    for (const auto& [path, state] : original) {
      const bool kept = std::any_of(places.begin(), places.end(), [&](const TreeDigest& place) {
        auto it = place.find(path);
        return it != place.end() && it->second == state;
      });
      EXPECT_TRUE(kept) << path << " is lost " << when;
    }
  };

  auto points = kill_at_every_point(command, prepare, [&](const CrashRun& run) {
    const std::string when = "after a kill before " + run.call;
    check_nothing_lost(when);
    // The old place is whole until the copy is whole in the new one.
    const TreeDigest placed = game_files_in(data);
    if (placed != original) {
      EXPECT_EQ(files_under(source), original) << when << tree_difference(original, placed);
    }

    // Only a kill before the marker, with every file moved, leaves the next
    // start nothing to do.
    const bool unfinished = !files_under(source).empty() || fs::exists(temporary);
    const CrashRun next = run_with_kill_point(command, 0);
    ASSERT_EQ(next.exit_code, 0) << when << "\n" << first_lines(next.output);
    check_nothing_lost(when + " and the next start");
    EXPECT_EQ(game_files_in(data), original) << when << " and the next start";
    EXPECT_EQ(files_under(source), TreeDigest{}) << when << " and the next start";
    EXPECT_FALSE(fs::exists(temporary)) << when << " and the next start";
    if (unfinished) {
      EXPECT_EQ(read_marker_status(data / "migration-1.2.1.json"), "migrated") << when << " and the next start";
    }
  });
  ASSERT_TRUE(points) << points.error();
  const auto placing = std::count_if(points->begin(), points->end(), [&](const std::string& call) {
    return call.find(kGameFilesTemporary) != std::string::npos && call.find(" -> ") != std::string::npos;
  });
  EXPECT_GE(placing, 3) << "the record and both folders are kill points";
  EXPECT_EQ(game_files_in(data), original);
  EXPECT_EQ(files_under(source), TreeDigest{});
}

}  // namespace
}  // namespace velorum::relocation
