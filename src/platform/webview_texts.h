#pragma once
// How the launcher names this system's web-view runtime to the player (the
// native messages, the licences, the log) and where it sends them for help.
#include <string_view>

namespace velorum::platform {

struct WebViewTexts {
  // The runtime's short name in log lines and the safe-mode flag's reason.
  std::string_view name;
  // Log lines of the runtime check: found ({} is the version), not found.
  std::string_view found_line;
  std::string_view not_found_line;
  // The first paragraph of the native message: the page did not draw even
  // without GPU acceleration; the runtime is missing or did not start.
  std::string_view not_drawn_message;
  std::string_view missing_message;
  // The message's Yes line ({} is the address) and the address Yes opens.
  std::string_view help_line;
  std::string_view help_address;
  // The licences text's paragraph on the web view.
  std::string_view licence;
};

const WebViewTexts& webview_texts();

}  // namespace velorum::platform
