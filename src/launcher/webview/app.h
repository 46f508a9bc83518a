#pragma once
// A small desktop-application framework: one window per configuration entry,
// each with one web view showing the built-in page files, a script bridge for
// commands and events, managed states, native file dialogs, a tray icon and a
// pool for blocking work. This header names no engine; each web engine
// defines App in a file of its own (webkit_gtk.cpp: GTK 3 and WebKitGTK;
// headless.cpp: no window at all, for tests) and the program links one.
//
// Every App operation may be called from any thread: window work is handed to
// the main loop. Bodies that run on the main loop (the set-up hook, command
// handlers, window and tray handlers) see it done at once.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/webview/page_table.h"
#include "launcher/webview/responder.h"
#include "launcher/webview/states.h"

namespace velorum::launcher::webview {

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page = "index.html";
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool visible = true;
  bool center = true;
  Rgba background;
  // The commands the page in this window may call; nothing else reaches the
  // invoke handler.
  std::set<std::string, std::less<>> permissions;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  const PageTable* pages = nullptr;
  std::string content_security_policy;  // sent with every document
};

// The page's pages come from this scheme; it counts as secure.
inline constexpr std::string_view kPageScheme = "velorum";
// The global object the bridge defines in the page.
inline constexpr std::string_view kBridgeGlobal = "__VELORUM_BRIDGE__";

class App;

struct Invocation;
using InvokeHandler = std::function<bool(Invocation&)>;

// RaiseIfVisible: unminimise and focus a window that is shown; a hidden one
// stays hidden.
enum class WindowAction { Show, Hide, Focus, Unminimize, RaiseIfVisible };
enum class WindowEvent { CloseRequested };
// Returns true to stop the close.
using WindowEventHandler = std::function<bool(App&, std::string_view label, WindowEvent)>;
using SetupHook = std::function<std::expected<void, std::string>(App&)>;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct TrayItem {
  std::string id;
  std::string text;
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::string icon;  // a themed icon name or an image path; empty for the default
  std::vector<TrayItem> items;
  std::function<void(App&, std::string_view item_id)> on_menu;
  // A primary click where the tray host reports one; the menu never opens on it.
  std::function<void(App&)> on_activate;
};

struct EngineCore;

class App {
 public:
  App();  // a new application: states and pool, no windows yet
  struct Core;
  explicit App(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  // The engine's own part, for the engine's helpers.
  const std::shared_ptr<Core>& core() const { return core_; }

  StateRegistry& states() const;
  template <class T>
  std::expected<void, std::string> manage(std::shared_ptr<T> value) const {
    return states().manage(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return states().find<T>();
  }

  // Sends the event with its JSON payload to every window's page.
  void emit(std::string_view event, const nlohmann::json& payload) const;
  void window_action(std::string_view label, WindowAction action) const;
  bool has_window(std::string_view label) const;
  // Ends the event loop; run() then returns the code.
  void exit(int code) const;

  std::expected<void, std::string> spawn_blocking(std::function<void()> task) const;

  // The pages' command calls that wait for the launcher's answer, counted
  // from the moment the engine hands a call over until it is answered: while
  // any does, a page that has not drawn waits on the launcher, not on its
  // web engine.
  std::size_t calls_waiting() const;
  // The responder of a call the engine hands over, counted among those
  // waiting until it answers: each engine's message handler hands this one
  // to deliver_command.
  Responder waiting_call(Responder responder) const;

  // A native file-open dialog; blocks the caller until it closes. None when
  // the dialog was closed without a choice. Not on the main loop's thread.
  std::optional<std::filesystem::path> pick_file(const std::string& title, const FileFilter& filter) const;

  // Enables or disables one item of the tray menu.
  void set_tray_item_enabled(std::string_view item_id, bool enabled) const;

  // Main thread, after build(). The tray lives as long as the application.
  std::expected<void, std::string> add_tray(TrayConfig config) const;

  // The set-up hook is set before run(), the other handlers before build().
  void set_setup_hook(SetupHook hook) const;
  void set_window_event_handler(WindowEventHandler handler) const;
  void set_invoke_handler(InvokeHandler handler) const;

  // Opens the display and prepares the windows of the configuration. The GTK
  // engine creates them here, so that their pages start loading while the
  // caller finishes its own start-up; the others once run() has started. No
  // command reaches the invoke handler before run(), and the set-up hook is
  // called once it has started.
  std::expected<void, std::string> build(AppConfig config) const;
  // Runs the event loop until exit(); the set-up hook's failure ends it
  // with 101 and the text on standard error.
  int run() const;

  // The version of the web engine that draws the page.
  static std::optional<std::string> runtime_version();
  // What the page's policy must allow in connect-src for the command channel
  // to work: 'none' when the engine carries commands without any request.
  static std::string_view connect_sources();

 private:
  // What every engine's Core holds (engine_core.h); each engine file defines it.
  EngineCore& engine() const;

  std::shared_ptr<Core> core_;
};

struct Invocation {
  std::string command;
  nlohmann::json args;
  Responder responder;
  App app;
  std::string window;
};

// A Yes/No/Cancel question with the error icon, kept above other windows,
// with no owner window. Blocks the caller until it is answered: 0 Yes, 1 No,
// 2 anything else (Cancel, closed, no display). Works before the event loop
// runs and from any thread while it runs.
int ask_yes_no_cancel(std::string_view caption, std::string_view text);

}  // namespace velorum::launcher::webview
