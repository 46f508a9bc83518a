/*
 * Checks how the launcher recognises its restart flag among the command-line arguments, using
 * plain argument lists and no process start.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "launcher/startup.h"

#include "launcher_test_support.h"

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test_support;

TEST(Startup, RestartFlagCountsOnlyAsAWholeLaterArgument) {
  using Args = std::vector<std::string>;
  // Position zero holds the program name, so a flag there is not counted. Later arguments must
  // match exactly, including case, and "=1" at the end spoils the match.
  EXPECT_FALSE(has_webview_restart_flag(Args{"--webview-restart"}));
  EXPECT_FALSE(has_webview_restart_flag(Args{"velorum", "--Webview-Restart", "--webview-restart=1"}));
  EXPECT_TRUE(has_webview_restart_flag(Args{"velorum", "x", "--webview-restart"}));
  EXPECT_TRUE(has_webview_restart_flag(Args{"velorum", "--webview-restart", "--webview-restart"}));
  EXPECT_FALSE(has_webview_restart_flag(Args{}));
}

}  // namespace
}  // namespace velorum::launcher
