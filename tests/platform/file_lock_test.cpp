// The whole-file lock that guards a game session: exclusive across handles,
// held exactly as long as its handle, the file and its content left alone.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

using FileLockTest = test::TempDir;

TEST_F(FileLockTest, OneHolderAtATimeAndTheFileOutlivesEachLock) {
  const auto file = dir() / "launcher.lock";
  ASSERT_FALSE(write_file_flushed(file, "left by an earlier start"));
  auto first = try_lock_file(file);
  ASSERT_TRUE(first) << first.error().text;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto second = try_lock_file(file);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().would_block) << second.error().text;
  }
  // A lock moved keeps holding; the one moved from holds nothing.
  FileLock moved = std::move(*first);
  EXPECT_FALSE(try_lock_file(file));
  { FileLock dropped = std::move(moved); }
  auto again = try_lock_file(file);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(read_file(file).value_or(""), "left by an earlier start");
}

TEST_F(FileLockTest, AFileThatCannotBeOpenedIsASystemError) {
  auto missing = try_lock_file(dir() / "no such folder" / "launcher.lock");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().would_block);
  EXPECT_FALSE(missing.error().text.empty());
  // A new file is made for the lock.
  auto made = try_lock_file(dir() / "new.lock");
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_TRUE(std::filesystem::exists(dir() / "new.lock"));
}

}  // namespace
}  // namespace velorum::platform
