// Data protected for the current user, on every host. On Linux this runs
// without a desktop session, so the key is the one in the user's key file
// (protected_data_linux_test.cpp covers the Secret Service).
#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "platform/protected_data.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

class UserData : public test::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    set_env("XDG_DATA_HOME", dir().string());
    unset_env("DBUS_SESSION_BUS_ADDRESS");
  }
};

TEST_F(UserData, WhatIsProtectedOpensAgainWithTheSameBytes) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  const std::string cases[] = {"",
                               "a",
                               "0123456789abcdef0123456789abcdef",
                               binary,
                               std::string(200000, 'x'),
                               "t\xC3\xA9l\xC3\xA9phone \xF0\x9F\x8F\x81"};
  for (const auto& bytes : cases) {
    auto sealed = protect_for_user(bytes);
    ASSERT_TRUE(sealed) << sealed.error();
    if (bytes.size() >= 8) {
      EXPECT_EQ(sealed->find(bytes), std::string::npos) << "the bytes are readable as they were";
    }
    auto opened = unprotect_for_user(*sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, bytes);
  }
  // Two protections of the same bytes differ, and both open.
  auto first = protect_for_user("token");
  auto second = protect_for_user("token");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(unprotect_for_user(*second).value_or(""), "token");
}

TEST_F(UserData, ChangedCutOrForeignDataDoesNotOpen) {
  auto sealed = protect_for_user("a session token of some length");
  ASSERT_TRUE(sealed) << sealed.error();
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, sealed->size() / 2, sealed->size() - 1}) {
    std::string changed = *sealed;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_FALSE(unprotect_for_user(changed)) << "byte " << at;
  }
  EXPECT_FALSE(unprotect_for_user(sealed->substr(0, sealed->size() - 1)));
  EXPECT_FALSE(unprotect_for_user(""));
  EXPECT_FALSE(unprotect_for_user("a session token of some length"));
  EXPECT_FALSE(unprotect_for_user(std::string(64, '\0')));
}

}  // namespace
}  // namespace velorum::platform
