#pragma once
// Shared pieces of the launcher's tests: a scratch folder, files, a state and the log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "launcher/app_state.h"
#include "launcher/commands.h"
#include "platform/files.h"
#include "platform/probes.h"

namespace velorum::launcher::test_support {

namespace fs = std::filesystem;

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("velorum-shell-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_text(const fs::path& file) { return platform::read_file(file).value_or("<missing>"); }

inline void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Every folder of a player as a launcher started on `root` has them.
inline core::UserDirs player_dirs(const fs::path& root) {
  const fs::path player = root / "player";
  return {.origin = {},
          .root = player,
          .saves = player / "Saves",
          .replays = player / "Replays",
          .config = player / "config",
          .controls_file = player / "controls.toml",
          .backups = player / "backups"};
}

inline AppState state_in(const fs::path& root) {
  AppState state;
  state.data_dirs.root = root / "data";
  state.user_dirs.root = root / "player";
  state.user_dirs.saves = root / "player" / "Saves";
  state.user_dirs.replays = root / "player" / "Replays";
  state.user_dirs.controls_file = root / "player" / "controls.toml";
  return state;
}

inline std::vector<std::string> log_texts(const core::DataDirs& dirs) {
  std::vector<std::string> texts;
  std::istringstream lines(platform::read_file(core::logs_folder(dirs) / "launcher.log").value_or(""));
  for (std::string line; std::getline(lines, line);) texts.push_back(line.substr(line.find("] ") + 2));
  return texts;
}

// Whether a Vulkan device answers, as the requirement check before a setup or
// a game needs. Linux tests always have the stand-in driver; under Wine the
// stand-in (a Linux library) cannot load and Wine here has no device.
inline bool vulkan_answers() {
#ifdef _WIN32
  return platform::check_vulkan().has_value();
#else
  return true;
#endif
}

// A call through the dispatcher whose answer lands in a future: (ok, JSON text).
struct Call {
  std::shared_ptr<std::promise<std::pair<bool, std::string>>> promise =
      std::make_shared<std::promise<std::pair<bool, std::string>>>();
  std::future<std::pair<bool, std::string>> future = promise->get_future();
  webview::Invocation invocation;

  Call(App app, std::string command, nlohmann::json args = nlohmann::json::object())
      : invocation{std::move(command), std::move(args), webview::Responder([p = promise](bool ok, std::string text) {
                     p->set_value({ok, std::move(text)});
                   }),
                   std::move(app), "main"} {}

  std::pair<bool, std::string> answer(std::chrono::seconds limit = std::chrono::seconds(30)) {
    EXPECT_TRUE(invoke_handler(invocation));
    EXPECT_EQ(future.wait_for(limit), std::future_status::ready) << invocation.command;
    return future.get();
  }
};

}  // namespace velorum::launcher::test_support
