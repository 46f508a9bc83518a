#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "launcher/lifecycle.h"

#include "launcher_test_support.h"

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test_support;

TEST(Lifecycle, GameActionsDriveTheRunningAndHiddenFlags) {
  App app;
  auto lifecycle = std::make_shared<LifecycleState>();
  ASSERT_TRUE(app.manage(lifecycle));
  const auto flags = [&] {
    std::lock_guard lock(lifecycle->mutex);
    return std::pair(lifecycle->running, lifecycle->hidden);
  };
  using Kind = LauncherAction::Kind;
  handle_launcher_action(app, {Kind::GameStarted, {}});
  EXPECT_EQ(flags(), std::pair(true, true));
  handle_launcher_action(app, {Kind::Show, {}});
  EXPECT_EQ(flags(), std::pair(true, false));
  handle_launcher_action(app, {Kind::Quit, {}});
  handle_launcher_action(app, {Kind::CloseRequested, {}});
  EXPECT_EQ(flags(), std::pair(true, false));
  handle_launcher_action(app, {Kind::GameEnded, "the game stopped"});
  EXPECT_EQ(flags(), std::pair(false, false));
  EXPECT_FALSE(on_main_window_event(app, "other", webview::WindowEvent::CloseRequested));
}

}  // namespace
}  // namespace velorum::launcher
