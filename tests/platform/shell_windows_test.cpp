// The Windows known folders, wastebasket errors and the per-user registry,
// run against Wine's.
#include <gtest/gtest.h>

#include <random>

#include "platform/registry.h"
#include "platform/shell.h"

namespace velorum::platform {
namespace {

TEST(WindowsKnownFolders, DocumentsAndStartMenuProgramsAreAbsoluteFolders) {
  for (auto folder : {documents_folder(), start_menu_programs_folder()}) {
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
  }
}

TEST(WindowsFreeSpace, ADriveThatDoesNotExistGivesNone) {
  EXPECT_EQ(free_disk_space("Q:\\no\\such\\folder"), std::nullopt);
}

TEST(WindowsRecycleBin, APathRemovedMeanwhileGivesTheShellsCode) {
  auto missing = std::filesystem::temp_directory_path() / "velorum-no-such-file.bin";
  auto result = move_to_recycle_bin(missing);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("could not move ")) << result.error();
  EXPECT_NE(result.error().find(" to the Recycle Bin (error 0x"), std::string::npos) << result.error();
}

TEST(WindowsUserRegistry, KeysAreReadFoundAndDeletedWithTheirSubkeys) {
  const std::string key = "Software\\VelorumTest" + std::to_string(std::random_device()());
  ASSERT_TRUE(write_registry_string(RegistryHive::User, key, "InstallDir", "C:\\Old\\Velorum"));
  ASSERT_TRUE(write_registry_string(RegistryHive::User, key + "\\Sub", "X", "1"));
  EXPECT_EQ(read_user_registry_text(key, "InstallDir"), "C:\\Old\\Velorum");
  EXPECT_EQ(read_user_registry_text(key, "Missing"), std::nullopt);
  // 2047 units and the terminator fill the 4096-byte buffer; 3000 do not fit.
  ASSERT_TRUE(write_registry_string(RegistryHive::User, key, "Long", std::string(2047, 'a')));
  EXPECT_EQ(read_user_registry_text(key, "Long")->size(), 2047u);
  ASSERT_TRUE(write_registry_string(RegistryHive::User, key, "Long", std::string(3000, 'a')));
  EXPECT_EQ(read_user_registry_text(key, "Long"), std::nullopt);

  EXPECT_TRUE(user_registry_key_exists(key));
  ASSERT_TRUE(delete_user_registry_tree(key));
  EXPECT_FALSE(user_registry_key_exists(key));
  EXPECT_FALSE(user_registry_key_exists(key + "\\Sub"));
  EXPECT_FALSE(delete_user_registry_tree(key));
}

}  // namespace
}  // namespace velorum::platform
