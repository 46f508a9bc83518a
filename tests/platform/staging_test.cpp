// The private staging place of a downloaded program: fresh folders, files
// made new and never written through a link, and the program held so that
// nobody can change it between its check and its start.
#include "platform/staging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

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

  // The sweep of stopped updates finds exactly the folders of that form.
#ifdef _WIN32
  const std::string same_length = "Velorum-update-0123456789abcdef";
#else
  const std::string same_length = "Velorum-update-abcdef";
#endif
  put(dir() / same_length, "a file, not a folder");
  fs::create_directories(dir() / "Velorum-update-other");
  fs::create_directories(dir() / "Velorum-updates");
  auto own = own_private_temp_folders("Velorum-update");
  std::ranges::sort(own);
  std::vector<fs::path> made{*first, *second};
  std::ranges::sort(made);
  EXPECT_EQ(own, made);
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
  auto held = HeldProgram::hold(file);
  ASSERT_TRUE(held) << held.error();
  // SHA-256 of "abc".
  EXPECT_EQ(held->digest()[0], 0xba);
  EXPECT_EQ(held->digest()[31], 0xad);
  EXPECT_EQ(held->path(), file);
  held = HeldProgram::hold(dir() / "setup");  // released on assignment

  // An existing name is never written over.
  auto again = StagedFile::create(file, false);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with(file.string() + ": ")) << again.error();
  EXPECT_EQ(read_file(file).value_or(""), "abc");
  EXPECT_FALSE(HeldProgram::hold(dir() / "missing"));
  EXPECT_FALSE(HeldProgram::hold(dir()));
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
  EXPECT_FALSE(HeldProgram::hold(link));
}

// Another program of the same user tries, while the program is held, every
// way of changing what would run: writing into it, replacing it by a rename,
// deleting it, and renaming its folder away. What is held, and its digest,
// stay the original.
TEST_F(Staging, AHeldProgramCannotBeChangedByAnotherProgram) {
  const auto folder = dir() / "staged";
  fs::create_directories(folder);
  const auto file = folder / "setup";
  put(file, "abc");
  put(dir() / "evil", "rm -rf /");
  auto held = HeldProgram::hold(file);
  ASSERT_TRUE(held) << held.error();

#ifdef _WIN32
  std::error_code ec;
  fs::rename(dir() / "evil", file, ec);
  EXPECT_TRUE(ec) << "replaced by a rename";
  fs::remove(file, ec);
  EXPECT_TRUE(ec) << "deleted";
  fs::rename(folder, dir() / "moved", ec);
  EXPECT_TRUE(ec) << "folder renamed away";
  std::ofstream(file, std::ios::binary | std::ios::app) << "more";
  EXPECT_EQ(read_file(file).value_or(""), "abc");
#else
  // On Linux the staged file itself may change: what is held is a sealed
  // copy, which no descriptor of it can change, not even one opened anew.
  fs::rename(dir() / "evil", file);
  const auto copy = fmt::format("/proc/self/fd/{}", held->native());
  std::ofstream(copy, std::ios::binary | std::ios::in | std::ios::out) << "xyz";
  std::error_code ec;
  fs::resize_file(copy, 0, ec);
  EXPECT_TRUE(ec) << "the sealed copy shrank";
  fs::resize_file(copy, 100, ec);
  EXPECT_TRUE(ec) << "the sealed copy grew";
  EXPECT_EQ(read_file(copy).value_or(""), "abc");
#endif
  // SHA-256 of "abc".
  EXPECT_EQ(held->digest()[0], 0xba);
  EXPECT_EQ(held->digest()[31], 0xad);
}

}  // namespace
}  // namespace velorum::platform
