// Whole-file replaces against another program that holds the target open for
// a moment, as antivirus scanners and the search indexer do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/files.h"
#include "test_support.h"
#include "windows_test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::StartsWith;

class WindowsReplaceTest : public test::TempDir {
 protected:
  // Opens the file the way a scanner does (others may read, nobody may
  // replace it) and closes it after the time given.
  std::thread hold_open(const fs::path& file, std::chrono::milliseconds time) {
    HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(held, INVALID_HANDLE_VALUE);
    return std::thread([held, time] {
      std::this_thread::sleep_for(time);
      ::CloseHandle(held);
    });
  }
};

TEST_F(WindowsReplaceTest, AReplaceWaitsForAFileHeldOpenForAMoment) {
  auto file = dir() / "settings.toml";
  ASSERT_TRUE(replace_file(file, "old"));
  auto holder = hold_open(file, 300ms);
  auto start = std::chrono::steady_clock::now();
  auto replaced = replace_file(file, "new");
  holder.join();
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_EQ(read_file(file).value_or(""), "new");
  EXPECT_FALSE(fs::exists(dir() / "settings.toml.tmp"));
}

TEST_F(WindowsReplaceTest, AFileHeldLongerFailsTheReplaceAndKeepsTheOldContent) {
  auto file = dir() / "settings.toml";
  ASSERT_TRUE(replace_file(file, "old"));
  auto holder = hold_open(file, 3s);
  auto start = std::chrono::steady_clock::now();
  auto replaced = replace_file(file, "new");
  auto waited = std::chrono::steady_clock::now() - start;
  holder.join();
  ASSERT_FALSE(replaced);
  EXPECT_THAT(replaced.error(), StartsWith(file.string() + ": "));
  EXPECT_TRUE(replaced.error().ends_with("(0x80070005)") || replaced.error().ends_with("(0x80070020)"))
      << replaced.error();
  EXPECT_GE(waited, 800ms);
  EXPECT_LT(waited, 2500ms);
  EXPECT_EQ(read_file(file).value_or(""), "old");
  EXPECT_FALSE(fs::exists(dir() / "settings.toml.tmp"));
}

TEST_F(WindowsReplaceTest, OtherFailuresAreNotWaitedFor) {
  auto start = std::chrono::steady_clock::now();
  auto replaced = replace_file(dir() / "missing" / "settings.toml", "new");
  ASSERT_FALSE(replaced);
  EXPECT_THAT(replaced.error(), EndsWith("(0x80070003)"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);

  auto appended = append_to_file(dir() / "missing" / "launcher.log", "line\n");
  ASSERT_FALSE(appended);
  EXPECT_THAT(appended.error(), EndsWith("(0x80070003)"));
  auto read = read_file(dir() / "missing.txt");
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error(), EndsWith("(0x80070002)"));
}

}  // namespace
}  // namespace velorum::platform
