/*
 * Recovers from a launcher page that does not draw, by starting the program again with GPU
 * acceleration off. A watchdog thread waits for the Guard's ready flag, which ui_ready sets when
 * the page reports its first screen. On a timeout it writes a flag file and restarts; if that file
 * already exists, it shows a native message and exits instead. apply_webview_safe_mode turns the
 * file into a browser argument in the environment, so it has to run before the web view is
 * created. The settings toggle is the same file, written or removed by set_launcher_gpu.
 */
#include "launcher/webview_guard.h"

#include <fmt/format.h>

#include <chrono>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/clock.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "launcher/threads.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/probes.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/shell.h"
#include "platform/webview_texts.h"

namespace velorum::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBrowserArguments = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
// The log line and the flag's reason in restart_in_safe_mode spell out this figure as text, so
// they change together with it.
constexpr auto kWatchdogTimeout = std::chrono::seconds(12);

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1));
}

std::string_view failure_name(WebviewFailure kind) { return kind == WebviewFailure::NotDrawn ? "NotDrawn" : "Missing"; }

// The watchdog's way out when safe mode cannot help or cannot be reached.
void give_up(const App& app, const Guard& guard) {
  // Hidden first, so that the blank window does not stay behind the message, which blocks this
  // thread until it is answered.
  hide_main_window(app);
  show_webview_failure_message(guard.data_dirs, WebviewFailure::NotDrawn);
  app.exit(0);
}

void webview_watchdog(const App& app, const std::shared_ptr<Guard>& guard) {
  // Safe mode is for a web view that does not draw; a launcher slow to answer
  // the page (its own start-up work, a slow disk) is not one.
  if (wait_for_first_draw(
          guard->ready, [&app] { return app.calls_waiting() > 0; }, kWatchdogTimeout))
    return;
  // The flag's presence means that safe mode has had its turn. Without this test a machine that
  // cannot draw at all would restart over and over.
  if (!safe_mode_flag_exists(guard->flag_folder)) {
    restart_in_safe_mode(app, *guard);
    return;
  }
  core::append_log_line(guard->data_dirs, "the launcher page did not draw in safe mode either");
  give_up(app, *guard);
}

}  // namespace

// Keeps the arguments already there: " --foo " becomes "--foo --disable-gpu", and an empty text
// becomes the switch alone.
std::string with_gpu_disabled(std::string_view arguments) {
  std::string value = trimmed(arguments);
  std::istringstream words(value);
  for (std::string word; words >> word;) {
    // Compares whole words, so a longer switch such as --disable-gpu-compositing does not pass for
    // this one.
    if (word == "--disable-gpu") return value;
  }
  return value.empty() ? std::string("--disable-gpu") : value + " --disable-gpu";
}

bool safe_mode_flag_exists(const fs::path& folder) {
  std::error_code error;
  // The error_code form does not throw: an unreadable folder counts as no flag, and so does a
  // folder with the flag's name.
  return fs::is_regular_file(folder / kSafeModeFlagName, error);
}

bool apply_webview_safe_mode(const fs::path& player_folder) {
  if (!safe_mode_flag_exists(player_folder)) return false;
  // Changes this process's environment, adding to a value the player may have set. Calling it
  // twice does not repeat the switch.
  platform::set_env(kBrowserArguments, with_gpu_disabled(platform::env_text(kBrowserArguments).value_or("")));
  return true;
}

bool check_webview2_runtime(const core::DataDirs& data_dirs) {
  const bool custom = platform::has_nonblank_text(platform::env_text("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"));
  const bool test = platform::env_switch("VELORUM_TEST_WEBVIEW2_MISSING");
  const auto presence = platform::webview2_runtime_version(custom, test);
  const auto& texts = platform::webview_texts();
  core::append_log_line(data_dirs, presence.version ? fmt::format(fmt::runtime(texts.found_line), *presence.version)
                                                    : std::string(texts.not_found_line));
  // The result is true when the runtime is missing, so the caller stops on true.
  if (!presence.missing) return false;
  core::append_log_line(data_dirs,
                        fmt::format("{} is missing: the native message is shown before any window", texts.name));
  return true;
}

std::string webview_failure_text(WebviewFailure kind, std::string_view logs_folder) {
  const auto& texts = platform::webview_texts();
  // The button lines must match what show_webview_failure_message does with each answer.
  return fmt::format("{}\n\n{}\nNo: open the log folder ({}).\nCancel: close.",
                     kind == WebviewFailure::NotDrawn ? texts.not_drawn_message : texts.missing_message,
                     fmt::format(fmt::runtime(texts.help_line), texts.help_address), logs_folder);
}

void show_webview_failure_message(const core::DataDirs& data_dirs, WebviewFailure kind) {
  const fs::path logs = core::logs_folder(data_dirs);
  const std::string text = webview_failure_text(kind, core::path_text(logs));
  core::append_log_line(data_dirs, fmt::format("native message: {}", failure_name(kind)));
  switch (platform::ask_yes_no_cancel("Velorum", text)) {
    case platform::MessageBoxAnswer::Yes:
      (void)platform::open_with_desktop(platform::webview_texts().help_address);
      break;
    case platform::MessageBoxAnswer::No: {
      std::error_code ignored;
      // The log folder may not exist yet, and the desktop can open just a folder that does. If it
      // cannot be made, opening is still tried.
      fs::create_directories(logs, ignored);
      (void)platform::open_with_desktop(core::path_text(logs));
      break;
    }
    case platform::MessageBoxAnswer::Cancel:
      break;
  }
}

bool wait_for_flag(const std::atomic<bool>& flag, std::chrono::milliseconds timeout) {
  // The same wait with a launcher that is never busy, so the deadline stays fixed.
  return wait_for_first_draw(
      flag, [] { return false; }, timeout);
}

bool wait_for_first_draw(const std::atomic<bool>& flag, const std::function<bool()>& launcher_busy,
                         std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!flag.load()) {
    const auto now = std::chrono::steady_clock::now();
    // Each busy check starts the full wait afresh. With 12 s allowed and the launcher busy until
    // second 5, the wait gives up at about second 17.
    if (launcher_busy()) deadline = now + timeout;
    if (now >= deadline) return false;
    // Polls at least every 50 ms, so whoever sets the flag need not wake this thread. Near the
    // deadline the sleep shrinks to the time left.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
  }
  return true;
}

std::expected<void, std::string> write_safe_mode_flag(const fs::path& folder, std::string_view reason,
                                                      std::uint64_t seconds) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(platform::system_error_text(error.value()));
  std::string line(reason);
  // Line breaks become spaces, so the file keeps its two lines whatever the reason holds.
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // Whole days since 1970 in UTC: 1000000000 seconds are 11574 days, which gives 2001-09-09.
  const std::chrono::year_month_day date{
      std::chrono::sys_days{std::chrono::days{static_cast<std::int64_t>(seconds / 86400)}}};
  const std::string text = fmt::format("date: {:04}-{:02}-{:02}\nreason: {}\n", static_cast<int>(date.year()),
                                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), line);
  return platform::replace_file(folder / kSafeModeFlagName, text);
}

void hide_main_window(const App& app) { app.window_action("main", webview::WindowAction::Hide); }

void restart_in_safe_mode(const App& app, const Guard& guard) {
  const std::string_view runtime = platform::webview_texts().name;
  // The flag has to be on disk before the new process starts, since that is how it learns to turn
  // the GPU off. If it cannot be written, a restart would just fail the same way, so the launcher
  // gives up.
  if (auto written = write_safe_mode_flag(
          guard.flag_folder, fmt::format("the window did not draw within 12 s ({})", runtime), core::unix_seconds());
      !written) {
    core::append_log_line(
        guard.data_dirs,
        fmt::format("the page did not draw; the safe mode flag could not be written: {}", written.error()));
    give_up(app, guard);
    return;
  }
  core::append_log_line(
      guard.data_dirs,
      fmt::format("the page did not draw in 12 s: restarting with {} GPU acceleration off (safe mode)", runtime));
  const auto program = platform::current_program_path();
  auto started = program ? platform::spawn_outside_job({.program = *program, .args = {"--webview-restart"}})
                         : std::expected<platform::ChildProcess, std::string>(
                               std::unexpected("the launcher's own program path is not available"));
  // This process leaves once the new one has started. If the start fails, the flag stays in place
  // for the next launch.
  if (started) {
    app.exit(0);
    return;
  }
  core::append_log_line(guard.data_dirs, fmt::format("the safe mode restart could not start: {}", started.error()));
  give_up(app, guard);
}

std::expected<void, std::string> spawn_webview_watchdog(const App& app, std::shared_ptr<Guard> guard) {
  // Copied first, because the guard is moved into the closure in the same call that needs the
  // folders, and the order of those arguments is not fixed.
  const core::DataDirs data_dirs = guard->data_dirs;
  return spawn_detached(data_dirs, "web-view watchdog",
                        [app, guard = std::move(guard)] { webview_watchdog(app, guard); });
}

Outcome<void> ui_ready(const App& app) {
  auto guard = app.state<Guard>();
  if (!guard) return {};
  // Leaves ready unset, so that the watchdog runs into its timeout as it would with a page that
  // does not draw.
  if (platform::env_switch("VELORUM_TEST_UI_NEVER_READY")) {
    core::append_log_line(guard->data_dirs, "test: ui_ready ignored (VELORUM_TEST_UI_NEVER_READY=1)");
    return {};
  }
  // The exchange lets the first call alone log the time. Later calls, as after a page reload,
  // still show and focus the window.
  if (!guard->ready.exchange(true)) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - guard->started);
    core::append_log_line(guard->data_dirs, fmt::format("the launcher page drew its first screen; ui ready after {} ms",
                                                        elapsed.count()));
  }
  app.window_action("main", webview::WindowAction::Show);
  app.window_action("main", webview::WindowAction::Focus);
  return {};
}

std::expected<void, std::string> set_launcher_gpu(const fs::path& player_folder, bool on, std::uint64_t seconds) {
  if (on) {
    // Only a file is the flag; a folder of that name is refused, not removed.
    // The delete guard is not asked: the flag lives in the player folder, which
    // the save library protects as a whole, and this one fixed name is the
    // launcher's own file, never the player's data.
    const fs::path flag = player_folder / kSafeModeFlagName;
    std::error_code error;
    if (fs::is_directory(flag, error)) {
      error = std::make_error_code(std::errc::is_a_directory);
    } else {
      // Removing a file that is not there is no error, so turning the GPU on twice succeeds both
      // times.
      fs::remove(flag, error);
    }
    if (error) {
      return std::unexpected(
          fmt::format("could not turn GPU acceleration on: {}", platform::system_error_text(error.value())));
    }
    return {};
  }
  if (auto written = write_safe_mode_flag(player_folder, "turned off in Settings (Launcher GPU acceleration)", seconds);
      !written) {
    return std::unexpected(fmt::format("could not turn GPU acceleration off: {}", written.error()));
  }
  return {};
}

// The row shows the opposite of safe mode: with safe_mode true the toggle stands at off.
nlohmann::json launcher_gpu_row(bool safe_mode) {
  return {{"id", "launcher_gpu"},
          {"label", "Launcher GPU acceleration"},
          {"help", fmt::format("Off keeps the launcher window without GPU acceleration, after it failed to draw in {}. "
                               "On takes effect at the next start of the launcher.",
                               platform::webview_texts().name)},
          {"page", "advanced"},
          {"control", "toggle"},
          {"values", nullptr},
          {"default", true},
          {"current", !safe_mode},
          {"disabled", false}};
}

}  // namespace velorum::launcher
