#pragma once
// From process start to the event loop, and the set-up hook that runs once
// the loop is ready. The whole flow: docs/architecture.md, "Start-up".
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/folders.h"
#include "launcher/webview/page_table.h"

namespace velorum::launcher {

// True when an argument after the program path is exactly "--webview-restart".
bool has_webview_restart_flag(std::span<const std::string> args);

struct PreparedLayout {
  core::DataLayout layout;
  core::UserDirs user_dirs;
  std::vector<std::string> notes;
  std::optional<std::string> notice;
  bool problem = false;
};

std::expected<PreparedLayout, std::string> prepare_data_layout(const std::filesystem::path& launcher_folder);

// The whole start-up, showing these page files; the process's exit code.
int run_launcher(std::span<const std::string> args, const webview::PageTable& pages);

}  // namespace velorum::launcher
