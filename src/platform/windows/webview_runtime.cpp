/*
 * Looks for an installed WebView2 runtime in the registry and holds the texts shown about it. The
 * lookup goes through the places in order, stops at the first usable version and returns it with a
 * flag for a missing runtime.
 */
#include <windows.h>

#include "platform/probes.h"
#include "platform/webview_texts.h"
#include "platform/windows/registry_read.h"

namespace velorum::platform {

WebView2Presence webview2_runtime_version(bool browser_folder_set, bool test_missing) {
  static constexpr std::wstring_view kClient =
      L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  // On 64-bit Windows the machine-wide entries of 32-bit programs lie under WOW6432Node, so that
  // place is asked first.
  const std::pair<HKEY, std::wstring> places[] = {
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\" + std::wstring(kClient)},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + std::wstring(kClient)},
      {HKEY_CURRENT_USER, L"Software\\" + std::wstring(kClient)},
  };
  std::optional<std::string> version;
  for (const auto& [root, key] : places) {
    auto value = win::read_registry_sz(root, key, L"pv", 1024);
    if (!value) continue;
    auto first = value->find_first_not_of(" \t\r\n\f\v");
    auto last = value->find_last_not_of(" \t\r\n\f\v");
    // A value of nothing but white space has no first character to keep, and substr would throw on
    // npos.
    std::string trimmed = first == std::string::npos ? std::string() : value->substr(first, last - first + 1);
    if (trimmed.empty() || trimmed == "0.0.0.0") continue;
    version = trimmed;
    break;
  }
  // The test switch sets the flag even when a version was found. Otherwise it takes both no
  // version and no browser folder: with a folder set, the version may be empty and the flag still
  // false.
  return {version, test_missing || (!version && !browser_folder_set)};
}

}  // namespace velorum::platform

namespace velorum::platform {

const WebViewTexts& webview_texts() {
  static constexpr WebViewTexts kTexts{
      .name = "WebView2",
      .found_line = "WebView2 runtime found in the registry: {}",
      .not_found_line = "WebView2 runtime not found in the registry",
      .not_drawn_message =
          "Velorum could not draw its window. The launcher window is drawn by Microsoft Edge "
          "WebView2, which did not show it, even without GPU acceleration.",
      .missing_message = "Velorum could not start its window: Microsoft Edge WebView2 is missing or could not start.",
      .help_line = "Yes: open the WebView2 download page ({}).",
      .help_address = "https://developer.microsoft.com/microsoft-edge/webview2/",
      .licence =
          "The launcher interface is built with the web-view application framework (under the MIT or "
          "Apache-2.0 licence) and runs in Microsoft Edge WebView2, the Windows system web view (under "
          "Microsoft's WebView2 terms)."};
  return kTexts;
}

}  // namespace velorum::platform
