// On Linux the web view is WebKitGTK: the runtime is present when its library
// loads, and its version is the one the library reports.
#include <dlfcn.h>

#include <fmt/format.h>

#include "platform/probes.h"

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
