/*
 * Tests the launcher's fallback to a window without GPU acceleration. A flag file in a folder
 * stands for safe mode: one part writes or removes it, and another reads it and adds a switch to
 * the web view's environment variable. Two waits decide whether the page has drawn in time, and
 * the page's report of its first screen sets the flag the guard holds. The environment belongs to
 * the whole process, so the tests that set a variable unset it again before they end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/delete_guard.h"
#include "core/digest.h"
#include "core/paths.h"
#include "launcher/app_state.h"
#include "launcher/webview/message.h"
#include "launcher/webview_guard.h"
#include "platform/env.h"
#include "platform/files.h"
#include "settings/settings_file.h"

#include "launcher_test_support.h"

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test_support;

// The switch is matched as a whole word, so --disable-gpu-compositing does not count as
// --disable-gpu and the switch is still added. Blanks at both ends go, while those between other
// arguments stay: " --a  --disable-gpu --b " keeps its two spaces after --a.
TEST(WebviewGuard, DisableGpuJoinsTheBrowserArgumentsOnce) {
  struct Case {
    std::string_view before, after;
  } cases[] = {
      {"", "--disable-gpu"},
      {"  --disable-gpu \t", "--disable-gpu"},
      {"--lang=de", "--lang=de --disable-gpu"},
      {"--disable-gpu-compositing", "--disable-gpu-compositing --disable-gpu"},
      {" --a  --disable-gpu --b ", "--a  --disable-gpu --b"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_gpu_disabled(c.before), c.after) << c.before;
}

TEST(WebviewGuard, SafeModeFollowsTheFlagFileOnly) {
  TempFolder temp;
  platform::set_env("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--lang=de");
  EXPECT_FALSE(apply_webview_safe_mode(temp.path()));
  // A folder of the flag's name is no flag: safe mode stays off and the variable keeps its value.
  fs::create_directory(temp.path() / "webview-safe-mode");
  EXPECT_FALSE(apply_webview_safe_mode(temp.path()));
  EXPECT_EQ(platform::env_text("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), "--lang=de");
  fs::remove(temp.path() / "webview-safe-mode");
  // The content does not matter here: a file holding only "x" turns safe mode on.
  write_text(temp.path() / "webview-safe-mode", "x");
  EXPECT_TRUE(apply_webview_safe_mode(temp.path()));
  EXPECT_EQ(platform::env_text("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), "--lang=de --disable-gpu");
  // Later tests in this process would otherwise inherit the argument.
  platform::unset_env("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
}

TEST(WebviewGuard, FlagFileHoldsTheDateAndAOneLineReason) {
  TempFolder temp;
  const fs::path folder = temp.path() / "new" / "player";
  // 1769903999 is 2026-01-31 23:59:59 UTC, one second before February, so a date taken in a zone
  // east of UTC would show the wrong day. Each carriage return and line feed becomes one space,
  // hence the two spaces after "first". The folder and its parent do not exist yet and are made on
  // the way.
  ASSERT_TRUE(write_safe_mode_flag(folder, "first\r\nsecond\nthird", 1769903999));
  EXPECT_EQ(read_text(folder / "webview-safe-mode"), "date: 2026-01-31\nreason: first  second third\n");
  // A second write replaces the file rather than adding to it.
  ASSERT_TRUE(write_safe_mode_flag(folder, "r", 0));
  EXPECT_EQ(read_text(folder / "webview-safe-mode"), "date: 1970-01-01\nreason: r\n");
  // A plain file stands where a parent folder is needed, so the folder cannot be made and the
  // write reports failure.
  write_text(temp.path() / "file", "");
  EXPECT_FALSE(write_safe_mode_flag(temp.path() / "file" / "below", "r", 0));
}

TEST(WebviewGuard, LauncherGpuSetterAndRow) {
  TempFolder temp;
  const fs::path flag = temp.path() / "webview-safe-mode";
  // With no flag there is nothing to remove, and that counts as success.
  EXPECT_TRUE(set_launcher_gpu(temp.path(), true, 0));
  // 86400 seconds is exactly one day after the epoch, hence the 2nd of January.
  ASSERT_TRUE(set_launcher_gpu(temp.path(), false, 86400));
  EXPECT_EQ(read_text(flag), "date: 1970-01-02\nreason: turned off in Settings (Launcher GPU acceleration)\n");
  ASSERT_TRUE(set_launcher_gpu(temp.path(), true, 0));
  EXPECT_FALSE(fs::exists(flag));
  // A folder in the flag's place must be refused and left standing, not deleted along with
  // whatever it might hold.
  fs::create_directory(flag);
  const auto refused = set_launcher_gpu(temp.path(), true, 0);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("could not turn GPU acceleration on: ")) << refused.error();
  EXPECT_TRUE(fs::is_directory(flag));
  // The folder is missing here and gets made; below, a plain file has its name and the call fails.
  EXPECT_TRUE(set_launcher_gpu(temp.path() / "file-below", false, 0));
  write_text(temp.path() / "plain", "");
  EXPECT_TRUE(
      set_launcher_gpu(temp.path() / "plain", false, 0).error().starts_with("could not turn GPU acceleration off: "));

#ifdef _WIN32
  constexpr std::string_view kRuntime = "WebView2";
#else
  constexpr std::string_view kRuntime = "WebKitGTK";
#endif
  // The argument is the state of safe mode, the opposite of the toggle: true gives
  // "current":false. The keys stand in alphabetical order because the JSON library sorts them, so
  // the whole text can be compared.
  EXPECT_EQ(launcher_gpu_row(true).dump(),
            std::string(R"({"control":"toggle","current":false,"default":true,"disabled":false,"help":"Off keeps )"
                        R"(the launcher window without GPU acceleration, after it failed to draw in )") +
                std::string(kRuntime) +
                R"(. On takes effect at the next )"
                R"(start of the launcher.","id":"launcher_gpu","label":"Launcher GPU acceleration","page":"advanced",)"
                R"("values":null})");
  EXPECT_EQ(launcher_gpu_row(false)["current"], true);
}

// The flag lives in the player folder, which the save library protects as a
// whole from start-up on: turning acceleration back on must still work then.
TEST(WebviewGuard, TurningAccelerationOnWorksInAProtectedPlayerFolder) {
  TempFolder temp;
  const fs::path player = temp.path() / "player";
  ASSERT_TRUE(set_launcher_gpu(player, false, 0));
  core::protect_player_folder(player);
  ASSERT_TRUE(set_launcher_gpu(player, true, 0));
  EXPECT_FALSE(fs::exists(player / "webview-safe-mode"));
}

TEST(WebviewGuard, WaitForFlagSeesALateFlagAndTimesOut) {
  std::atomic<bool> flag = false;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    flag = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_for_flag(flag, std::chrono::seconds(5)));
  // The flag comes after about 100 ms. Ending well below the 5 second limit shows that the wait
  // returns on the flag and not at its deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  late.join();
  std::atomic<bool> never = false;
  EXPECT_FALSE(wait_for_flag(never, std::chrono::milliseconds(120)));
}

// The watchdog's time runs only while the launcher owes the page no answer: a
// first screen that waits on the launcher's own slow work (its reads at
// start, a slow disk) never counts as a web view that cannot draw, and so
// never puts the player into safe mode.
TEST(WebviewGuard, TheFirstDrawWaitStopsWhileAPageCallWaitsOnTheLauncher) {
  const webview::App app;
  const webview::WindowConfig window{.label = "main", .permissions = {"app_state"}};
  // Holding the responder keeps the call unanswered after the handler has returned.
  std::optional<webview::Responder> pending;
  const webview::InvokeHandler invoke = [&](webview::Invocation& call) {
    pending = call.responder;
    return true;
  };
  const auto call = [&] {
    // As each engine's message handler hands a page's call over.
    webview::deliver_command(R"({"cmd":"app_state"})", window, invoke, app,
                             app.waiting_call(webview::Responder([](bool, std::string) {})));
  };
  const auto launcher_busy = [&] { return app.calls_waiting() > 0; };

  call();
  EXPECT_EQ(app.calls_waiting(), 1u);
  std::atomic<bool> drawn = false;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    drawn = true;
  });
  // Four times the limit, all of it spent waiting on the launcher.
  EXPECT_TRUE(wait_for_first_draw(drawn, launcher_busy, std::chrono::milliseconds(100)));
  late.join();
  // The answer itself ends the wait: the count falls to 0 although the responder is still held
  // here.
  pending->ok("null");
  EXPECT_EQ(app.calls_waiting(), 0u);

  // Answered, or dropped unanswered, a call no longer holds the time up.
  call();
  // This lets go of the held responder without an answer, which must also lower the count.
  pending.reset();
  EXPECT_EQ(app.calls_waiting(), 0u);
  std::atomic<bool> never = false;
  // No call is open any more, so the 100 ms run out and the wait gives up.
  EXPECT_FALSE(wait_for_first_draw(never, launcher_busy, std::chrono::milliseconds(100)));
}

#ifdef _WIN32
// On Windows the messages name WebView2 and send the player to its download page.
TEST(WebviewGuard, MessageTextNamesTheWindowsRuntimeAndTheLogs) {
  EXPECT_EQ(webview_failure_text(WebviewFailure::Missing, "C:\\d\\logs"),
            "Velorum could not start its window: Microsoft Edge WebView2 is missing or could not start.\n\n"
            "Yes: open the WebView2 download page (https://developer.microsoft.com/microsoft-edge/webview2/).\n"
            "No: open the log folder (C:\\d\\logs).\nCancel: close.");
  EXPECT_TRUE(webview_failure_text(WebviewFailure::NotDrawn, "x")
                  .starts_with("Velorum could not draw its window. The launcher window is drawn by Microsoft Edge "
                               "WebView2, which did not show it, even without GPU acceleration.\n\n"));
}
#else
// On Linux the messages name WebKitGTK and send the player to the
// distribution's package, never to the Windows runtime's download page.
TEST(WebviewGuard, MessageTextNamesTheLinuxRuntimeAndTheLogs) {
  EXPECT_EQ(webview_failure_text(WebviewFailure::Missing, "/d/logs"),
            "Velorum could not start its window: WebKitGTK is missing or could not start. Install your "
            "distribution's WebKitGTK package (libwebkit2gtk-4.1) with its package manager, then start Velorum "
            "again.\n\nYes: open the WebKitGTK web site (https://webkitgtk.org/).\n"
            "No: open the log folder (/d/logs).\nCancel: close.");
  const std::string not_drawn = webview_failure_text(WebviewFailure::NotDrawn, "x");
  EXPECT_TRUE(not_drawn.starts_with("Velorum could not draw its window. The launcher window is drawn by WebKitGTK"))
      << not_drawn;
  // The settings row's help text names the runtime too, so it is checked with the two messages.
  for (const auto& text : {not_drawn, webview_failure_text(WebviewFailure::Missing, "x"),
                           launcher_gpu_row(true)["help"].get<std::string>()}) {
    EXPECT_EQ(text.find("WebView2"), std::string::npos) << text;
    EXPECT_EQ(text.find("Microsoft"), std::string::npos) << text;
  }
}
#endif

TEST(WebviewGuard, UiReadyLogsItsFirstReportOnceAndHonoursTheTestSwitch) {
  TempFolder temp;
  App app;
  auto guard = std::make_shared<Guard>();
  guard->data_dirs.root = temp.path();
  guard->started = std::chrono::steady_clock::now();
  // ui_ready() is given only the app, so the guard has to be registered with it first.
  ASSERT_TRUE(app.manage(guard));

  platform::set_env("VELORUM_TEST_UI_NEVER_READY", "1");
  EXPECT_TRUE(ui_ready(app));
  EXPECT_FALSE(guard->ready);
  // The switch works only with the exact value "1"; with a trailing space the report counts.
  platform::set_env("VELORUM_TEST_UI_NEVER_READY", "1 ");
  EXPECT_TRUE(ui_ready(app));
  EXPECT_TRUE(ui_ready(app));
  platform::unset_env("VELORUM_TEST_UI_NEVER_READY");
  EXPECT_TRUE(guard->ready);
  const auto lines = log_texts(guard->data_dirs);
  // Three calls leave two lines: one for the ignored report and one for the first that counted.
  // The third adds nothing.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "test: ui_ready ignored (VELORUM_TEST_UI_NEVER_READY=1)");
  EXPECT_TRUE(lines[1].starts_with("the launcher page drew its first screen; ui ready after ")) << lines[1];
}

}  // namespace
}  // namespace velorum::launcher
