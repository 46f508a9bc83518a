// The XDG known folders, the freedesktop trash and the file-backed registry
// on temp folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/linux/registry_file.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "support/built_paths.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

// Runs the Linux shell and registry services inside a temporary folder for each test. One fixture
// points HOME into it and clears the XDG overrides, so the user-dirs file, the applications folder
// and the trash all resolve below it; the other points both registry hives at JSON files there.
// The tests prepare files or registry values, call the service, then look at the disk or read the
// values back. The environment belongs to the whole process, so it is set again before each test
// that relies on it.
class HomeTest : public test::TempDir {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    fs::create_directories(home());
    ::setenv("HOME", home().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
  fs::path home() const { return dir() / "home"; }
};

using KnownFolderTest = HomeTest;

TEST_F(KnownFolderTest, DocumentsComesFromUserDirsWithTheDefaultBesideIt) {
  // With no user-dirs file yet, the answer is the default folder below HOME.
  EXPECT_EQ(documents_folder(), home() / "Documents");
  fs::create_directories(home() / ".config");
  // The wanted entry stands behind a comment and another key, and its escaped quotes must come out
  // plain: $HOME/My \"Docs\" in the file becomes My "Docs" below the home folder.
  ASSERT_TRUE(replace_file(home() / ".config" / "user-dirs.dirs",
                           "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                           "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n"));
  EXPECT_EQ(documents_folder(), home() / "My \"Docs\"");
  // An absolute value is taken without HOME, and the rewritten file must count at the next call.
  ASSERT_TRUE(replace_file(home() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n"));
  EXPECT_EQ(documents_folder(), fs::path("/srv/docs"));

  // XDG_CONFIG_HOME moves the file; a relative value is ignored.
  fs::create_directories(dir() / "cfg");
  ASSERT_TRUE(replace_file(dir() / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"));
  ::setenv("XDG_CONFIG_HOME", (dir() / "cfg").c_str(), 1);
  EXPECT_EQ(documents_folder(), home() / "Papers");
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  // The lookup is back at .config below HOME, whose file still names /srv/docs from the step
  // above; Papers here would mean the relative value had been followed.
  EXPECT_EQ(documents_folder(), fs::path("/srv/docs"));
}

TEST_F(KnownFolderTest, StartMenuProgramsAreTheApplicationsFolder) {
  EXPECT_EQ(start_menu_programs_folder(), home() / ".local" / "share" / "applications");
  ::setenv("XDG_DATA_HOME", (dir() / "data").c_str(), 1);
  EXPECT_EQ(start_menu_programs_folder(), dir() / "data" / "applications");
}

class TrashTest : public HomeTest {
 protected:
  // Holds only while XDG_DATA_HOME is unset, which the base fixture's SetUp sees to.
  fs::path trash() const { return home() / ".local" / "share" / "Trash"; }
};

TEST_F(TrashTest, AFileGoesToFilesWithItsInfoRecord) {
  fs::create_directories(dir() / "saves");
  // The name mixes a space, # and %, which must be escaped in the record's Path but stay as they
  // are in the file names.
  auto item = dir() / "saves" / "Save 1 #50%.bin";
  ASSERT_TRUE(replace_file(item, "card"));
  ASSERT_TRUE(move_to_recycle_bin(item));
  EXPECT_FALSE(fs::exists(item));
  EXPECT_EQ(read_file(trash() / "files" / "Save 1 #50%.bin").value_or(""), "card");
  auto info = read_file(trash() / "info" / "Save 1 #50%.bin.trashinfo").value_or("");
  // The pattern must match the whole record, so an extra line fails too. Space becomes %20, #
  // becomes %23 and % becomes %25, while slashes stay.
  EXPECT_THAT(info, MatchesRegex("\\[Trash Info\\]\nPath=.*/saves/Save%201%20%2350%25\\.bin\n"
                                 "DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n"));
  // The pattern lets anything precede /saves; this pins the full path, with "Path=" right after
  // the 13 bytes of the header line.
  EXPECT_EQ(info.find("Path=" + dir().string()), std::string("[Trash Info]\n").size());
  struct stat st {};
  ASSERT_EQ(::stat(trash().c_str(), &st), 0);
  // The mask drops the file type bits; what remains must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TrashTest, AWholeFolderAndEqualNamesNeverOverwriteEachOther) {
  for (int round = 0; round < 3; ++round) {
    fs::create_directories(dir() / "Replays" / "inner");
    ASSERT_TRUE(replace_file(dir() / "Replays" / "inner" / "r.rpl", std::to_string(round)));
    // Joining an empty name adds a trailing slash, which leaves the path's last component empty;
    // the trash name must still be Replays.
    ASSERT_TRUE(move_to_recycle_bin(dir() / "Replays" / ""));
  }
  EXPECT_EQ(read_file(trash() / "files" / "Replays" / "inner" / "r.rpl").value_or(""), "0");
  // The first folder keeps its plain name and later ones count from 2, so round 1 lands in
  // Replays.2 and round 2 in Replays.3.
  EXPECT_EQ(read_file(trash() / "files" / "Replays.2" / "inner" / "r.rpl").value_or(""), "1");
  EXPECT_EQ(read_file(trash() / "files" / "Replays.3" / "inner" / "r.rpl").value_or(""), "2");
  EXPECT_TRUE(fs::exists(trash() / "info" / "Replays.3.trashinfo"));
}

TEST_F(TrashTest, APathRemovedMeanwhileGivesTheErrorTextInThisSystemsWords) {
  EXPECT_EQ(wastebasket_name(), "Trash");
  auto gone = dir() / "gone.bin";
  auto result = move_to_recycle_bin(gone);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "could not move " + gone.string() + " to the Trash: No such file or directory");
  // A failed move must leave no info record behind, as it would describe an item the trash does
  // not hold.
  EXPECT_FALSE(fs::exists(trash() / "info" / "gone.bin.trashinfo"));
}

class RegistryTest : public test::TempDir {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    set_registry_file(RegistryHive::Machine, dir() / "machine.json");
    // The "user" folder does not exist yet, so the first write to this hive has to make it.
    set_registry_file(RegistryHive::User, dir() / "user" / "registry.json");
  }
};

TEST_F(RegistryTest, InstallerValuesFollowTheBlankAndLengthRules) {
  EXPECT_EQ(read_registry_string("InstallDir"), std::nullopt);
  EXPECT_EQ(registry_install_dir(), std::nullopt);

  // The blanks around the path must survive: a value is not trimmed, and only one made wholly of
  // blanks counts as absent, as shown below.
  ASSERT_TRUE(write_registry_string(RegistryHive::Machine, "Software\\Velorum", "InstallDir", " /opt/velorum "));
  EXPECT_EQ(registry_install_dir(), " /opt/velorum ");
  // Names ignore letter case, as the registry's do.
  EXPECT_EQ(read_registry_string("installdir"), " /opt/velorum ");

  ASSERT_TRUE(write_registry_string(RegistryHive::Machine, "Software\\Velorum", "PreviousDataDir", "   "));
  // The plain read still returns the blanks; the rule that they mean "no folder" belongs to the
  // dedicated getter.
  EXPECT_EQ(read_registry_string("PreviousDataDir"), "   ");
  EXPECT_EQ(registry_previous_data_dir(), std::nullopt);

  // The explicit length keeps both trailing NULs in the string, 9 characters plus 2; without it
  // the constructor would stop at the first one. The getter must drop them.
  ASSERT_TRUE(write_registry_string(RegistryHive::Machine, "Software\\Velorum", "PreviousDataDir",
                                    std::string("/data/old\0\0", 11)));
  EXPECT_EQ(registry_previous_data_dir(), "/data/old");

  // 2047 UTF-16 units fit the read buffer with the terminator; 2048 do not.
  // A character beyond the basic plane takes two units.
  ASSERT_TRUE(write_registry_string(RegistryHive::Machine, "Software\\Velorum", "InstallDir", std::string(2047, 'a')));
  EXPECT_EQ(registry_install_dir()->size(), 2047u);
  // 2046 letters plus one four-byte UTF-8 character make 2048 units, one too many. Counted in
  // characters it would be 2047 and would wrongly fit.
  ASSERT_TRUE(write_registry_string(RegistryHive::Machine, "Software\\Velorum", "InstallDir",
                                    std::string(2046, 'a') + "\xF0\x9F\x8F\x81"));
  EXPECT_EQ(registry_install_dir(), std::nullopt);
  // A value far too long is given as absent, not cut to the limit.
  ASSERT_TRUE(write_registry_string(RegistryHive::Machine, "Software\\Velorum", "InstallDir", std::string(3000, 'a')));
  EXPECT_EQ(registry_install_dir(), std::nullopt);
}

TEST_F(RegistryTest, AValueOfAnotherTypeOrAnUnreadableStoreCountsAsAbsent) {
  // The number 5 is not turned into text; only a string counts as a value.
  ASSERT_TRUE(replace_file(dir() / "machine.json", R"({"Software\\Velorum": {"InstallDir": 5}})"));
  EXPECT_EQ(read_registry_string("InstallDir"), std::nullopt);
  ASSERT_TRUE(replace_file(dir() / "machine.json", "{not json"));
  EXPECT_EQ(read_registry_string("InstallDir"), std::nullopt);
}

TEST_F(RegistryTest, AnOldPerUserInstallsKeysAreFoundAndDeletedWithTheirSubkeys) {
  const std::string uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velorum";
  ASSERT_TRUE(write_registry_string(RegistryHive::User, "Software\\Velorum", "InstallDir", "/home/p/Velorum"));
  ASSERT_TRUE(write_registry_string(RegistryHive::User, "Software\\Velorum\\Sub", "X", "1"));
  ASSERT_TRUE(write_registry_string(RegistryHive::User, uninstall, "InstallLocation", "/home/p/Velorum"));
  // Shares the deleted key's prefix without being its subkey, so a removal by bare text prefix
  // would take it too.
  ASSERT_TRUE(write_registry_string(RegistryHive::User, "Software\\VelorumOther", "Keep", "1"));

  EXPECT_EQ(read_user_registry_text(uninstall, "InstallLocation"), "/home/p/Velorum");
  EXPECT_TRUE(user_registry_key_exists("software\\velorum"));
  // Nothing was written to this key itself; it exists because the uninstall key lies below it.
  EXPECT_TRUE(user_registry_key_exists("Software\\Microsoft\\Windows"));
  // Part of a key's name is not a key: a match must end at a separator or at the end of the name.
  EXPECT_FALSE(user_registry_key_exists("Software\\Velo"));

  ASSERT_TRUE(delete_user_registry_tree("Software\\Velorum"));
  EXPECT_FALSE(user_registry_key_exists("Software\\Velorum"));
  EXPECT_FALSE(user_registry_key_exists("Software\\Velorum\\Sub"));
  EXPECT_TRUE(user_registry_key_exists("Software\\VelorumOther"));
  EXPECT_TRUE(user_registry_key_exists(uninstall));
  // A second removal finds nothing and reports that as false.
  EXPECT_FALSE(delete_user_registry_tree("Software\\Velorum"));
  // The machine store is a different file and untouched.
  EXPECT_FALSE(fs::exists(dir() / "machine.json"));
}

// A damaged store is kept aside, not silently replaced by the one new value.
TEST_F(RegistryTest, ADamagedStoreIsMovedAsideBeforeAWrite) {
  const auto store = dir() / "user" / "registry.json";
  // The store is written directly here, not through the registry, so its folder must be made
  // first.
  ASSERT_TRUE(create_folders(store.parent_path()));
  ASSERT_TRUE(replace_file(store, R"({"Software\\Velorum": {"A": "1", "B": "2"})"));  // no closing brace
  ASSERT_TRUE(write_registry_string(RegistryHive::User, "Software\\Velorum", "C", "3"));
  EXPECT_EQ(read_user_registry_text("Software\\Velorum", "C"), "3");
  auto bad = store;
  bad += ".bad";
  // The damaged text must be kept byte for byte, so A and B can still be recovered by hand.
  EXPECT_EQ(read_file(bad), R"({"Software\\Velorum": {"A": "1", "B": "2"})");
  // A store damaged again goes beside the first one, never over it.
  ASSERT_TRUE(replace_file(store, "{damaged again"));
  ASSERT_TRUE(write_registry_string(RegistryHive::User, "Software\\Velorum", "D", "4"));
  EXPECT_EQ(read_file(bad), R"({"Software\\Velorum": {"A": "1", "B": "2"})");
  // The suffix is added to a temporary copy, so bad itself keeps naming the first file.
  EXPECT_EQ(read_file(fs::path(bad) += "-2"), "{damaged again");
  // A removal from a damaged store finds nothing to remove and leaves it as it is.
  ASSERT_TRUE(replace_file(store, "{not json"));
  EXPECT_FALSE(delete_user_registry_tree("Software\\Velorum"));
  EXPECT_EQ(read_file(store), "{not json");
}

// Every read-change-write of the store holds its lock: writers in separate
// processes neither fail nor lose each other's values.
TEST_F(RegistryTest, EightProcessesWritingAtOnceLoseNothing) {
  const auto store = dir() / "user" / "registry.json";
  constexpr int kWriters = 8;
  constexpr int kEach = 50;
  std::vector<ChildProcess> writers;
  for (int w = 0; w < kWriters; ++w) {
    auto child = start_process({.program = LAUNCHER_HOST,
                                .args = {"registry", store.string(), "w" + std::to_string(w), std::to_string(kEach)}});
    ASSERT_TRUE(child) << child.error();
    // All writers are started before the first wait, so that their writes can overlap; waiting
    // inside this loop would run them one after another.
    writers.push_back(std::move(*child));
  }
  for (auto& writer : writers) {
    auto code = writer.wait();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0) << "calls that failed in one writer";
  }
  int missing = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      // An absent value compares unequal to the text, so lost and wrong values both count. The
      // total over 8 × 50 = 400 values gives one failure instead of hundreds.
      if (read_user_registry_text("Software\\Velorum", "w" + std::to_string(w) + "-" + std::to_string(i)) !=
          std::to_string(i))
        ++missing;
    }
  }
  EXPECT_EQ(missing, 0) << "updates lost";
}

}  // namespace
}  // namespace velorum::platform
