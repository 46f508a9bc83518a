// The real velorum.exe under Wine, which has no WebView2 runtime: the start-up
// runs its folders, its log, the single instance and the web-view guard, shows
// the missing-runtime box and ends. The box is answered as a player would,
// through its window.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

#include "launcher_test_support.h"
#include "support/built_paths.h"

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test_support;

// The launcher's box, once it shows: its window titled "Velorum".
HWND wait_for_box(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    HWND box = ::FindWindowW(nullptr, L"Velorum");
    if (box && ::IsWindowVisible(box)) return box;
    std::this_thread::sleep_for(20ms);
  }
  return nullptr;
}

std::expected<int, std::string> wait_for_end(platform::ChildProcess& child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto code = child.try_wait();
    if (!code) return std::unexpected(code.error());
    if (*code) return **code;
    std::this_thread::sleep_for(20ms);
  }
  (void)child.terminate(1);
  return std::unexpected("the launcher did not end");
}

platform::ProcessStart launcher_start(const fs::path& root, std::vector<std::pair<std::string, std::string>> extra) {
  platform::ProcessStart start{.program = VELORUM_EXE};
  start.env_remove = {"VELORUM_TEST_WEBVIEW2_MISSING", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"};
  start.env_set = {{"VELORUM_DATA_DIR", (root / "data").string()},
                   {"VELORUM_USER_DIR", (root / "user").string()},
                   {"VELORUM_LOCAL_DIR", (root / "local").string()},
                   {"VELORUM_DOCUMENTS_DIR", (root / "documents").string()}};
  for (auto& pair : extra) start.env_set.push_back(std::move(pair));
  return start;
}

TEST(VelorumProgram, AMissingRuntimeShowsTheMessageBeforeAnyWindowAndEndsWithZero) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    UINT message;
    WPARAM answer;
  };
  const Case cases[] = {
      {"no runtime, the box cancelled", {}, WM_COMMAND, IDCANCEL},
      {"the test switch, the box closed", {{"VELORUM_TEST_WEBVIEW2_MISSING", "1"}}, WM_SYSCOMMAND, SC_CLOSE},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    auto child = platform::start_process(launcher_start(temp.path(), c.env));
    ASSERT_TRUE(child) << child.error();
    HWND box = wait_for_box(60s);
    ASSERT_NE(box, nullptr) << c.what;
    ::PostMessageW(box, c.message, c.answer, 0);
    const auto code = wait_for_end(*child, 60s);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0) << c.what;

    const auto lines = log_texts({.root = temp.path() / "data"});
    ASSERT_GE(lines.size(), 6u) << c.what;
    EXPECT_EQ(lines[0].rfind("Velorum 1.2.5 starting from ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("start-up: data layout and relocation ready after ", 0), 0u) << lines[1];
    const std::vector<std::string> tail(lines.end() - 4, lines.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{
                  "WebView2 runtime version: unknown", "WebView2 runtime not found in the registry",
                  "WebView2 is missing: the native message is shown before any window", "native message: Missing"}))
        << c.what;
    // Nothing after the guard ran: no safe-mode line, no state, no tray.
    for (const auto& line : lines) {
      EXPECT_EQ(line.find("safe mode"), std::string::npos) << line;
      EXPECT_NE(line, "tray ready");
    }
  }
}

// A runtime counts as present when a browser folder is given; this build
// has no web view, so the application cannot be built, and the start says so
// with the same box instead of running without a window.
TEST(VelorumProgram, ABuildWithoutAWebViewSaysSoWhereARuntimeIsPresent) {
  TempFolder temp;
  auto child = platform::start_process(
      launcher_start(temp.path(), {{"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", (temp.path() / "runtime").string()}}));
  ASSERT_TRUE(child) << child.error();
  HWND box = wait_for_box(60s);
  ASSERT_NE(box, nullptr);
  ::PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
  const auto code = wait_for_end(*child, 60s);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);

  const auto lines = log_texts({.root = temp.path() / "data"});
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WebView2 safe mode off (GPU acceleration on)"), lines.end());
  EXPECT_EQ(lines[lines.size() - 2].rfind("WebView2 is missing or could not start: ", 0), 0u)
      << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "native message: Missing");
  for (const auto& line : lines) EXPECT_NE(line, "tray ready");
}

TEST(VelorumProgram, ASecondStartWhileTheFirstHoldsTheBoxEndsAtOnceWithZero) {
  TempFolder temp;
  auto first = platform::start_process(launcher_start(temp.path(), {}));
  ASSERT_TRUE(first) << first.error();
  HWND box = wait_for_box(60s);
  ASSERT_NE(box, nullptr);
  const auto before = log_texts({.root = temp.path() / "data"});

  auto second = platform::start_process(launcher_start(temp.path(), {}));
  ASSERT_TRUE(second) << second.error();
  const auto second_code = wait_for_end(*second, 60s);
  ASSERT_TRUE(second_code) << second_code.error();
  EXPECT_EQ(*second_code, 0);
  // The second start wrote nothing and the first still waits at its box.
  EXPECT_EQ(log_texts({.root = temp.path() / "data"}), before);
  EXPECT_EQ(::FindWindowW(nullptr, L"Velorum"), box);

  ::PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
  const auto first_code = wait_for_end(*first, 60s);
  ASSERT_TRUE(first_code) << first_code.error();
  EXPECT_EQ(*first_code, 0);
}

// The job velorum.exe makes at start-up, before its guard, is the one every
// program it starts inherits. A program started with velorum.exe as its
// parent lands in that job as a game it started would; killed at its box,
// velorum.exe takes the program along.
TEST(VelorumProgram, KilledItEndsAProgramStartedInItsJob) {
  BOOL test_in_job = TRUE;
  ASSERT_TRUE(::IsProcessInJob(::GetCurrentProcess(), nullptr, &test_in_job));
  ASSERT_FALSE(test_in_job) << "a job of the test's own would hide the launcher's";
  TempFolder temp;
  auto launcher = platform::start_process(launcher_start(temp.path(), {}));
  ASSERT_TRUE(launcher) << launcher.error();
  ASSERT_NE(wait_for_box(60s), nullptr);
  const HANDLE velorum =
      ::OpenProcess(PROCESS_CREATE_PROCESS | PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, launcher->id());
  ASSERT_NE(velorum, nullptr);
  BOOL launcher_in_job = FALSE;
  ASSERT_TRUE(::IsProcessInJob(velorum, nullptr, &launcher_in_job));
  EXPECT_TRUE(launcher_in_job);

  // The stand-in game in its child role waits until it is killed.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  ASSERT_TRUE(::InitializeProcThreadAttributeList(attributes, 1, 0, &size));
  HANDLE parent = velorum;
  ASSERT_TRUE(::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent, sizeof(parent),
                                          nullptr, nullptr));
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(info);
  info.lpAttributeList = attributes;
  std::wstring command = L"\"" + fs::path(GAME_STAND_IN).wstring() + L"\"";
  ::SetEnvironmentVariableW(L"STAND_IN_GAME_ROLE", L"child");
  PROCESS_INFORMATION game{};
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr,
                                        temp.path().wstring().c_str(), &info.StartupInfo, &game);
  ::SetEnvironmentVariableW(L"STAND_IN_GAME_ROLE", nullptr);
  ::DeleteProcThreadAttributeList(attributes);
  ASSERT_TRUE(started) << ::GetLastError();
  ::CloseHandle(game.hThread);
  BOOL game_in_job = FALSE;
  EXPECT_TRUE(::IsProcessInJob(game.hProcess, nullptr, &game_in_job));
  EXPECT_TRUE(game_in_job);
  EXPECT_EQ(::WaitForSingleObject(game.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_TRUE(launcher->terminate(1));
  EXPECT_EQ(::WaitForSingleObject(velorum, 60'000), static_cast<DWORD>(WAIT_OBJECT_0));
  const DWORD game_end = ::WaitForSingleObject(game.hProcess, 60'000);
  if (game_end != WAIT_OBJECT_0) ::TerminateProcess(game.hProcess, 1);
  EXPECT_EQ(game_end, static_cast<DWORD>(WAIT_OBJECT_0)) << "the program outlived the launcher";
  ::CloseHandle(game.hProcess);
  ::CloseHandle(velorum);

  for (const auto& line : log_texts({.root = temp.path() / "data"})) {
    EXPECT_EQ(line.rfind("the game would not end with the launcher", 0), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace velorum::launcher
