/*
 * Tests how disc, prepared, renderer and texture folders are found among the data root and its
 * readers, and which fixed names lie below them. A search takes the first root that holds what it
 * looks for, starting with the data root. If nothing is found, the path below the data root is
 * returned although it does not exist. The fixture makes three empty roots, and each search test
 * adds the files that steer it. The name helpers mostly work on path text alone.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/temp_dir.h"

namespace velorum::core {
namespace {

struct RootSearch : ::testing::Test {
  // Has to be declared before dirs, whose initialiser uses it: members are built in the order of
  // declaration.
  test::TempDir tmp;
  DataDirs dirs{tmp / "root", {tmp / "r1", tmp / "r2"}, std::nullopt};
  void SetUp() override {
    for (const auto& r : {dirs.root, dirs.readers[0], dirs.readers[1]}) fs::create_directories(r);
  }
};

// A receipt is looked for in all roots before game folders count. The data root has a disc folder
// and would win otherwise, yet the receipt in the last reader decides. It decides for both
// folders, so disc and prepared come from the same root.
TEST_F(RootSearch, ReceiptWinsOverGameFolders) {
  fs::create_directories(dirs.root / "disc");
  test::write_text(dirs.readers[1] / "prepared" / "prepare.json", "{}");
  EXPECT_EQ(disc_folder(dirs), dirs.readers[1] / "disc");
  EXPECT_EQ(prepared_folder(dirs), dirs.readers[1] / "prepared");
}

TEST_F(RootSearch, FirstRootWithGameFolders) {
  fs::create_directories(dirs.readers[1] / "disc");
  EXPECT_EQ(disc_folder(dirs), dirs.readers[1] / "disc");
  // Only disc exists there; prepared follows it to the same root instead of falling back to the
  // data root.
  EXPECT_EQ(prepared_folder(dirs), dirs.readers[1] / "prepared");
}

TEST_F(RootSearch, NothingAnywhereNamesTheDataRoot) {
  EXPECT_EQ(disc_folder(dirs), dirs.root / "disc");
  EXPECT_EQ(prepared_folder(dirs), dirs.root / "prepared");
  EXPECT_EQ(renderer_folder(dirs), dirs.root / "gs");
  EXPECT_EQ(textures_folder(dirs), dirs.root / "Textures");
}

TEST_F(RootSearch, RendererNeedsCurrentTxtAsFile) {
  fs::create_directories(dirs.readers[0] / "gs" / "current.txt");  // a folder does not count
  test::write_text(dirs.readers[1] / "gs" / "current.txt", "");    // an empty file does
  EXPECT_EQ(renderer_folder(dirs), dirs.readers[1] / "gs");
  EXPECT_EQ(renderer_folder_at(dirs.readers[1]), dirs.readers[1] / "gs");
  EXPECT_FALSE(renderer_folder_at(dirs.readers[0]));
  // Installing goes to the data root even while a reader supplies the renderer in use.
  EXPECT_EQ(renderer_install_folder(dirs), dirs.root / "gs");
}

TEST_F(RootSearch, TexturesFolder) {
  test::write_text(dirs.root / "Textures", "a file is passed over");
  fs::create_directories(dirs.readers[1] / "Textures");
  EXPECT_EQ(textures_folder(dirs), dirs.readers[1] / "Textures");
  // A folder set by hand wins over the one found in the reader and is returned without a check
  // that it exists.
  set_textures_folder(dirs, tmp / "does-not-exist");
  EXPECT_EQ(textures_folder(dirs), tmp / "does-not-exist");
}

TEST(PathHelpers, FixedNames) {
  DataDirs d{"D", {}, std::nullopt};
  EXPECT_EQ(setup_disc_folder(d), fs::path("D") / "disc");
  EXPECT_EQ(setup_staging_folder(d), fs::path("D") / "prepared.tmp");
  EXPECT_EQ(memory_card_path(d), fs::path("D") / "runtime" / "card.ps2");
  EXPECT_EQ(achievement_cache_folder(d), fs::path("D") / "runtime" / "ra_cache");
  EXPECT_EQ(logs_folder(d), fs::path("D") / "logs");
  EXPECT_EQ(session_path(d, "123"), fs::path("D") / "sessions" / "123");
  UserDirs u;
  u.config = "C";
  EXPECT_EQ(settings_file_path(u), fs::path("C") / "settings.toml");
  EXPECT_EQ(achievements_config_path(u), fs::path("C") / "retroachievements.toml");
  EXPECT_EQ(library_migration_path(u), fs::path("C") / "library-migration.json");
  EXPECT_EQ(game_folder("L", std::nullopt), fs::path("L") / "game");
  EXPECT_EQ(game_folder("L", fs::path("G")), fs::path("G"));
  EXPECT_EQ(relocation_marker_path("D"), fs::path("D") / "migration-1.2.1.json");
}

// The spellings have to give one marker name, or the same old folder could be taken for a new one.
// The hashed text is the components joined by backslashes: 'd:', the root '\\', 'old' and 'data'.
// The root is a backslash itself, so three stand in a row after the colon. The first 16 hex digits
// go into the name.
TEST(PathHelpers, MigrationMarkerNameIsNormalised) {
  // The folder D:\Old\Data hashes as the text "d:\\\old\data".
  const auto expected =
      fs::path("R") / ("migration-from-" + sha256_hex("d:\\\\\\old\\data").value().substr(0, 16) + ".json");
  for (const char* spelling : {"D:\\Old\\Data", "D:\\OLD\\Data\\", "d:/old/data", "D:\\Old\\X\\..\\Data"})
    EXPECT_EQ(migration_marker_path("R", spelling).value(), expected) << spelling;
}

TEST(PathHelpers, SiblingsAndPlayerFolders) {
  const fs::path docs = fs::path("C:") / "Users" / "P" / "Documents";
  EXPECT_EQ(moved_player_folder(docs / "Trackfire"), docs / "Trackfire (moved to AppData)");
  EXPECT_EQ(moved_player_folder(std::nullopt), std::nullopt);
  EXPECT_EQ(documents_player_folder(docs), docs / "Trackfire");
  // The trailing slash leaves an empty file name, so a plain parent_path() would give 'a/b' and
  // put c inside the folder instead of beside it.
  EXPECT_EQ(sibling_path(fs::path("a") / "b" / "", "c"), fs::path("a") / "c");
  // '..' is no name that can be replaced, so c is added below it; a root has no parent and is
  // treated the same way.
  EXPECT_EQ(sibling_path(fs::path("a") / "..", "c"), fs::path("a") / ".." / "c");
  EXPECT_EQ(sibling_path(fs::path("/"), "c"), fs::path("/") / "c");
}

TEST(PathHelpers, HexText) {
  const std::vector<std::uint8_t> bytes = {0, 15, 255};
  // Two digits for each byte, with a leading zero: 15 becomes '0f'.
  EXPECT_EQ(hex_text(bytes), "000fff");
  EXPECT_EQ(hex_text({}), "");
  EXPECT_EQ(sha256_hex("abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PathHelpers, GameFolderChecks) {
  test::TempDir tmp;
  EXPECT_FALSE(has_game_folders(tmp.path()));
  // One of the game folders is enough; prepared does not exist yet.
  fs::create_directories(tmp / "disc");
  EXPECT_TRUE(has_game_folders(tmp.path()));
  EXPECT_FALSE(has_setup_receipt(tmp.path()));
  fs::create_directories(tmp / "prepared" / "prepare.json");
  EXPECT_FALSE(has_setup_receipt(tmp.path())) << "a folder is no receipt";
}

TEST(Digest, FileDigest) {
  test::TempDir tmp;
  // 3 << 20 is 3145728 bytes, enough that a digest reading in smaller blocks has to join them
  // correctly to match the one made in a single call.
  test::write_text(tmp / "f", std::string(3 << 20, 'x'));
  auto digest = file_sha256_hex(tmp / "f");
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, sha256_hex(std::string(3 << 20, 'x')).value());
  // A file that cannot be opened gives a failure and not the digest of empty data.
  EXPECT_FALSE(file_sha256_hex(tmp / "missing"));
}

}  // namespace
}  // namespace velorum::core
