#pragma once
// The launcher's life cycle: the tray icon, the window's close button, and
// hiding and showing the window around a game.
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "launcher/command_names.h"

namespace velorum::launcher {

inline constexpr std::string_view kTrayId = "velorum-tray";

struct LifecycleState {
  std::string quit = "quit";  // the tray item that a running game disables
  std::mutex mutex;
  bool running = false;
  bool hidden = false;
};

struct LauncherAction {
  enum class Kind { GameStarted, GameEnded, CloseRequested, CloseConfirmed, Show, Quit };
  Kind kind;
  std::string message;  // GameEnded: the end message for the page
};

// Never called with the AppState lock held.
void handle_launcher_action(const App& app, const LauncherAction& action);

// The close button of window "main" becomes a close request; true stops the
// window from closing on its own.
bool on_main_window_event(App& app, std::string_view label, webview::WindowEvent event);

void on_tray_menu_event(App& app, std::string_view item_id);

// The tray with its menu, and LifecycleState; called by the set-up hook.
std::expected<void, std::string> build_tray(const App& app);

// The page's confirmation of a close while a game runs.
Outcome<void> confirm_close(const App& app);

}  // namespace velorum::launcher
