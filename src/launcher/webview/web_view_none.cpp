// The web view of a Windows build made without one. WebView2's SDK headers
// and loader come with no package this build uses, so its file is left out
// and the build says so: App::build fails, and the launcher tells the player
// instead of showing an empty window. The installed runtime's version is still
// read, for the start-up's log.
#include "launcher/webview/web_view.h"
#include "platform/probes.h"

namespace velorum::launcher::webview {

WebViewEngine built_in_web_view() {
  return {.make = {}, .runtime_version = [] { return platform::webview2_runtime_version(false, false).version; }};
}

}  // namespace velorum::launcher::webview
