// The headless engine as the launcher's tests use it, and the launcher's life
// cycle (tray, close button, game start and end) driven through it.
#include <gtest/gtest.h>

#include <thread>

#include "launcher/lifecycle.h"
#include "launcher/webview/headless.h"

#include "launcher_test_support.h"

namespace velorum::launcher {
namespace {

using nlohmann::json;
using webview::WindowAction;
namespace headless = webview::headless;

// The configs keep only a pointer to this table, so it lives at namespace scope and outlasts every
// config that one_window returns.
const webview::PageTable kNoPage{};

webview::AppConfig one_window(bool visible) {
  // Without this, build fails with an error, as AProgramLinkedWithItCannotBuildItsWindow expects.
  // The permission lasts for the rest of the process, not just for this config.
  headless::allow_windowless_build();
  webview::AppConfig config;
  config.windows.push_back({.label = "main", .title = "Velorum", .visible = visible});
  config.pages = &kNoPage;
  return config;
}

// Runs the loop on this thread while `from_outside` works on another one; the
// loop ends with 99 when that did not end it (a failed assertion there).
template <class Fn>
int run_with(const App& app, Fn from_outside) {
  // Declared outside the hook so that it survives the hook's return and can be joined once the
  // loop has ended.
  std::thread outside;
  app.set_setup_hook([&](App& a) -> std::expected<void, std::string> {
    // The tray comes first, so the other thread never starts without one. On failure the error
    // goes back to run and `outside` stays empty, hence the joinable check below.
    if (auto tray = build_tray(a); !tray) return tray;
    // The thread gets its own copy of the App, const because the lambda is not mutable. Calls on
    // the copy still reach the running loop: exit on it ends app.run().
    outside = std::thread([a, from_outside] {
      from_outside(a);
      // A failed ASSERT returns only from from_outside, so this line is still reached and the loop
      // cannot hang. After a normal end the earlier code stands: exit(7) followed by this exit(99)
      // gives 7.
      a.exit(99);
    });
    return {};
  });
  const int code = app.run();
  // Destroying a joinable std::thread terminates the process. Joining also means that callers read
  // their results after the other thread has finished.
  if (outside.joinable()) outside.join();
  return code;
}

TEST(HeadlessApp, TheLoopRunsOnTheCallersThreadAndEndsWithTheExitCode) {
  App app;
  ASSERT_TRUE(app.build(one_window(false)));
  const auto loop_thread = std::this_thread::get_id();
  std::thread::id handler_thread;
  app.set_window_event_handler([&](App&, std::string_view, webview::WindowEvent) {
    handler_thread = std::this_thread::get_id();
    return true;
  });
  const int code = run_with(app, [](const App& a) {
    // The window was configured hidden, so finding it visible after the run shows that this
    // request was carried out.
    a.window_action("main", WindowAction::Show);
    a.emit("some-event", json{{"n", 1}});
    EXPECT_TRUE(headless::request_close(a, "main"));
    // Comes last because the expectations below need the three requests above to have been handled
    // before the loop ends.
    a.exit(7);
  });
  EXPECT_EQ(code, 7);
  // A default thread id equals no running thread's id, so this also fails if the handler was never
  // called.
  EXPECT_EQ(handler_thread, loop_thread);
  EXPECT_TRUE(app.has_window("main"));
  EXPECT_FALSE(app.has_window("other"));
  EXPECT_TRUE(headless::window_visible(app, "main"));
  const auto events = headless::take_events(app);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "some-event");
  EXPECT_EQ(events[0].payload, (json{{"n", 1}}));
  EXPECT_TRUE(headless::take_events(app).empty());
}

TEST(HeadlessApp, AFailedSetUpEndsTheLoopWith101AndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(const App&)> prepare;
    std::string_view said;
  };
  const Case cases[] = {
      {"the hook's own failure", [](const App&) {}, "Failed to setup app: no tray here\n"},
      {"the tray's failure", [](const App& app) { headless::fail_tray(app, "the tray host is gone"); },
       "Failed to setup app: the tray host is gone\n"},
  };
  for (const auto& c : cases) {
    App app;
    ASSERT_TRUE(app.build(one_window(false)));
    c.prepare(app);
    // The tray is built before the hook's own failure is returned, so the first case fails with a
    // tray in place and the second without one.
    app.set_setup_hook([&c](App& a) -> std::expected<void, std::string> {
      if (auto tray = build_tray(a); !tray) return tray;
      if (std::string_view(c.what) == "the hook's own failure") return std::unexpected("no tray here");
      return {};
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(app.run(), 101) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.what;
    // A tray that failed leaves no life cycle behind.
    EXPECT_EQ(app.state<LifecycleState>() != nullptr, headless::tray(app).has_value()) << c.what;
  }
}

TEST(HeadlessApp, TheTraysQuitIsOffWhileAGameRunsAndTheCloseButtonAsksFirst) {
  App app;
  ASSERT_TRUE(app.build(one_window(false)));
  app.set_window_event_handler(on_main_window_event);
  const int code = run_with(app, [](const App& a) {
    const auto tray = headless::tray(a);
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->config.id, kTrayId);
    EXPECT_EQ(tray->config.tooltip, "Velorum");
    EXPECT_EQ(tray->enabled, (std::map<std::string, bool, std::less<>>{{"quit", true}, {"show", true}}));

    // From a game's watcher thread: the window and tray work lands on the loop.
    handle_launcher_action(a, {LauncherAction::Kind::GameStarted, {}});
    // The action is handled on the loop, so the test waits for that work before it reads the tray
    // and window state.
    headless::settle(a);
    // Asks for the tray again, since `tray` was read before the game started.
    EXPECT_FALSE(headless::tray(a)->enabled.at("quit"));
    EXPECT_FALSE(headless::window_visible(a, "main"));
    // Quit is disabled; the close button asks the page instead of closing.
    EXPECT_FALSE(headless::click_tray_item(a, "quit"));
    EXPECT_TRUE(headless::request_close(a, "main"));
    headless::settle(a);
    // The event must exist before it is dereferenced, and the time limit keeps a missing one from
    // blocking the test forever.
    const auto asked = headless::next_event(a, std::chrono::seconds(30));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->event, "close-confirm");
    EXPECT_TRUE(headless::window_visible(a, "main"));
    EXPECT_TRUE(headless::click_tray_item(a, "show"));

    handle_launcher_action(a, {LauncherAction::Kind::GameEnded, "the game stopped"});
    headless::settle(a);
    EXPECT_TRUE(headless::tray(a)->enabled.at("quit"));
    // Quit must end the loop itself: the expected code is 0, whereas a click without effect would
    // leave it to run_with's 99.
    EXPECT_TRUE(headless::click_tray_item(a, "quit"));
  });
  EXPECT_EQ(code, 0);
  using W = headless::WindowRecord;
  // The exact order counts. The game's start gives the one Hide; the other eight entries come from
  // the close request, the tray's show item and the game's end. Starting hidden adds no entry.
  EXPECT_EQ(headless::window_actions(app), (std::vector<W>{{"main", WindowAction::Hide},
                                                           {"main", WindowAction::Show},
                                                           {"main", WindowAction::Focus},
                                                           {"main", WindowAction::Unminimize},
                                                           {"main", WindowAction::Show},
                                                           {"main", WindowAction::Focus},
                                                           {"main", WindowAction::Unminimize},
                                                           {"main", WindowAction::Show},
                                                           {"main", WindowAction::Focus}}));
  const auto ended = headless::take_events(app);
  ASSERT_FALSE(ended.empty());
  // Only the last event is checked, because the game's end is the last thing reported before
  // quitting.
  EXPECT_EQ(ended.back().payload, (json{{"running", false}, {"message", "the game stopped"}}));
}

TEST(HeadlessApp, AProgramLinkedWithItCannotBuildItsWindow) {
  // Before any test allowed it, as in a program linked with this engine.
  webview::AppConfig config;
  // Filled in by hand because one_window would allow the build and defeat the test.
  config.pages = &kNoPage;
  if (App().build(config)) GTEST_SKIP() << "an earlier test allowed the build";
  EXPECT_EQ(App().build(config).error(), "this build of Velorum has no web view");
}

TEST(HeadlessApp, FileDialogsAnswerInOrderThenCloseWithoutAChoice) {
  App app;
  // The empty answer stands for a dialog closed without a choice. The third call below finds no
  // answer left and gives the same result.
  headless::answer_file_dialogs(app, {std::filesystem::path("disc.iso"), std::nullopt});
  const webview::FileFilter filter{"Disc image", {"iso"}};
  EXPECT_EQ(app.pick_file("Choose the disc", filter), std::filesystem::path("disc.iso"));
  EXPECT_EQ(app.pick_file("Choose the disc", filter), std::nullopt);
  EXPECT_EQ(app.pick_file("Choose a save", filter), std::nullopt);
  // Requests are recorded whether or not an answer was waiting: two answers, three dialogs.
  const auto asked = headless::file_dialogs(app);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2].title, "Choose a save");
  EXPECT_EQ(asked[2].filter.extensions, std::vector<std::string>{"iso"});
}

}  // namespace
}  // namespace velorum::launcher
