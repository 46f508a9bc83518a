// On Linux the web view is WebKitGTK: the runtime is present when its library
// loads, and its version is the one the library reports.
#include <dlfcn.h>

#include <fmt/format.h>

#include "platform/probes.h"
#include "platform/webview_texts.h"

namespace velorum::platform {

WebView2Presence webview2_runtime_version(bool browser_folder_set, bool test_missing) {
  std::optional<std::string> version;
  if (void* webkit = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_LOCAL)) {
    using Part = unsigned (*)();
    auto major = reinterpret_cast<Part>(::dlsym(webkit, "webkit_get_major_version"));
    auto minor = reinterpret_cast<Part>(::dlsym(webkit, "webkit_get_minor_version"));
    auto micro = reinterpret_cast<Part>(::dlsym(webkit, "webkit_get_micro_version"));
    if (major && minor && micro) version = fmt::format("{}.{}.{}", major(), minor(), micro());
    // The library stays loaded: the launcher's window uses it anyway.
  }
  return {version, test_missing || (!version && !browser_folder_set)};
}

}  // namespace velorum::platform

namespace velorum::platform {

// A Linux player gets WebKitGTK from the distribution, so that is where the
// texts send them.
const WebViewTexts& webview_texts() {
  static constexpr WebViewTexts kTexts{
      .name = "WebKitGTK",
      .found_line = "WebKitGTK runtime found in the system libraries: {}",
      .not_found_line = "WebKitGTK runtime not found in the system libraries",
      .not_drawn_message =
          "Velorum could not draw its window. The launcher window is drawn by WebKitGTK, which did not show it, "
          "even without GPU acceleration. Updating your distribution's WebKitGTK package (libwebkit2gtk-4.1) and "
          "graphics drivers may help.",
      .missing_message =
          "Velorum could not start its window: WebKitGTK is missing or could not start. Install your "
          "distribution's WebKitGTK package (libwebkit2gtk-4.1) with its package manager, then start "
          "Velorum again.",
      .help_line = "Yes: open the WebKitGTK web site ({}).",
      .help_address = "https://webkitgtk.org/",
      .licence =
          "The launcher interface is built with Velorum's own web-view code and runs in WebKitGTK, the web "
          "view of Linux desktops, installed from your distribution's package (under the LGPL-2.1-or-later "
          "and BSD licences)."};
  return kTexts;
}

}  // namespace velorum::platform
