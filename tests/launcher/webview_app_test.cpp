// The framework end to end: a real window and web view under the test
// display, a page that drives the bridge and reports what it saw.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "launcher/webview/app.h"

namespace velorum::launcher {
const webview::PageTable& bridge_page_table();
}

namespace velorum::launcher::webview {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The user's data and cache folders point into a scratch folder from before
// the first toolkit call of the process, so a test can see whether anything
// was written there.
const fs::path& user_folders() {
  static const fs::path root = [] {
    std::random_device random;
    fs::path folder = fs::temp_directory_path() / ("velorum-window-" + std::to_string(random()));
    fs::create_directories(folder / "data");
    fs::create_directories(folder / "cache");
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    return folder;
  }();
  return root;
}
[[maybe_unused]] const fs::path& kUserFolders = user_folders();

// The GL driver's shader cache, which every GL program shares, is not the
// page's to keep or drop.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().filename() == "mesa_shader_cache") {
      it.disable_recursion_pending();
      continue;
    }
    found.push_back(fs::relative(it->path(), folder).string());
  }
  return found;
}

using Handler = std::function<bool(Invocation&)>;

// Runs the page until it calls "report", and gives what it reported. The
// handler answers the page's other commands.
json run_page(const std::string& page, std::set<std::string, std::less<>> permissions, const Handler& handler,
              const std::function<void(App&)>& on_setup = {}) {
  App app;
  const auto& pages = bridge_page_table();
  WindowConfig window{
      .label = "main", .title = "bridge probe", .page = page, .width = 640, .height = 480, .visible = false};
  window.permissions = std::move(permissions);
  window.permissions.insert("report");
  json report;
  app.set_setup_hook([&](App& a) -> std::expected<void, std::string> {
    if (on_setup) on_setup(a);
    return {};
  });
  app.set_invoke_handler([&](Invocation& call) {
    if (call.command != "report") return handler(call);
    report = call.args;
    call.responder.ok("null");
    call.app.exit(0);
    return true;
  });
  AppConfig config{.product_name = "probe",
                   .version = "1",
                   .identifier = "org.velorum.probe",
                   .windows = {window},
                   .pages = &pages,
                   .content_security_policy = content_security_policy(pages, App::connect_sources())};
  EXPECT_TRUE(app.build(config));
  std::thread timeout([app] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    app.exit(3);
  });
  timeout.detach();
  EXPECT_EQ(app.run(), 0) << "the page " << page << " did not report";
  return report;
}

// Exits asked for together end the loop with the first one's code.
TEST(WebviewAppExit, TheLoopEndsWithTheFirstExitAskedFor) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  App app;
  app.set_setup_hook([](App& a) -> std::expected<void, std::string> {
    a.exit(3);
    a.exit(4);
    return {};
  });
  AppConfig config{.product_name = "probe",
                   .version = "1",
                   .identifier = "org.velorum.probe",
                   .pages = &bridge_page_table(),
                   .content_security_policy = content_security_policy(bridge_page_table(), App::connect_sources())};
  ASSERT_TRUE(app.build(config));
  EXPECT_EQ(app.run(), 3);
}

bool echo(Invocation& call) {
  if (call.command != "echo") return false;
  call.responder.ok(call.args.dump());
  return true;
}

class WebviewApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  }
};

TEST_F(WebviewApp, BridgeCarriesCommandsAnswersAndEvents) {
  std::atomic<int> slow_running = 0;
  std::atomic<bool> setup_ran = false;
  const json report = run_page(
      "index.html", {"echo", "fail", "unhandled", "slow", "emit_ping"},
      [&](Invocation& call) {
        if (call.command == "fail") {
          call.responder.error("boom");
        } else if (call.command == "slow") {
          // Both calls must be under way at once for either to finish early.
          auto result = call.app.spawn_blocking([&, call] {
            ++slow_running;
            for (int i = 0; i < 100 && slow_running < 2; ++i)
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
            call.responder.ok(json{{"id", call.args["id"]}, {"together", slow_running.load() == 2}}.dump());
          });
          EXPECT_TRUE(result);
        } else if (call.command == "emit_ping") {
          std::thread([app = call.app] { app.emit("ping", json{{"n", 1}, {"text", "\xff"}}); }).join();
          call.responder.ok("null");
        } else {
          return echo(call);
        }
        return true;
      },
      [&](App& a) { setup_ran = a.has_window("main"); });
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

// A message nested 200,000 deep used to end the launcher with a stack
// overflow; now it, a huge one and one that is no text get an error answer,
// and the next call is served as usual.
TEST_F(WebviewApp, HostileMessagesGetAnErrorAnswerAndTheLauncherGoesOn) {
  std::atomic<int> echoed = 0;
  const json report = run_page("hostile.html", {"echo"}, [&](Invocation& call) {
    ++echoed;
    return echo(call);
  });
  const auto refused = [](std::string_view text) { return json{{"ok", false}, {"error", text}}; };
  EXPECT_EQ(report["deep"], refused("command message refused: nested deeper than 64 levels"));
  EXPECT_EQ(report["deepObjects"], refused("command message refused: nested deeper than 64 levels"));
  EXPECT_EQ(report["huge"], refused("command message refused: 2097185 bytes, at most 1048576 are read"));
  EXPECT_EQ(report["notText"], refused("malformed command message"));
  EXPECT_EQ(report["after"], (json{{"ok", {{"still", "here"}}}}));
  EXPECT_EQ(echoed, 1) << "only the well-formed call reaches the handler";
}

// The page reaches nothing outside its own files: no request (the command
// channel needs none), no script served under another type, and no storage
// that would outlive the run.
TEST_F(WebviewApp, PageReachesNoNetworkAndKeepsNothing) {
  const json report = run_page("reach.html", {}, [](Invocation&) { return false; });
  EXPECT_EQ(report["get"], "refused");
  EXPECT_EQ(report["post"], "refused");
  EXPECT_EQ(report["ownFile"], "refused");
  std::set<std::string> blocked;
  for (const auto& violation : report["violations"]) {
    if (violation["directive"] == "connect-src") blocked.insert(violation["uri"].get<std::string>());
  }
  EXPECT_TRUE(blocked.contains("http://ipc.localhost/probe")) << report.dump();
  EXPECT_EQ(report["sniffed"], false) << "a script served as plain text ran";
  // Storage works for the page's own run, and is gone with it.
  EXPECT_EQ(report["localStorage"], true);
  EXPECT_EQ(report["indexedDB"], "stored");
  EXPECT_EQ(files_below(kUserFolders / "data"), std::vector<std::string>{});
  EXPECT_EQ(files_below(kUserFolders / "cache"), std::vector<std::string>{});
}

}  // namespace
}  // namespace velorum::launcher::webview
