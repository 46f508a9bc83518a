#pragma once
// What the Windows engine (win32.cpp) asks of the web view inside each of its
// windows. The engine owns the windows, the loop, the tray and the dialogs;
// a web-view file (WebView2) fills a window with a view that shows the page
// files, runs the bridge script (kWebView2BridgeScript) before the page's own
// scripts, and carries the page's calls and the launcher's events.
//
// Everything here runs on the engine's UI thread.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/webview/app.h"

namespace velorum::launcher::webview {

// What the engine hands the web view of one window.
struct WebViewSite {
  void* window = nullptr;  // the HWND the view fills
  const WindowConfig* config = nullptr;
  const PageTable* pages = nullptr;
  std::string content_security_policy;
  // A call the page sent (the JSON text {"cmd", "args"}): the engine checks it
  // against the window's permissions and runs it; `answer` gets the reply
  // object's parts (reply_object in message.h) once, on the UI thread.
  std::function<void(std::string_view text, std::function<void(bool ok, const std::string& json)> answer)> message;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Loads the page's document, "<scheme>://localhost/<page>".
  virtual void navigate(const std::string& url) = 0;
  // Runs a script in the page without waiting for it: the launcher's events
  // reach the page this way (event_dispatch_script in message.h).
  virtual void run_script(const std::string& script) = 0;
  // The window's inner size changed, in pixels.
  virtual void resize(int width, int height) = 0;
};

using WebViewMaker = std::function<std::expected<std::unique_ptr<WebView>, std::string>(const WebViewSite&)>;

struct WebViewEngine {
  WebViewMaker make;
  // The version of the runtime that draws the views, when it can be learnt.
  std::function<std::optional<std::string>()> runtime_version;
};

// The web view this program was built with; `make` is empty in a build made
// without one, and App::build then fails, so that the launcher says so
// rather than showing an empty window.
WebViewEngine built_in_web_view();

// Puts another web view in the windows of every App built after the call: a
// program that brings its own (a test's page host) sets it before building.
void use_web_view(WebViewEngine engine);

}  // namespace velorum::launcher::webview
