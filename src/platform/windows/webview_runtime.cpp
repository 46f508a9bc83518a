#include <windows.h>

#include "platform/probes.h"
#include "platform/windows/registry_read.h"

namespace velorum::platform {

WebView2Presence webview2_runtime_version(bool browser_folder_set, bool test_missing) {
  static constexpr std::wstring_view kClient =
      L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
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
    std::string trimmed = first == std::string::npos ? std::string() : value->substr(first, last - first + 1);
    if (trimmed.empty() || trimmed == "0.0.0.0") continue;
    version = trimmed;
    break;
  }
  return {version, test_missing || (!version && !browser_folder_set)};
}

}  // namespace velorum::platform
