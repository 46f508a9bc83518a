// Whole-file replaces of one file by several processes: the temporary that a
// killed writer left goes with the file's next replace, a live writer's stays
// and its rename still succeeds, and nothing named otherwise is touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "support/built_paths.h"
#include "test_support.h"
#ifdef _WIN32
#include "windows_test_support.h"
#endif

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

fs::path launcher_host() {
#ifdef _WIN32
  return test::helper_program("platform_launcher_host.exe");
#else
  return LAUNCHER_HOST;
#endif
}

// Beside settings.toml, names that only look like its temporaries, and other
// files' temporaries: nothing a replace of settings.toml may remove.
const std::vector<std::string> kNotItsTemporaries = {
    "controls.toml.0123abcd.tmp",      // another file's
    "settings.toml.bak.0123abcd.tmp",  // another file's, whose name starts alike
    "xsettings.toml.0123abcd.tmp",     // the same
    "settings.toml.0123abc.tmp",       // seven digits
    "settings.toml.0123abcde.tmp",     // nine
    "settings.toml.0123ABCD.tmp",      // upper-case hex
    "settings.toml.0123abgd.tmp",      // a letter past f
    "settings.toml.0123abcd.temp",     // another suffix
    "settings.toml.0123abcd.tmp.old", "settings.toml.tmp",
};
// Named exactly as a temporary, but a folder: never a writer's.
constexpr const char* kFolderNamedAsATemporary = "settings.toml.89abcdef.tmp";

class ReplaceWriters : public test::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    fs::create_directories(folder());
  }
  void TearDown() override {
    if (writer_) {
      (void)writer_->terminate(1);
      (void)writer_->wait();
    }
    TempDir::TearDown();
  }

  fs::path folder() const { return dir() / "config"; }
  fs::path file() const { return folder() / "settings.toml"; }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder())) out.push_back(entry.path().filename().string());
    return out;
  }

  // Another process's replace of the file, stopped after half its bytes;
  // answers its temporary.
  fs::path start_writer(const std::string& text) {
    auto child =
        start_process({.program = launcher_host(), .args = {"replace-writer", file().string(), text, dir().string()}});
    if (!child) {
      ADD_FAILURE() << child.error();
      return {};
    }
    writer_.emplace(std::move(*child));
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(dir() / "writer.txt"); })) << "the writer never began";
    return folder() / read_file(dir() / "writer.txt").value_or("");
  }

  std::optional<ChildProcess> writer_;
};

TEST_F(ReplaceWriters, AKilledWritersTemporaryGoesWithTheFilesNextReplace) {
  ASSERT_TRUE(replace_file(file(), "old"));
  for (const auto& name : kNotItsTemporaries) std::ofstream(folder() / name) << "kept";
  fs::create_directories(folder() / kFolderNamedAsATemporary / "inside");

  const auto stale = start_writer("a version never finished");
  ASSERT_TRUE(fs::exists(stale)) << stale;
  ASSERT_TRUE(writer_->terminate(1));
  ASSERT_TRUE(writer_->wait());
  writer_.reset();
  ASSERT_TRUE(fs::exists(stale)) << "a killed writer leaves its temporary";

  auto replaced = replace_file(file(), "new");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_file(file()).value_or(""), "new");
  EXPECT_FALSE(fs::exists(stale));
  auto expected = kNotItsTemporaries;
  expected.push_back("settings.toml");
  expected.push_back(kFolderNamedAsATemporary);
  EXPECT_THAT(names(), UnorderedElementsAreArray(expected));
}

TEST_F(ReplaceWriters, ALiveWritersTemporaryStaysAndItsRenameStillSucceeds) {
  ASSERT_TRUE(replace_file(file(), "old"));
  const std::string theirs = "the other writer's version, written in two halves";
  const auto held = start_writer(theirs);
  ASSERT_TRUE(fs::exists(held)) << held;

  auto replaced = replace_file(file(), "ours");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_file(file()).value_or(""), "ours");
  EXPECT_TRUE(fs::exists(held)) << "a live writer's temporary was taken";

  std::ofstream(dir() / "go") << "";
  auto code = writer_->wait();
  writer_.reset();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0) << "the writer's own replace failed";
  EXPECT_EQ(read_file(file()).value_or(""), theirs);
  EXPECT_THAT(names(), ElementsAre("settings.toml"));
}

}  // namespace
}  // namespace velorum::platform
