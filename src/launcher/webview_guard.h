#pragma once
// The web-view guard: the GPU safe mode, the runtime check, the native
// message, and the watchdog that restarts the launcher in safe mode when the
// page never reports its first draw.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/folders.h"
#include "launcher/command_names.h"

namespace velorum::launcher {

struct Guard {
  core::DataDirs data_dirs;
  std::filesystem::path flag_folder;
  std::chrono::steady_clock::time_point started;
  std::atomic<bool> ready{false};
};

enum class WebviewFailure { NotDrawn, Missing };

inline constexpr std::string_view kSafeModeFlagName = "webview-safe-mode";

// The browser-argument text with "--disable-gpu" added once.
std::string with_gpu_disabled(std::string_view arguments);
bool safe_mode_flag_exists(const std::filesystem::path& folder);
bool apply_webview_safe_mode(const std::filesystem::path& player_folder);
bool check_webview2_runtime(const core::DataDirs& data_dirs);
// The message box text for the kind, with the runtime's help page and the
// logs folder.
std::string webview_failure_text(WebviewFailure kind, std::string_view logs_folder);
void show_webview_failure_message(const core::DataDirs& data_dirs, WebviewFailure kind);

bool wait_for_flag(const std::atomic<bool>& flag, std::chrono::milliseconds timeout);
// wait_for_flag for the page's first draw: the time runs only while the
// launcher owes the page no answer (`launcher_busy` false). A page whose first
// screen waits on the launcher's slow answer is no web view that cannot draw:
// its time starts again once it has been answered.
bool wait_for_first_draw(const std::atomic<bool>& flag, const std::function<bool()>& launcher_busy,
                         std::chrono::milliseconds timeout);
std::expected<void, std::string> write_safe_mode_flag(const std::filesystem::path& folder, std::string_view reason,
                                                      std::uint64_t seconds);
void hide_main_window(const App& app);
void restart_in_safe_mode(const App& app, const Guard& guard);
std::expected<void, std::string> spawn_webview_watchdog(const App& app, std::shared_ptr<Guard> guard);

Outcome<void> ui_ready(const App& app);
std::expected<void, std::string> set_launcher_gpu(const std::filesystem::path& player_folder, bool on,
                                                  std::uint64_t seconds);
nlohmann::json launcher_gpu_row(bool safe_mode);

}  // namespace velorum::launcher
