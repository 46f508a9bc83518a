// The Windows shell services against the real ones (Wine's under the test
// script): known folders, free space, the Recycle Bin and the native message
// box. Under Wine the Recycle Bin is the XDG trash in XDG_DATA_HOME, which the
// test program's environment points into the build.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "test_support.h"
#include "windows_test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsKnownFolders, DocumentsAndStartMenuProgramsAreAbsoluteFolders) {
  for (auto folder : {documents_folder(), start_menu_programs_folder()}) {
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
  }
}

TEST(WindowsFreeSpace, ADriveThatDoesNotExistGivesNone) {
  EXPECT_EQ(free_disk_space("Q:\\no\\such\\folder"), std::nullopt);
}

class WindowsRecycleBinTest : public test::TempDir {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    // Wine's trash, seen through its drive of the whole file system.
    if (auto home = env_text("XDG_DATA_HOME")) {
      // Wine deletes outright what it cannot put in a trash whose folder is missing.
      fs::create_directories(fs::path("Z:" + *home));
      trash_ = fs::path("Z:" + *home) / "Trash";
    }
    clean();
  }
  void TearDown() override {
    clean();
    test::TempDir::TearDown();
  }
  void clean() {
    std::error_code ec;
    // Wine keeps the trash's folders it once found; only what is in them goes.
    for (const char* part : {"files", "info"})
      if (trash_ && fs::exists(*trash_ / part))
        for (const auto& entry : fs::directory_iterator(*trash_ / part)) fs::remove_all(entry.path(), ec);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, bin_settings_key(dir()).c_str());
  }

  // Where the user's settings of the Recycle Bin of the path's drive are kept.
  static std::wstring bin_settings_key(const fs::path& path) {
    wchar_t root[MAX_PATH + 1], volume[64];
    if (!::GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1) ||
        !::GetVolumeNameForVolumeMountPointW(root, volume, 64))
      return L"Software\\VelorumNoVolume";
    std::wstring_view name(volume);
    auto open = name.find(L'{');
    return L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket\\Volume\\" +
           std::wstring(name.substr(open, name.find(L'}') - open + 1));
  }

  void set_bin(const wchar_t* name, DWORD value) {
    ASSERT_EQ(
        ::RegSetKeyValueW(HKEY_CURRENT_USER, bin_settings_key(dir()).c_str(), name, REG_DWORD, &value, sizeof value),
        ERROR_SUCCESS);
  }

  // In Wine's trash under that name, with that content.
  void expect_in_trash(const std::string& name, const std::string& content) {
    if (!trash_) return;  // a real Recycle Bin keeps its own names
    EXPECT_EQ(read_file(*trash_ / "files" / name).value_or("(missing)"), content) << name;
  }

  std::optional<fs::path> trash_;
};

TEST_F(WindowsRecycleBinTest, AFileAndAWholeFolderGoToTheRecycleBin) {
  auto save = dir() / "Save 1 #50%.bin";
  ASSERT_TRUE(replace_file(save, "card"));
  ASSERT_TRUE(move_to_recycle_bin(save));
  EXPECT_FALSE(fs::exists(save));
  expect_in_trash("Save 1 #50%.bin", "card");

  fs::create_directories(dir() / "Replays" / "inner");
  ASSERT_TRUE(replace_file(dir() / "Replays" / "inner" / "r.rpl", "replay"));
  ASSERT_TRUE(move_to_recycle_bin(dir() / "Replays"));
  EXPECT_FALSE(fs::exists(dir() / "Replays"));
  expect_in_trash("Replays/inner/r.rpl", "replay");
}

TEST_F(WindowsRecycleBinTest, APathRemovedMeanwhileGivesTheShellsCode) {
  EXPECT_EQ(wastebasket_name(), "Recycle Bin");
  auto missing = dir() / "gone.bin";
  auto result = move_to_recycle_bin(missing);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("could not move " + missing.string() + " to the Recycle Bin (error 0x"))
      << result.error();
}

TEST_F(WindowsRecycleBinTest, WhatTheBinCannotTakeStaysWhereItIsAndTheMoveFails) {
  auto refused = [](const fs::path& item, const std::string& why) {
    auto result = move_to_recycle_bin(item);
    ASSERT_FALSE(result) << item.string();
    EXPECT_EQ(result.error(), "could not move " + item.string() + " to the Recycle Bin: " + why);
    EXPECT_TRUE(fs::exists(item)) << item.string();
  };

  auto save = dir() / "Save.bin";
  ASSERT_TRUE(replace_file(save, "card"));
  set_bin(L"NukeOnDelete", 1);
  refused(save, "the Recycle Bin of its drive is set to delete files at once");

  // A bin of 1 MiB: a folder of 2 MiB does not fit, a small file does.
  set_bin(L"NukeOnDelete", 0);
  set_bin(L"MaxCapacity", 1);
  fs::create_directories(dir() / "Big" / "inner");
  ASSERT_TRUE(replace_file(dir() / "Big" / "inner" / "a.bin", std::string(1 << 20, 'a')));
  ASSERT_TRUE(replace_file(dir() / "Big" / "b.bin", std::string(1 << 20, 'b')));
  refused(dir() / "Big", "it is larger than the Recycle Bin of its drive can hold");
  ASSERT_TRUE(move_to_recycle_bin(save));
  expect_in_trash("Save.bin", "card");

  // A Recycle Bin that cannot be used at all: under Wine, a trash in a
  // missing folder, seen by a fresh process.
  if (trash_) {
    auto result = dir() / "result.txt";
    ASSERT_TRUE(replace_file(save, "card"));
    auto host = start_process({.program = test::helper_program("platform_launcher_host.exe"),
                               .args = {"recycle", save.string(), result.string()},
                               .env_set = {{"XDG_DATA_HOME", "/nonexistent/velorum-trash"}}});
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->wait(), 0);
    EXPECT_EQ(read_file(result).value_or(""),
              "could not move " + save.string() + " to the Recycle Bin: the Recycle Bin of its drive cannot be used");
    EXPECT_TRUE(fs::exists(save));
  }

  // A network drive has no Recycle Bin (the Wine test run maps R: as one).
  if (::GetDriveTypeW(L"R:\\") != DRIVE_REMOTE) GTEST_SKIP() << "needs the network drive R: of scripts/wine-run";
  auto remote = fs::path("R:\\") / ("velorum-" + std::to_string(std::random_device()()) + ".bin");
  ASSERT_TRUE(replace_file(remote, "card"));
  refused(remote, "its drive has no Recycle Bin");
  fs::remove(remote);
}

TEST_F(WindowsRecycleBinTest, AMoveTheShellReportsButDidNotMakeFails) {
  if (!trash_) GTEST_SKIP() << "needs Wine's trash in XDG_DATA_HOME";
  // Wine found its trash before; with a file in its place it moves nothing,
  // yet reports success.
  auto first = dir() / "first.bin";
  ASSERT_TRUE(replace_file(first, "1"));
  ASSERT_TRUE(move_to_recycle_bin(first));
  fs::remove_all(*trash_);
  ASSERT_TRUE(replace_file(*trash_, "not a folder"));
  auto save = dir() / "Save.bin";
  ASSERT_TRUE(replace_file(save, "card"));
  auto result = move_to_recycle_bin(save);
  fs::remove(*trash_);
  fs::create_directories(*trash_ / "files");
  fs::create_directories(*trash_ / "info");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "could not move " + save.string() + " to the Recycle Bin: it is still there");
  EXPECT_EQ(read_file(save).value_or(""), "card");
}

// Answers the next message box with this caption the way the user would:
// from another thread, once the box shows, however long that takes.
class BoxAnswer {
 public:
  BoxAnswer(const wchar_t* caption, UINT message, WPARAM what)
      : thread_([=, this] {
          while (!asked_) {
            HWND box = ::FindWindowW(nullptr, caption);
            if (box && ::IsWindowVisible(box)) {
              ::PostMessageW(box, message, what, 0);
              return;
            }
            ::Sleep(20);
          }
        }) {}
  // Called once the question returned: a box that never showed is not waited for.
  ~BoxAnswer() {
    asked_ = true;
    thread_.join();
  }
  BoxAnswer(const BoxAnswer&) = delete;
  BoxAnswer& operator=(const BoxAnswer&) = delete;

 private:
  std::atomic<bool> asked_ = false;
  std::thread thread_;
};

TEST(WindowsMessageBox, EachAnswerOfTheNativeBoxAndItsCloseButton) {
  set_yes_no_cancel_handler(nullptr);
  struct Case {
    const char* what;
    UINT message;
    WPARAM param;
    MessageBoxAnswer answer;
  };
  const Case cases[] = {
      {"Yes", WM_COMMAND, IDYES, MessageBoxAnswer::Yes},
      {"No", WM_COMMAND, IDNO, MessageBoxAnswer::No},
      {"Cancel", WM_COMMAND, IDCANCEL, MessageBoxAnswer::Cancel},
      {"the title bar's close button", WM_SYSCOMMAND, SC_CLOSE, MessageBoxAnswer::Cancel},
  };
  for (const auto& c : cases) {
    BoxAnswer answer(L"Velorum box test", c.message, c.param);
    EXPECT_EQ(ask_yes_no_cancel("Velorum box test", "Velorum could not start its window."), c.answer) << c.what;
  }
}

}  // namespace
}  // namespace velorum::platform
