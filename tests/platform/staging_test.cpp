// The private staging place of a downloaded program: fresh folders, files
// made new and never written through a link, digests read without following one.
#include "platform/staging.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/env.h"
#include "platform/files.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;

class Staging : public test::TempDir {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    // The system's folder for temporary files, as each system finds it.
    for (auto name : {"TMPDIR", "TMP", "TEMP"}) {
      saved_.emplace_back(name, env_text(name));
      set_env(name, dir().string());
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        set_env(name, *value);
      } else {
        unset_env(name);
      }
    }
    test::TempDir::TearDown();
  }

  void put(const fs::path& file, std::string_view bytes) { std::ofstream(file, std::ios::binary) << bytes; }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Staging, EachFolderIsFreshAndTheOwnersAlone) {
  auto first = create_private_temp_folder("Velorum-update");
  auto second = create_private_temp_folder("Velorum-update");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  for (const auto& folder : {*first, *second}) {
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::equivalent(folder.parent_path(), dir()));
    EXPECT_TRUE(folder.filename().string().starts_with("Velorum-update-")) << folder;
    EXPECT_TRUE(fs::is_empty(folder));
#ifndef _WIN32
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
#endif
  }
}

TEST_F(Staging, AFileIsMadeNewAndHashedAsWritten) {
  const auto file = dir() / "setup";
  auto made = StagedFile::create(file, true);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(made->write("abc"));
  ASSERT_TRUE(made->finish());
  EXPECT_EQ(read_file(file).value_or(""), "abc");
#ifndef _WIN32
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_all);
#endif
  auto digest = hash_file_no_follow(file);
  ASSERT_TRUE(digest) << digest.error();
  // SHA-256 of "abc".
  EXPECT_EQ((*digest)[0], 0xba);
  EXPECT_EQ((*digest)[31], 0xad);

  // An existing name is never written over.
  auto again = StagedFile::create(file, false);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with(file.string() + ": ")) << again.error();
  EXPECT_EQ(read_file(file).value_or(""), "abc");
  EXPECT_FALSE(hash_file_no_follow(dir() / "missing"));
  EXPECT_FALSE(hash_file_no_follow(dir()));
}

TEST_F(Staging, ALinkInThePlaceOfTheFileIsNeverFollowed) {
  const auto target = dir() / "target";
  put(target, "someone else's file");
  const auto link = dir() / "setup";
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  if (ec) GTEST_SKIP() << "no links here: " << ec.message();

  auto made = StagedFile::create(link, true);
  EXPECT_FALSE(made);
  EXPECT_EQ(read_file(target).value_or(""), "someone else's file");
  auto digest = hash_file_no_follow(link);
  EXPECT_FALSE(digest);
}

}  // namespace
}  // namespace velorum::platform
