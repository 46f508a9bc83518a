// Who may open what the launcher makes: the caller's choice of access.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class AccessTest : public test::TempDir {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    previous_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(previous_umask_);
    test::TempDir::TearDown();
  }

 private:
  mode_t previous_umask_ = 022;
};

TEST_F(AccessTest, PrivateFilesAreTheOwnersInFoldersOfTheOwner) {
  const auto folder = dir() / "config" / "ra";
  ASSERT_TRUE(create_folders(folder, Access::Private));
  EXPECT_EQ(mode_of(dir() / "config"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  ASSERT_TRUE(replace_file(folder / "retroachievements.toml", "token = \"x\"\n", Access::Private));
  EXPECT_EQ(mode_of(folder / "retroachievements.toml"), 0600u);
  // Replaced again, it stays the owner's.
  ASSERT_TRUE(replace_file(folder / "retroachievements.toml", "token = \"y\"\n", Access::Private));
  EXPECT_EQ(mode_of(folder / "retroachievements.toml"), 0600u);
}

TEST_F(AccessTest, AnExistingFolderIsNarrowedButNotItsParents) {
  const auto folder = dir() / "config";
  ASSERT_TRUE(create_folders(folder));
  EXPECT_EQ(mode_of(folder), 0755u);
  const auto parent_mode = mode_of(dir());
  ASSERT_TRUE(create_folders(folder, Access::Private));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir()), parent_mode);
}

TEST_F(AccessTest, SharedIsTheSystemsDefault) {
  ASSERT_TRUE(create_folders(dir() / "logs"));
  EXPECT_EQ(mode_of(dir() / "logs"), 0755u);
  ASSERT_TRUE(replace_file(dir() / "logs" / "f", "x"));
  EXPECT_EQ(mode_of(dir() / "logs" / "f"), 0644u);
  // A file where a folder should be is an error, not a folder.
  EXPECT_FALSE(create_folders(dir() / "logs" / "f" / "sub"));
  EXPECT_FALSE(create_folders(dir() / "logs" / "f"));
}

// A pipe put where a settings file belongs never holds up its reader.
class RegularFileReads : public test::TempDir {};

TEST_F(RegularFileReads, APipeIsRefusedWithoutWaitingForAWriter) {
  const fs::path pipe = dir() / "controls.toml";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto read = read_regular_file(pipe, 100);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), pipe.string() + ": not a regular file");
  EXPECT_FALSE(read_file_tail(pipe, 100));
}

}  // namespace
}  // namespace velorum::platform
