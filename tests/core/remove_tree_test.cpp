#include "core/remove_tree.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>

#include "platform/file_moves.h"
#include "platform/process.h"
#include "support/planted_link.h"
#include "support/temp_dir.h"
#include "support/tree_digest.h"

namespace velorum::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

TEST(RemoveTree, RemovesAFolderWithAllItHoldsAFileAndNothing) {
  TempDir dir;
  write_text(dir / "tree" / "a.txt", "a");
  write_text(dir / "tree" / "deep" / "er" / "b.bin", std::string(5000, 'b'));
  fs::create_directories(dir / "tree" / "empty");
  write_text(dir / "single.txt", "s");

  EXPECT_TRUE(remove_tree(dir / "tree"));
  EXPECT_TRUE(remove_tree(dir / "single.txt"));
  EXPECT_TRUE(remove_tree(dir / "never-there"));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir / "single.txt"));
}

// A link planted at the removed path or anywhere below it is removed itself:
// the player's folder it points at keeps every file. Under Wine a link to a
// folder cannot be removed at all; it then stays, and so does its target.
TEST(RemoveTree, ALinkAtOrBelowThePathGoesItselfAndItsTargetStaysWhole) {
  struct Place {
    std::string_view name;
    fs::path link;  // below the temp folder; "tree" is the path removed
  };
  const Place places[] = {
      {"at the path itself", "tree"},
      {"in the folder", fs::path("tree") / "link"},
      {"deep in the folder", fs::path("tree") / "a" / "b" / "link"},
  };
  for (const auto kind : test::link_kinds()) {
    for (const auto& place : places) {
      SCOPED_TRACE(fmt::format("a {} {}", test::link_kind_name(kind), place.name));
      TempDir dir;
      test::PlantedLinks links(dir.path());
      test::fill_player_folder(dir / "player");
      if (place.link != "tree") write_text(dir / "tree" / "a" / "own.txt", "the launcher's");
      const auto before = test::tree_digest(dir / "player");
      fs::create_directories((dir.path() / place.link).parent_path());
      const auto planted = links.plant(dir.path() / place.link, dir / "player", kind);
      ASSERT_TRUE(planted) << planted.error();

      const auto removed = remove_tree(dir / "tree");
      EXPECT_EQ(test::tree_difference(before, test::tree_digest(dir / "player")), "");
      if (test::folder_links_removable()) {
        EXPECT_TRUE(removed) << removed.error();
        EXPECT_EQ(platform::entry_kind(dir / "tree"), platform::EntryKind::Missing);
      } else {
        EXPECT_FALSE(removed);
        EXPECT_EQ(platform::entry_kind(dir.path() / place.link), platform::EntryKind::Link);
      }
    }
  }
}

#ifndef _WIN32
// Under Wine a link to a file looks like the file itself, so this is Linux's.
TEST(RemoveTree, LinksToAFileOrToNothingGoThemselves) {
  TempDir dir;
  write_text(dir / "outside" / "keep.txt", "player's");
  write_text(dir / "tree" / "own.txt", "own");
  fs::create_symlink(dir / "outside" / "keep.txt", dir / "tree" / "file-link");
  fs::create_symlink(dir / "nowhere", dir / "tree" / "dangling");
  fs::create_symlink(dir / "outside" / "keep.txt", dir / "single-link");

  EXPECT_TRUE(remove_tree(dir / "tree"));
  EXPECT_TRUE(remove_tree(dir / "single-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "single-link")));
  EXPECT_EQ(test::read_text(dir / "outside" / "keep.txt"), "player's");
}
#endif

// A game's log is written through a handle that lets others delete it; while a
// lingering child holds it, Windows only marks it for deletion and its folder
// stays. The removal must end all the same, saying so, and succeed once freed.
TEST(RemoveTree, AFileStillHeldByAWriterEndsTheRemovalAndTheNextOneFinishes) {
  TempDir dir;
  write_text(dir / "session" / "card.ps2", "card");
  fs::create_directories(dir / "session" / "logs");
  std::optional<platform::OutputFile> held;
  if (auto file = platform::OutputFile::create(dir / "session" / "logs" / "game.log")) {
    held.emplace(std::move(*file));
  } else {
    FAIL() << file.error();
  }

  const auto first = remove_tree(dir / "session");
#ifdef _WIN32
  EXPECT_FALSE(first);
  EXPECT_FALSE(fs::exists(dir / "session" / "card.ps2"));
#else
  EXPECT_TRUE(first) << first.error();
#endif
  held.reset();
  EXPECT_TRUE(remove_tree(dir / "session"));
  EXPECT_FALSE(fs::exists(dir / "session"));
}

}  // namespace
}  // namespace velorum::core
