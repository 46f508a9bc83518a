// What only Linux shows: who may open the settings file, a folder that cannot
// be written, and a token protected under a key that was replaced.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "achievements/config.h"
#include "commands_fixture.h"
#include "support/read_only_folder.h"

namespace velorum::achievements {
namespace {

namespace fs = std::filesystem;

RaConfig account() {
  RaConfig config;
  config.username = "ana";
  config.token = "tok-abc";
  config.display_name = "Ana";
  return config;
}

TEST_F(ConfigFile, TheFileAndItsFolderAreTheUsersAlone) {
  fs::create_directories(file_.parent_path());
  fs::permissions(file_.parent_path(), fs::perms::all);
  ASSERT_TRUE(save_ra_config(account(), file_));
  struct stat file {
  }, folder{};
  ASSERT_EQ(::stat(file_.c_str(), &file), 0);
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(ConfigFile, AFolderThatCannotBeWrittenIsAWriteError) {
  ASSERT_TRUE(save_ra_config(account(), file_));
  const std::string before = read();
  const test::ReadOnlyFolder read_only(file_.parent_path());
  if (!read_only.holds()) GTEST_SKIP() << "this file system writes into a read-only folder";
  RaConfig changed = account();
  changed.hardcore = true;
  auto saved = save_ra_config(changed, file_);
  ASSERT_FALSE(saved);
  // The player is told of the settings file, not of the temporary it was written through.
  EXPECT_TRUE(saved.error().starts_with("cannot save " + file_.string() + ": ")) << saved.error();
  EXPECT_EQ(saved.error().find(".tmp"), std::string::npos) << saved.error();
  EXPECT_EQ(read(), before);
}

TEST_F(ConfigFile, ATokenProtectedUnderAnotherKeyReadsAsSignedOut) {
  ASSERT_TRUE(save_ra_config(account(), file_));
  const fs::path key = dir_ / "keys" / "velorum-keys" / "user-data.key";
  ASSERT_TRUE(fs::exists(key));
  fs::remove(key);
  std::ofstream(key, std::ios::binary) << std::string(32, '\x42');
  const RaConfig config = load_ra_config(file_);
  EXPECT_EQ(config.token, "");
  EXPECT_EQ(config.username, "ana");
  EXPECT_FALSE(is_signed_in(config));
  // The next sign-in stores a token that opens again.
  ASSERT_TRUE(save_ra_config(account(), file_));
  EXPECT_EQ(load_ra_config(file_).token, "tok-abc");
}

// The lock is the folder's, on the thread that saves.
TEST_F(Commands, ASaveFailureDuringARefreshIsTheAnswer) {
  service_.queue("login2", nlohmann::json::array({login_reply("Ana", "tok", 100), login_reply("Ana", "tok", 150)}));
  serve_progress();
  ASSERT_TRUE(sign_in());
  const std::string before = read();
  const test::ReadOnlyFolder read_only(file_.parent_path());
  if (!read_only.holds()) GTEST_SKIP() << "this file system writes into a read-only folder";
  auto status = ra_status(host_);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("cannot save " + file_.string() + ": ")) << status.error();
  EXPECT_EQ(read(), before);
}

}  // namespace
}  // namespace velorum::achievements
