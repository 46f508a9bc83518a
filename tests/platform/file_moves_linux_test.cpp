// The Linux side of the data moves' file operations: a rename onto another
// disk, and the permission reset that stands in for icacls.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/file_moves.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;

using FileMovesLinuxTest = test::TempDir;

// Reads the entry itself and not what a link points to. The mask drops the file type bits and
// keeps the permissions with the setuid, setgid and sticky bits.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(FileMovesLinuxTest, ARenameOntoAnotherDiskSaysSo) {
  struct stat shm {
  }, here{};
  // The test needs two file systems: with equal device numbers the rename would not cross disks,
  // so there would be nothing to check.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second disk";
  // Borrows the temporary folder's name, since /dev/shm is shared with other processes.
  const fs::path other = fs::path("/dev/shm") / dir().filename();
  std::ofstream(dir() / "file") << "x";
  auto moved = rename_no_replace(dir() / "file", other);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().cross_device);
  EXPECT_TRUE(fs::exists(dir() / "file"));
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(FileMovesLinuxTest, PermissionsResetToWhatNewFilesGetWithoutFollowingLinks) {
  // The process mask can only be read by setting it, so the second call puts the old value back at
  // once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  fs::create_directories(dir() / "moved/sub");
  std::ofstream(dir() / "moved/plain") << "x";
  std::ofstream(dir() / "moved/sub/tool") << "x";
  std::ofstream(dir() / "outside") << "x";
  ::chmod((dir() / "moved/plain").c_str(), 0600);
  ::chmod((dir() / "moved/sub/tool").c_str(), 0700);
  ::chmod((dir() / "moved/sub").c_str(), 0700);
  ::chmod((dir() / "outside").c_str(), 0600);
  fs::create_symlink(dir() / "outside", dir() / "moved/link");

  auto reset = reset_folder_permissions(dir() / "moved");
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(*reset, 0);
  EXPECT_EQ(mode_of(dir() / "moved/plain"), 0666 & ~mask);
  // The tool started with the owner's execute bit and gets execute for everyone the mask allows,
  // while the plain file gets none. With a mask of 022 that is 0755 against 0644.
  EXPECT_EQ(mode_of(dir() / "moved/sub/tool"), 0777 & ~mask);
  EXPECT_EQ(mode_of(dir() / "moved/sub"), 0777 & ~mask);
  EXPECT_EQ(mode_of(dir() / "outside"), 0600u) << "a link's target is not touched";
  EXPECT_FALSE(reset_folder_permissions(dir() / "missing"));
}

}  // namespace
}  // namespace velorum::platform
