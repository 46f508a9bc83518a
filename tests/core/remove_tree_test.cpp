#include "core/remove_tree.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/process.h"
#include "support/temp_dir.h"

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

  EXPECT_FALSE(remove_tree(dir / "tree"));
  EXPECT_FALSE(remove_tree(dir / "single.txt"));
  EXPECT_FALSE(remove_tree(dir / "never-there"));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_FALSE(fs::exists(dir / "single.txt"));
}

#ifndef _WIN32
TEST(RemoveTree, ALinkGoesAndWhatItPointsAtStays) {
  TempDir dir;
  write_text(dir / "outside" / "keep.txt", "player's");
  fs::create_directories(dir / "tree");
  fs::create_directory_symlink(dir / "outside", dir / "tree" / "link");

  EXPECT_FALSE(remove_tree(dir / "tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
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
  EXPECT_TRUE(first);
  EXPECT_FALSE(fs::exists(dir / "session" / "card.ps2"));
#else
  EXPECT_FALSE(first) << first.message();
#endif
  held.reset();
  EXPECT_FALSE(remove_tree(dir / "session"));
  EXPECT_FALSE(fs::exists(dir / "session"));
}

}  // namespace
}  // namespace velorum::core
