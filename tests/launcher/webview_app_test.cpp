// The framework end to end: a real window and web view under the test
// display, a page that drives the bridge and reports what it saw.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "launcher/webview/app.h"

namespace velorum::launcher {
const webview::PageTable& bridge_page_table();
}

namespace velorum::launcher::webview {
namespace {

using nlohmann::json;

TEST(WebviewApp, BridgeCarriesCommandsAnswersAndEvents) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  App app;
  const auto& pages = bridge_page_table();
  WindowConfig window{.label = "main", .title = "bridge probe", .width = 640, .height = 480, .visible = false};
  window.permissions = {"echo", "fail", "unhandled", "slow", "emit_ping", "report"};
  json report;
  std::atomic<int> slow_running = 0;
  std::atomic<int> slow_peak = 0;
  std::atomic<bool> setup_ran = false;

  app.set_setup_hook([&](App& a) -> std::expected<void, std::string> {
    setup_ran = a.has_window("main");
    return {};
  });
  app.set_invoke_handler([&](Invocation& call) {
    if (call.command == "echo") {
      call.responder.ok(call.args.dump());
    } else if (call.command == "fail") {
      call.responder.error("boom");
    } else if (call.command == "slow") {
      // Both calls must be under way at once for either to finish early.
      auto result = call.app.spawn_blocking([&, call] {
        const int now = ++slow_running;
        slow_peak = std::max(slow_peak.load(), now);
        for (int i = 0; i < 100 && slow_running < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        call.responder.ok(json{{"id", call.args["id"]}, {"together", slow_running.load() == 2}}.dump());
      });
      EXPECT_TRUE(result);
    } else if (call.command == "emit_ping") {
      std::thread([app = call.app] { app.emit("ping", json{{"n", 1}, {"text", "\xff"}}); }).join();
      call.responder.ok("null");
    } else if (call.command == "report") {
      report = call.args;
      call.responder.ok("null");
      call.app.exit(0);
    } else {
      return false;
    }
    return true;
  });
  AppConfig config{.product_name = "probe",
                   .version = "1",
                   .identifier = "org.velorum.probe",
                   .windows = {window},
                   .pages = &pages,
                   .content_security_policy = content_security_policy(pages, kChannelOrigin)};
  ASSERT_TRUE(app.build(config));
  std::thread timeout([app] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    app.exit(3);
  });
  timeout.detach();
  ASSERT_EQ(app.run(), 0) << "the probe page did not report";
  EXPECT_TRUE(setup_ran);

  EXPECT_EQ(report["crlfLoaded"], true);
  EXPECT_EQ(report["echo"], (json{{"ok", {{"text", "grüße \"x\""}, {"n", 2}}}}));
  EXPECT_EQ(report["noArgs"], (json{{"ok", json::object()}}));
  EXPECT_EQ(report["failure"], (json{{"error", "boom"}}));
  EXPECT_EQ(report["forbidden"], (json{{"error", "command close_window not allowed on window main"}}));
  EXPECT_EQ(report["unhandled"], (json{{"error", "command unhandled not found"}}));
  EXPECT_EQ(
      report["slow"],
      (json::array({json{{"ok", {{"id", 1}, {"together", true}}}}, json{{"ok", {{"id", 2}, {"together", true}}}}})));
  // One event while listening, none after unlisten; bad UTF-8 arrives replaced.
  EXPECT_EQ(report["events"], json::array({json{{"event", "ping"}, {"payload", {{"n", 1}, {"text", "\uFFFD"}}}}}));
  EXPECT_EQ(report["inlineRan"], false);
  EXPECT_EQ(report["bridgeWritable"], false);
  EXPECT_EQ(report["stayed"], true);
}

}  // namespace
}  // namespace velorum::launcher::webview
