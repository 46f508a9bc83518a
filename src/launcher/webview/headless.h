#pragma once
// The headless engine's side door, for tests: what the program asked of the
// window, the tray and the dialogs, and the answers the dialogs give. The
// engine draws nothing; every App operation is recorded here instead.
//
// Only programs linked with velorum_webview_headless may use this header.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/webview/app.h"

namespace velorum::launcher::webview::headless {

struct SentEvent {
  std::string event;
  nlohmann::json payload;
};

struct WindowRecord {
  std::string label;
  WindowAction action;
  bool operator==(const WindowRecord&) const = default;
};

struct DialogRecord {
  std::string title;
  FileFilter filter;
};

struct TrayRecord {
  TrayConfig config;
  std::map<std::string, bool, std::less<>> enabled;  // by item id
};

struct MessageBoxRecord {
  std::string caption;
  std::string text;
};

// App::build succeeds only once a test allowed it: a program linked with
// this engine has no web view, and its start says so instead of running
// without a window.
void allow_windowless_build();

// The events sent so far, oldest first, taken out of the queue.
std::vector<SentEvent> take_events(const App& app);
// The next event in the queue, waiting for it up to the limit.
std::optional<SentEvent> next_event(const App& app, std::chrono::milliseconds limit);

// Returns once the loop has run all the work queued before the call (at once
// when the caller is the loop or nothing was built).
void settle(const App& app);

// Every window action asked for, in order, whether the window exists or not.
std::vector<WindowRecord> window_actions(const App& app);
// Whether the window exists and is shown (created with its configuration's
// visibility, then changed by Show and Hide).
bool window_visible(const App& app, std::string_view label);
// The window's close button: the window-event handler's answer, true when it
// kept the window. Runs on the loop's thread while run() runs.
bool request_close(const App& app, std::string_view label);

// The next file dialogs answer these, in order; a dialog with no answer left
// is closed without a choice.
void answer_file_dialogs(const App& app, std::vector<std::optional<std::filesystem::path>> answers);
std::vector<DialogRecord> file_dialogs(const App& app);

// The tray as it stands; none before add_tray succeeded.
std::optional<TrayRecord> tray(const App& app);
// The next add_tray fails with this text.
void fail_tray(const App& app, std::string error);
// A click on a tray menu item: false when there is no such item or it is
// disabled. Runs on the loop's thread while run() runs.
bool click_tray_item(const App& app, std::string_view item_id);

// The Yes/No/Cancel questions of this process answer these (0 Yes, 1 No,
// 2 Cancel), in order; once none is left the system's own box is asked.
void answer_message_boxes(std::vector<int> answers);
std::vector<MessageBoxRecord> message_boxes();

}  // namespace velorum::launcher::webview::headless
