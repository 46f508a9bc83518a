// Free space and the Yes/No/Cancel hook, the same on every system.
#include "platform/shell.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;

using FreeSpaceTest = test::TempDir;

TEST_F(FreeSpaceTest, AFolderNotMadeYetGivesItsDisksSpace) {
  auto existing = free_disk_space(dir());
  ASSERT_TRUE(existing.has_value());
  EXPECT_GT(*existing, 0u);
  auto future = free_disk_space(dir() / "not" / "made" / "yet");
  ASSERT_TRUE(future.has_value());
  // Same disk: equal up to what other programs wrote in between.
  EXPECT_LT(*future > *existing ? *future - *existing : *existing - *future, 64u << 20);
}

TEST(MessageBox, AnInstalledHandlerAnswersAndSeesTheTexts) {
  std::string seen;
  set_yes_no_cancel_handler([&](std::string_view caption, std::string_view text) {
    seen = std::string(caption) + "|" + std::string(text);
    return MessageBoxAnswer::No;
  });
  EXPECT_EQ(ask_yes_no_cancel("Velorum", "Install it?"), MessageBoxAnswer::No);
  EXPECT_EQ(seen, "Velorum|Install it?");
  EXPECT_EQ(static_cast<int>(MessageBoxAnswer::Yes), 0);
  EXPECT_EQ(static_cast<int>(MessageBoxAnswer::No), 1);
  EXPECT_EQ(static_cast<int>(MessageBoxAnswer::Cancel), 2);
  set_yes_no_cancel_handler(nullptr);
}

}  // namespace
}  // namespace velorum::platform
