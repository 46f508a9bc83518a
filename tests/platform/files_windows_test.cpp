// Whole-file replaces against another program that holds the target open for
// a moment, as antivirus scanners and the search indexer do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "platform/files.h"
#include "test_support.h"
#include "windows_test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::StartsWith;

// The file opened the way a scanner does (others may read it, nobody may
// replace it) until released.
class Holder {
 public:
  // Sharing for reading alone, without delete sharing, is what makes a rename over the file fail
  // while the handle is open. The file must already exist, so each test writes "old" before it
  // makes a Holder.
  explicit Holder(const fs::path& file)
      : handle_(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
  }
  ~Holder() { release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  void release() {
    // The handle is cleared as it is closed, so a release by the test and the later one by the
    // destructor close it once.
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE handle_;
};

using WindowsReplaceTest = test::TempDir;

TEST_F(WindowsReplaceTest, AReplaceWaitsForAFileHeldOpenForAMoment) {
  auto file = dir() / "settings.toml";
  ASSERT_TRUE(replace_file(file, "old"));
  Holder holder(file);
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    holder.release();
  });
  auto start = std::chrono::steady_clock::now();
  auto replaced = replace_file(file, "new");
  auto waited = std::chrono::steady_clock::now() - start;
  // Joined before the first assertion that can leave the test: destroying a thread that is still
  // joinable ends the whole program.
  releaser.join();
  ASSERT_TRUE(replaced) << replaced.error();
  // Less than the 300 ms of the sleep, because the releaser may have begun sleeping before the
  // clock was read.
  EXPECT_GE(waited, 250ms);
  EXPECT_EQ(read_file(file).value_or(""), "new");
  EXPECT_FALSE(fs::exists(dir() / "settings.toml.tmp"));
}

TEST_F(WindowsReplaceTest, AFileHeldLongerFailsTheReplaceAndKeepsTheOldContent) {
  auto file = dir() / "settings.toml";
  ASSERT_TRUE(replace_file(file, "old"));
  Holder holder(file);
  auto start = std::chrono::steady_clock::now();
  auto replaced = replace_file(file, "new");
  auto waited = std::chrono::steady_clock::now() - start;
  holder.release();
  ASSERT_FALSE(replaced);
  EXPECT_THAT(replaced.error(), StartsWith(file.string() + ": "));
  // Windows may report a held file as access denied or as a sharing violation, so either code
  // passes.
  EXPECT_TRUE(replaced.error().ends_with("(0x80070005)") || replaced.error().ends_with("(0x80070020)"))
      << replaced.error();
  // About a second of tries, then the failure.
  EXPECT_GE(waited, 800ms);
  // The holder does not let go during the call, so this bound shows that the tries come to an end
  // by themselves.
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(read_file(file).value_or(""), "old");
  EXPECT_FALSE(fs::exists(dir() / "settings.toml.tmp"));
}

TEST_F(WindowsReplaceTest, MissingFoldersFailAtOnceWithTheSystemsCode) {
  auto start = std::chrono::steady_clock::now();
  auto replaced = replace_file(dir() / "missing" / "settings.toml", "new");
  ASSERT_FALSE(replaced);
  EXPECT_THAT(replaced.error(), EndsWith("(0x80070003)"));
  // Below the 800 ms that a held target takes at least: a missing folder must not go through the
  // same tries.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);

  auto appended = append_to_file(dir() / "missing" / "launcher.log", "line\n");
  ASSERT_FALSE(appended);
  EXPECT_THAT(appended.error(), EndsWith("(0x80070003)"));
  // Here the folder exists and only the file is missing, which the system reports with another
  // code than the missing folder above.
  auto read = read_file(dir() / "missing.txt");
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error(), EndsWith("(0x80070002)"));
}

}  // namespace
}  // namespace velorum::platform
