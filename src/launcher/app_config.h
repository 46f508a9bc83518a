#pragma once
// The application's configuration: identity, the one window "main", its
// permission list, the page files and their content security policy.
#include <set>
#include <string>

#include "launcher/webview/app.h"

namespace velorum::launcher {

// The commands the page in window "main" may call.
const std::set<std::string, std::less<>>& main_window_permissions();

webview::AppConfig create_app_context(const webview::PageTable& pages);

}  // namespace velorum::launcher
