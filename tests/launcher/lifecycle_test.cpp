/*
 * Sends launcher actions to an App without a real window and checks what they leave behind. Each
 * test first gives the App a LifecycleState to manage, which the action handler then finds through
 * it. One test follows the running and hidden flags from action to action; the other collects the
 * events meant for the page, in the order they were sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "launcher/lifecycle.h"
#include "launcher/webview/headless.h"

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
    // Both flags are copied under one lock, so the pair belongs to a single moment.
    std::lock_guard lock(lifecycle->mutex);
    return std::pair(lifecycle->running, lifecycle->hidden);
  };
  using Kind = LauncherAction::Kind;
  handle_launcher_action(app, {Kind::GameStarted, {}});
  EXPECT_EQ(flags(), std::pair(true, true));
  handle_launcher_action(app, {Kind::Show, {}});
  EXPECT_EQ(flags(), std::pair(true, false));
  // Neither a quit nor a close request changes the flags while the game runs: they are (true,
  // false) before and after.
  handle_launcher_action(app, {Kind::Quit, {}});
  handle_launcher_action(app, {Kind::CloseRequested, {}});
  EXPECT_EQ(flags(), std::pair(true, false));
  handle_launcher_action(app, {Kind::GameEnded, "the game stopped"});
  EXPECT_EQ(flags(), std::pair(false, false));
  EXPECT_FALSE(on_main_window_event(app, "other", webview::WindowEvent::CloseRequested));
}

TEST(Lifecycle, ACloseWhileTheGameRunsAsksThePageAndTheGamesEndTellsIt) {
  App app;
  ASSERT_TRUE(app.manage(std::make_shared<LifecycleState>()));
  using Kind = LauncherAction::Kind;
  handle_launcher_action(app, {Kind::GameStarted, {}});
  handle_launcher_action(app, {Kind::CloseRequested, {}});
  handle_launcher_action(app, {Kind::GameEnded, "the game stopped"});
  std::vector<std::string> sent;
  for (const auto& event : webview::headless::take_events(app))
    sent.push_back(event.event + " " + event.payload.dump());
  // The JSON library writes object keys in sorted order, so "message" comes before "running"
  // whatever order the sender used.
  EXPECT_EQ(sent,
            (std::vector<std::string>{R"(close-confirm {"message":"The game is running. Close the launcher anyway?"})",
                                      R"(game-state {"message":"the game stopped","running":false})"}));
}

}  // namespace
}  // namespace velorum::launcher
