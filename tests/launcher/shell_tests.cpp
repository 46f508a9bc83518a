/*
 * Runs the launcher's start-up and window helpers against real files, environment variables and
 * threads, without opening a window. Tests that touch the disk build their paths under a
 * TempFolder, then read back the files, the log or the environment to see what the call did.
 * Failures are provoked by putting a plain file or a directory where the other kind is needed.
 * Environment variables belong to the whole process, so the tests that set one also unset it
 * before they end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/digest.h"
#include "core/paths.h"
#include "core/settings_file.h"
#include "launcher/about.h"
#include "launcher/lifecycle.h"
#include "launcher/startup.h"
#include "launcher/state.h"
#include "launcher/threads.h"
#include "launcher/webview_guard.h"
#include "platform/env.h"
#include "platform/files.h"

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Owns a directory with a random suffix, so test runs side by side do not share files. Keep it
// alive for as long as its path is in use, since the destructor deletes the whole tree.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("velorum-shell-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    // The error_code overload reports a failed removal instead of throwing. An exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An unreadable file comes back as a marker text, so a comparison fails with a readable message
// instead of an exception.
std::string read_text(const fs::path& file) { return platform::read_file(file).value_or("<missing>"); }

// Replaces whatever the file held. Binary mode keeps line ends such as "\r\n" exactly as given,
// and the temporary stream is closed by the end of the statement, so the next line can read the
// file.
void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Fills in paths only and creates nothing on disk, so a test can pass a root that cannot exist as
// a folder.
AppState state_in(const fs::path& root) {
  AppState state;
  state.data_dirs.root = root / "data";
  state.user_dirs.root = root / "player";
  state.user_dirs.saves = root / "player" / "Saves";
  state.user_dirs.replays = root / "player" / "Replays";
  return state;
}

// Returns each log line without its prefix, cutting after the first "] ", so every line must
// contain that mark. A log that does not exist yet gives an empty list, which lets a caller poll
// for the first line.
std::vector<std::string> log_texts(const core::DataDirs& dirs) {
  std::vector<std::string> texts;
  std::istringstream lines(platform::read_file(core::logs_folder(dirs) / "launcher.log").value_or(""));
  for (std::string line; std::getline(lines, line);) texts.push_back(line.substr(line.find("] ") + 2));
  return texts;
}

// The switch is matched as a whole argument: "--disable-gpu-compositing" does not count as having
// it. Blanks at both ends are trimmed, while the double space inside "--a  --disable-gpu" stays.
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
  // A directory of the flag's name does not switch safe mode on, and the browser arguments stay as
  // they were. A regular file does, even with "x" in place of a date and reason.
  fs::create_directory(temp.path() / "webview-safe-mode");
  EXPECT_FALSE(apply_webview_safe_mode(temp.path()));
  EXPECT_EQ(platform::env_text("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), "--lang=de");
  fs::remove(temp.path() / "webview-safe-mode");
  write_text(temp.path() / "webview-safe-mode", "x");
  EXPECT_TRUE(apply_webview_safe_mode(temp.path()));
  EXPECT_EQ(platform::env_text("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), "--lang=de --disable-gpu");
  platform::unset_env("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
}

TEST(WebviewGuard, FlagFileHoldsTheDateAndAOneLineReason) {
  TempFolder temp;
  const fs::path folder = temp.path() / "new" / "player";
  // The time is the last second of 31 January 2026 in UTC, so a date taken in local time could
  // show another day. The carriage return and the line feed each become one space, hence two
  // spaces after "first".
  ASSERT_TRUE(write_safe_mode_flag(folder, "first\r\nsecond\nthird", 1769903999));
  EXPECT_EQ(read_text(folder / "webview-safe-mode"), "date: 2026-01-31\nreason: first  second third\n");
  ASSERT_TRUE(write_safe_mode_flag(folder, "r", 0));
  EXPECT_EQ(read_text(folder / "webview-safe-mode"), "date: 1970-01-01\nreason: r\n");
  // A plain file in the middle of the path keeps the folder from being created, so the write has
  // to report failure.
  write_text(temp.path() / "file", "");
  EXPECT_FALSE(write_safe_mode_flag(temp.path() / "file" / "below", "r", 0));
}

TEST(WebviewGuard, LauncherGpuSetterAndRow) {
  TempFolder temp;
  const fs::path flag = temp.path() / "webview-safe-mode";
  // Turning the GPU on when no flag exists is a success, not an error. Turning it off writes the
  // flag, and 86400 seconds is one day after the epoch, hence 2 January 1970.
  EXPECT_TRUE(set_launcher_gpu(temp.path(), true, 0));
  ASSERT_TRUE(set_launcher_gpu(temp.path(), false, 86400));
  EXPECT_EQ(read_text(flag), "date: 1970-01-02\nreason: turned off in Settings (Launcher GPU acceleration)\n");
  ASSERT_TRUE(set_launcher_gpu(temp.path(), true, 0));
  EXPECT_FALSE(fs::exists(flag));
  // A directory in the flag's place makes turning on fail, and it must still be there afterwards.
  // Further down, a folder that does not exist yet is no obstacle to turning off, but a plain file
  // in the folder's place is.
  fs::create_directory(flag);
  const auto refused = set_launcher_gpu(temp.path(), true, 0);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("could not turn GPU acceleration on: ")) << refused.error();
  EXPECT_TRUE(fs::is_directory(flag));
  EXPECT_TRUE(set_launcher_gpu(temp.path() / "file-below", false, 0));
  write_text(temp.path() / "plain", "");
  EXPECT_TRUE(
      set_launcher_gpu(temp.path() / "plain", false, 0).error().starts_with("could not turn GPU acceleration off: "));

  // The argument says whether safe mode is on, so "current" is its opposite. The JSON object sorts
  // its keys, which makes comparing the whole dumped text reliable.
  EXPECT_EQ(launcher_gpu_row(true).dump(),
            R"({"control":"toggle","current":false,"default":true,"disabled":false,"help":"Off keeps the launcher )"
            R"(window without GPU acceleration, after it failed to draw in WebView2. On takes effect at the next )"
            R"(start of the launcher.","id":"launcher_gpu","label":"Launcher GPU acceleration","page":"advanced",)"
            R"("values":null})");
  EXPECT_EQ(launcher_gpu_row(false)["current"], true);
}

TEST(WebviewGuard, WaitForFlagSeesALateFlagAndTimesOut) {
  std::atomic<bool> flag = false;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    flag = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_for_flag(flag, std::chrono::seconds(5)));
  // The flag comes after about 100 ms and the timeout is 5 seconds, so finishing in under 4 shows
  // that the flag ended the wait. The checks before join() are non-fatal on purpose: leaving the
  // test with the thread unjoined would end the program.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  late.join();
  std::atomic<bool> never = false;
  EXPECT_FALSE(wait_for_flag(never, std::chrono::milliseconds(120)));
}

TEST(WebviewGuard, MessageTextNamesTheDownloadPageAndTheLogs) {
  EXPECT_EQ(webview_failure_text(WebviewFailure::Missing, "/d/logs"),
            "Velorum could not start its window: Microsoft Edge WebView2 is missing or could not start.\n\n"
            "Yes: open the WebView2 download page (https://developer.microsoft.com/microsoft-edge/webview2/).\n"
            "No: open the log folder (/d/logs).\nCancel: close.");
  EXPECT_TRUE(webview_failure_text(WebviewFailure::NotDrawn, "x").starts_with("Velorum could not draw its window."));
}

// Three calls leave two log lines. The first is ignored by the test switch, the second sets ready
// and logs the time, and the third succeeds without logging again.
TEST(WebviewGuard, UiReadyLogsItsFirstReportOnceAndHonoursTheTestSwitch) {
  TempFolder temp;
  App app;
  auto guard = std::make_shared<Guard>();
  guard->data_dirs.root = temp.path();
  guard->started = std::chrono::steady_clock::now();
  ASSERT_TRUE(app.manage(guard));

  platform::set_env("VELORUM_TEST_UI_NEVER_READY", "1");
  EXPECT_TRUE(ui_ready(app));
  EXPECT_FALSE(guard->ready);
  // Only the exact text "1" turns the switch on; with a trailing space the report counts as usual.
  platform::set_env("VELORUM_TEST_UI_NEVER_READY", "1 ");
  EXPECT_TRUE(ui_ready(app));
  EXPECT_TRUE(ui_ready(app));
  platform::unset_env("VELORUM_TEST_UI_NEVER_READY");
  EXPECT_TRUE(guard->ready);
  const auto lines = log_texts(guard->data_dirs);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "test: ui_ready ignored (VELORUM_TEST_UI_NEVER_READY=1)");
  EXPECT_TRUE(lines[1].starts_with("the launcher page drew its first screen; ui ready after ")) << lines[1];
}

TEST(Threads, AnExceptionEndsOnlyItsThreadAndIsLogged) {
  TempFolder temp;
  const core::DataDirs dirs{.root = temp.path()};
  ASSERT_TRUE(spawn_detached(dirs, "probe thread", [] { throw std::runtime_error("boom"); }));
  // The thread is detached and cannot be joined, so its log line is the sign that it ended. The
  // loop waits up to 200 times 10 ms, about 2 seconds. An exception escaping the thread function
  // would have ended the whole program.
  for (int i = 0; i < 200 && log_texts(dirs).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log_texts(dirs), std::vector<std::string>{"probe thread stopped: boom"});
}

TEST(Lifecycle, GameActionsDriveTheRunningAndHiddenFlags) {
  App app;
  auto lifecycle = std::make_shared<LifecycleState>();
  ASSERT_TRUE(app.manage(lifecycle));
  // Reads both flags under one lock, so the pair belongs to a single moment.
  const auto flags = [&] {
    std::lock_guard lock(lifecycle->mutex);
    return std::pair(lifecycle->running, lifecycle->hidden);
  };
  using Kind = LauncherAction::Kind;
  handle_launcher_action(app, {Kind::GameStarted, {}});
  EXPECT_EQ(flags(), std::pair(true, true));
  // Show brings the window back while the game goes on, so only hidden is cleared. Quit and
  // CloseRequested change neither flag during a game, and GameEnded clears what is left.
  handle_launcher_action(app, {Kind::Show, {}});
  EXPECT_EQ(flags(), std::pair(true, false));
  handle_launcher_action(app, {Kind::Quit, {}});
  handle_launcher_action(app, {Kind::CloseRequested, {}});
  EXPECT_EQ(flags(), std::pair(true, false));
  handle_launcher_action(app, {Kind::GameEnded, "the game stopped"});
  EXPECT_EQ(flags(), std::pair(false, false));
  EXPECT_FALSE(on_main_window_event(app, "other", webview::WindowEvent::CloseRequested));
}

// The first argument is the program's own name and is skipped, so the flag alone in that place
// does not count. The match is exact in case and length, repeats do no harm, and an empty list is
// allowed.
TEST(Startup, RestartFlagCountsOnlyAsAWholeLaterArgument) {
  using Args = std::vector<std::string>;
  EXPECT_FALSE(has_webview_restart_flag(Args{"--webview-restart"}));
  EXPECT_FALSE(has_webview_restart_flag(Args{"velorum", "--Webview-Restart", "--webview-restart=1"}));
  EXPECT_TRUE(has_webview_restart_flag(Args{"velorum", "x", "--webview-restart"}));
  EXPECT_TRUE(has_webview_restart_flag(Args{"velorum", "--webview-restart", "--webview-restart"}));
  EXPECT_FALSE(has_webview_restart_flag(Args{}));
}

TEST(AppStateLoad, RelativeDiscPathLandsUnderTheLauncherFolder) {
  TempFolder temp;
  core::DataDirs data{.root = temp.path() / "data"};
  core::UserDirs user{.root = temp.path() / "user", .config = temp.path() / "user" / "config"};
  core::Settings settings;
  // A relative path is stored on purpose: loading must resolve it against the launcher's folder,
  // whatever the working directory is.
  settings.disc_path = "discs/Trackfire.iso";
  ASSERT_TRUE(core::save_settings_file(core::settings_file_path(user), settings));
  auto state = load_app_state(data, user, std::nullopt);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(fs::is_directory(data.root));
  EXPECT_EQ(state->settings.disc_path, launcher_folder() / "discs" / "Trackfire.iso");

  write_text(temp.path() / "file", "");
  // The data root lies below a plain file and cannot be created, so loading stops with an error
  // that names the data folder.
  auto refused = load_app_state({.root = temp.path() / "file" / "data"}, user, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("data folder: ")) << refused.error();
}

TEST(About, AnswersItsKeysInOrderWithTheVerifiedRenderer) {
  TempFolder temp;
  AppState state = state_in(temp.path());
  auto shared = std::make_shared<SharedAppState>(state);
  auto about = about_info(shared);
  ASSERT_TRUE(about);
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so the answer has to be a JSON type that keeps
  // insertion order; the plain one would sort the keys.
  for (const auto& [key, value] : about->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "licenses", "discPath", "version", "velorum", "kz7gs", "gameFiles",
                                            "dataFolder", "savesFolder"}));
  EXPECT_TRUE((*about)["text"].get<std::string>().starts_with("Velorum 1.2.5\n\nVelorum is an unofficial fan project"));
  EXPECT_EQ((*about)["discPath"], nullptr);
  EXPECT_EQ((*about)["version"], "1.2.5");
  EXPECT_EQ((*about)["velorum"], "1.2.5");
  EXPECT_EQ((*about)["kz7gs"], "not installed");
  EXPECT_EQ((*about)["dataFolder"], (temp.path() / "data").string());
  // This key answers the player folder itself, not its Saves subfolder.
  EXPECT_EQ((*about)["savesFolder"], (temp.path() / "player").string());
  EXPECT_EQ((*about)["gameFiles"], core::disc_folder(state.data_dirs).string());

  const fs::path gs = temp.path() / "data" / "gs";
  // For a version to be reported, current.txt names a folder, and the program inside it must match
  // the digest in sha256.txt. Blanks and line ends around the version are ignored.
  write_text(gs / "current.txt", " 2.4.1\r\n");
  write_text(gs / "2.4.1" / "kz7-gs.exe", "renderer program");
  write_text(gs / "2.4.1" / "sha256.txt", core::sha256_hex("renderer program") + "\n");
  shared->lock()->settings.disc_path = temp.path() / "Trackfire \"US\".iso";
  about = about_info(shared);
  EXPECT_EQ((*about)["kz7gs"], "2.4.1");
  EXPECT_EQ((*about)["discPath"], (temp.path() / "Trackfire \"US\".iso").string());

  // The digest file still describes the old bytes, so the next call no longer reports the renderer
  // as installed. The digest is therefore compared again after an earlier success.
  write_text(gs / "2.4.1" / "kz7-gs.exe", "damaged program");
  EXPECT_EQ((*about_info(shared))["kz7gs"], "not installed");
}

TEST(About, AFolderThatCannotBeMadeIsAnsweredWithTheBareSystemText) {
  TempFolder temp;
  write_text(temp.path() / "file", "");
  // Every folder of this state lies below a plain file, so creating one fails with ENOTDIR. Each
  // opener must pass on the system's text with no prefix of its own.
  AppState state = state_in(temp.path() / "file");
  auto shared = std::make_shared<SharedAppState>(state);
  for (auto open : {open_player_folder, open_log_folder, open_saves_folder, open_replays_folder, open_textures_folder,
                    open_game_files_folder}) {
    const auto answer = open(shared);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), platform::system_error_text(ENOTDIR));
  }
}

}  // namespace
}  // namespace velorum::launcher
