// The Windows engine under Wine: its window and the window actions of the
// launcher's life cycle, the raise by a second launcher, the tray icon and
// its menu, the file-open dialog and the message box, driven from outside as
// the player and the shell drive them. The web view in the window is a page
// host that records what the engine asks of it.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "launcher/webview/app.h"
#include "launcher/webview/message.h"
#include "launcher/webview/web_view.h"
#include "launcher/webview/win32_parts.h"
#include "platform/single_instance.h"

namespace velorum::launcher::webview {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- The engine's small rules -------------------------------------------------

TEST(Win32Parts, TheDialogFilterListsEachExtension) {
  // The extensions are joined with semicolons in the given order and in their own case, so psu and
  // PSU both stay. An empty list gives an empty text, and UTF-8 input comes out as UTF-16.
  struct Case {
    std::vector<std::string> extensions;
    std::wstring spec;
  } cases[] = {
      {{"iso"}, L"*.iso"}, {{"psu", "PSU", "max"}, L"*.psu;*.PSU;*.max"}, {{"iso", "bin"}, L"*.iso;*.bin"},
      {{}, L""},           {{"\u00e9t\u00e9"}, L"*.\u00e9t\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::dialog_filter_spec({"Files", c.extensions}), c.spec) << c.extensions.size();
  }
}

// The shell's tip field has room for 128 UTF-16 units with the closing null, so 127 remain for the
// text: 127 letters pass whole and 200 are cut to 127.
TEST(Win32Parts, TheTrayTipKeepsWhatTheShellHolds) {
  EXPECT_EQ(win32::tray_tip("Velorum"), L"Velorum");
  EXPECT_EQ(win32::tray_tip(std::string(127, 'a')), std::wstring(127, L'a'));
  EXPECT_EQ(win32::tray_tip(std::string(200, 'a')), std::wstring(127, L'a'));
  // A character outside the basic plane takes two units: it is left out
  // whole rather than cut in half.
  const std::wstring cut = win32::tray_tip(std::string(126, 'a') + "\xf0\x9f\x8e\xae" + "b");
  // 126 letters and the two units of the character would make 128, one too many. The text ends
  // there: the "b" behind it is not moved up into the free place.
  EXPECT_EQ(cut, std::wstring(126, L'a'));
}

// At 96 DPI a logical pixel is one real pixel, so the inner size is 1280 x 720; at 192 DPI it is
// 2560 x 1440. The outer sizes then differ by exactly 1280 and 720, which holds only if the frame
// adds the same amount both times.
TEST(Win32Parts, TheWindowIsSizedForItsInnerSize) {
  const SIZE at96 = win32::outer_window_size(1280, 720, WS_OVERLAPPEDWINDOW, 96);
  const SIZE at192 = win32::outer_window_size(1280, 720, WS_OVERLAPPEDWINDOW, 192);
  EXPECT_GT(at96.cx, 1280);
  EXPECT_GT(at96.cy, 720);
  // Logical pixels: twice the DPI, twice the inner size; the frame is the same.
  EXPECT_EQ(at192.cx - at96.cx, 1280);
  EXPECT_EQ(at192.cy - at96.cy, 720);
}

// ---- A running application ----------------------------------------------------

const PageTable kNoPages{};

// What the engine asked of the web view in its window.
struct PageHost {
  // Guards the fields below: the views write them on the UI thread while the test reads them on
  // its own.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> urls, scripts;
  std::vector<std::pair<int, int>> sizes;
  // Filled by the fixture's factory when the engine asks for a view; it carries the window handle
  // and the callback for messages from the page.
  std::optional<WebViewSite> site;
  // Views alive now, not views ever made: 0 after the exit shows that the engine destroyed its
  // view.
  int views = 0;

  // Looks through the scripts already recorded as well, so one that came before the wait is not
  // missed. There is no time limit: a script that never comes hangs the test.
  void wait_for_script(const std::string& part) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] {
      return std::any_of(scripts.begin(), scripts.end(), [&](auto& s) { return s.find(part) != std::string::npos; });
    });
  }
};

// Takes the place of the real engine's view and only writes down what it is asked to do. It shares
// ownership of the record, so the test can still read the record after the engine has destroyed
// the view.
class HostedView : public WebView {
 public:
  explicit HostedView(std::shared_ptr<PageHost> host) : host_(std::move(host)) {
    std::lock_guard lock(host_->mutex);
    ++host_->views;
  }
  ~HostedView() override {
    std::lock_guard lock(host_->mutex);
    --host_->views;
  }
  void navigate(const std::string& url) override { record(host_->urls, url); }
  void run_script(const std::string& script) override { record(host_->scripts, script); }
  // Does not wake a waiter, since the only wait is for scripts.
  void resize(int width, int height) override {
    std::lock_guard lock(host_->mutex);
    host_->sizes.emplace_back(width, height);
  }

 private:
  void record(std::vector<std::string>& list, const std::string& text) {
    {
      // The lock ends before the notification, so a woken waiter can take the mutex at once.
      std::lock_guard lock(host_->mutex);
      list.push_back(text);
    }
    host_->changed.notify_all();
  }
  std::shared_ptr<PageHost> host_;
};

// The title is what the tests search for among the windows, and the one permission decides which
// page calls pass: ui_ready reaches the handler, while play is refused.
WindowConfig main_window(bool visible = false) {
  return {.label = "main",
          .title = "Velorum",
          .width = 800,
          .height = 600,
          .min_width = 640,
          .min_height = 480,
          .visible = visible,
          .background = {19, 22, 27, 255},
          .permissions = {"ui_ready"}};
}

// Passing the last hit back in makes the search go on behind it, so windows of other processes
// with the same class or title are stepped over. A null class or title matches any.
HWND own_window(const wchar_t* window_class, const wchar_t* title = nullptr) {
  HWND found = nullptr;
  while ((found = FindWindowExW(nullptr, found, window_class, title))) {
    DWORD process = 0;
    GetWindowThreadProcessId(found, &process);
    if (process == GetCurrentProcessId()) return found;
  }
  return nullptr;
}

// Waits (as long as the test may run) for a shown window of this process.
HWND wait_for_own_window(const wchar_t* window_class, const wchar_t* title = nullptr) {
  for (;;) {
    // Only the first match of this process is looked at in each round; while that one is hidden,
    // the loop goes on.
    if (HWND found = own_window(window_class, title); found && IsWindowVisible(found)) return found;
    Sleep(20);
  }
}

// The application on a thread of its own, which is its UI thread: built and
// run there; the test drives it from outside, as the shell and the launcher's
// other threads do.
class RunningApp {
 public:
  // `prepare` runs before the build, `setup` as the set-up hook, `after_run`
  // on the UI thread once the loop has ended.
  RunningApp(std::shared_ptr<PageHost> host, WindowConfig window, std::function<void(App&)> setup = {},
             const std::function<void(App&)>& prepare = {}, std::function<void()> after_run = {})
      : host_(std::move(host)) {
    // Runs on the test's thread before the UI thread exists, so handlers set here are in place for
    // the first message.
    if (prepare) prepare(app);
    // Shared between the set-up hook and the thread below. Just one of them fulfils it: the hook
    // with an empty text, or a failed build with its error.
    auto ready = std::make_shared<std::promise<std::string>>();
    auto started = ready->get_future();
    app.set_setup_hook([ready, setup = std::move(setup)](App& a) -> std::expected<void, std::string> {
      if (setup) setup(a);
      ready->set_value({});
      return {};
    });
    // Build and run share one thread because Windows delivers a window's messages only to the
    // thread that made the window.
    thread_ = std::thread([this, ready, window = std::move(window), after_run = std::move(after_run)] {
      AppConfig config{.product_name = "Velorum",
                       .version = "1.2.5",
                       .identifier = "test.velorum",
                       .windows = {window},
                       .pages = &kNoPages};
      if (auto built = app.build(std::move(config)); !built) {
        ready->set_value(built.error());
        return;
      }
      code_ = app.run();
      // Still on the UI thread, before its end makes the system destroy the windows it owns.
      if (after_run) after_run();
    });
    // Blocks until the set-up hook is through or the build has failed. The result also orders the
    // two threads, so the site can be read below without the lock.
    const std::string failed = started.get();
    EXPECT_EQ(failed, "");
    if (host_->site) hwnd = static_cast<HWND>(host_->site->window);
  }
  ~RunningApp() { stop(); }

  // Everything asked of the application before has run on its UI thread.
  void sync() {
    // The event reaches the view as a script, and its arrival shows that the UI thread has come
    // this far. The number keeps an older marker from ending the wait, and the quotes keep
    // "sync-1" from matching "sync-10".
    const std::string marker = "sync-" + std::to_string(next_sync_++);
    app.emit(marker, nullptr);
    host_->wait_for_script("\"" + marker + "\"");
  }

  // May be called again: after the first join it only returns the stored code, which is what
  // happens when the destructor follows a test's own call. An exit asked for earlier wins over the
  // 0 asked for here.
  int stop() {
    if (thread_.joinable()) {
      app.exit(0);
      thread_.join();
    }
    return code_;
  }

  App app;
  HWND hwnd = nullptr;

 private:
  std::shared_ptr<PageHost> host_;
  std::thread thread_;
  // Stays -1 when the build failed and the loop never ran. Written on the UI thread and read after
  // the join.
  int code_ = -1;
  int next_sync_ = 0;
};

// Puts the recording page host in place of the real web view for each test. The choice holds for
// the whole process, so TearDown() puts the built-in one back.
class Win32App : public ::testing::Test {
 protected:
  void SetUp() override {
    use_web_view(
        {.make = [host = host](const WebViewSite& site) -> std::expected<std::unique_ptr<WebView>, std::string> {
           {
             // The lock has to end before the view is made: the constructor of HostedView takes
             // the same mutex, which is not recursive, and would wait for itself.
             std::lock_guard lock(host->mutex);
             host->site = site;
           }
           return std::make_unique<HostedView>(host);
         },
         .runtime_version = [] { return std::optional<std::string>("test page host"); }});
  }
  void TearDown() override { use_web_view(built_in_web_view()); }

  std::shared_ptr<PageHost> host = std::make_shared<PageHost>();
};

// Runs outside the fixture, so the engine uses what the program was built with. The missing web
// view is reported by the build, before a window is made, and a run after the failed build returns
// 101 at once.
TEST(Win32Build, AProgramWithoutAWebViewSaysSoAndMakesNoWindow) {
  use_web_view(built_in_web_view());
  App app;
  AppConfig config{.product_name = "Velorum", .windows = {main_window(true)}, .pages = &kNoPages};
  auto built = app.build(std::move(config));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "this build has no web view: it was made without the WebView2 engine");
  EXPECT_EQ(app.run(), 101);
  EXPECT_EQ(own_window(win32::kWindowClass), nullptr);
  EXPECT_EQ(own_window(win32::kHostClass), nullptr);
  EXPECT_EQ(App::connect_sources(), "'none'");
}

TEST_F(Win32App, TheWindowIsMadeHiddenWithItsPageAndGoesAtTheExit) {
  RunningApp running(host, main_window());
  HWND hwnd = running.hwnd;
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(own_window(win32::kWindowClass, L"Velorum"), hwnd);
  EXPECT_TRUE(running.app.has_window("main"));
  EXPECT_FALSE(running.app.has_window("other"));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(App::runtime_version(), "test page host");
  {
    // This block must end before stop(): the view's destructor takes the mutex on the UI thread,
    // and holding it here would keep the join below waiting forever.
    std::lock_guard lock(host->mutex);
    EXPECT_EQ(host->urls, std::vector<std::string>{"velorum://localhost/index.html"});
    EXPECT_EQ(host->site->config->label, "main");
    EXPECT_EQ(host->site->pages, &kNoPages);
    RECT inner;
    GetClientRect(hwnd, &inner);
    ASSERT_FALSE(host->sizes.empty());
    // The view was last told the size of the window's inner area, so it fills the window.
    EXPECT_EQ(host->sizes.back(), std::make_pair(int(inner.right), int(inner.bottom)));
    // 800 x 600 logical pixels at the display's scale.
    HDC screen = GetDC(nullptr);
    // At 96 DPI the inner width is 800 pixels; at 144 DPI it is 800 * 144 / 96 = 1200.
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(inner.right, MulDiv(800, dpi, 96));
    EXPECT_EQ(inner.bottom, MulDiv(600, dpi, 96));
  }
  // After the join the window, the helper window and the view must all be gone, not merely hidden.
  EXPECT_EQ(running.stop(), 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(running.app.has_window("main"));
  EXPECT_EQ(own_window(win32::kHostClass), nullptr);
  std::lock_guard lock(host->mutex);
  EXPECT_EQ(host->views, 0);
}

// Exits asked for together (a quit from the tray and the window closing
// behind it) end the loop with the first one's code; stop() asks for 0 last.
TEST_F(Win32App, TheExitCodeIsTheFirstOneAskedFor) {
  RunningApp running(host, main_window());
  // One thread asks for both, which fixes their order, and the join puts both before the 0 from
  // stop().
  std::thread([app = running.app] {
    app.exit(3);
    app.exit(4);
  }).join();
  EXPECT_EQ(running.stop(), 3);
}

// Both applications run on this one thread and so share its message queue. An exit that reaches
// the first one after its loop must not leave a quit message behind, or the second loop would end
// before its own code 7 is asked for.
TEST_F(Win32App, AnExitAfterTheLoopLeavesTheThreadsNextLoopAlone) {
  App first;
  first.set_setup_hook([](App& a) -> std::expected<void, std::string> {
    a.exit(5);
    return {};
  });
  ASSERT_TRUE(first.build({.windows = {main_window()}, .pages = &kNoPages}));
  EXPECT_EQ(first.run(), 5);
  first.exit(1);

  App second;
  std::promise<void> ready;
  second.set_setup_hook([&](App&) -> std::expected<void, std::string> {
    ready.set_value();
    return {};
  });
  std::thread ender([&] {
    // Waits for the set-up hook, so that the exit is asked for while the second application runs.
    ready.get_future().wait();
    second.exit(7);
  });
  ASSERT_TRUE(second.build({.windows = {main_window()}, .pages = &kNoPages}));
  EXPECT_EQ(second.run(), 7);
  // The thread uses the promise and the application by reference and has to end before they do.
  ender.join();
}

TEST_F(Win32App, AWebViewThatCannotBeMadeEndsTheLoopWith101) {
  // Replaces the fixture's factory for this test. The build still succeeds; the failure shows in
  // run(), which returns 101 without calling the set-up hook and leaves no window.
  use_web_view({.make = [](const WebViewSite&) -> std::expected<std::unique_ptr<WebView>, std::string> {
    return std::unexpected("no runtime");
  }});
  bool set_up = false;
  App app;
  app.set_setup_hook([&](App&) -> std::expected<void, std::string> {
    set_up = true;
    return {};
  });
  ASSERT_TRUE(app.build({.windows = {main_window(true)}, .pages = &kNoPages}));
  EXPECT_EQ(app.run(), 101);
  EXPECT_FALSE(set_up);
  EXPECT_FALSE(app.has_window("main"));
  EXPECT_EQ(own_window(win32::kWindowClass), nullptr);
}

TEST_F(Win32App, NoDialogOpensOnceTheLoopHasEnded) {
  RunningApp running(host, main_window());
  EXPECT_EQ(running.stop(), 0);
  // Asked from another thread, as the launcher's commands do; with no loop left to show a dialog,
  // the call must come back with no file instead of waiting for an answer.
  auto chosen = std::async(std::launch::async, [app = running.app] { return app.pick_file("Late", {"Any", {}}); });
  EXPECT_EQ(chosen.get(), std::nullopt);
  EXPECT_EQ(own_window(nullptr, L"Late"), nullptr);
}

TEST_F(Win32App, AFailedSetupEndsTheLoopWith101) {
  App app;
  app.set_setup_hook([](App&) -> std::expected<void, std::string> { return std::unexpected("no tray"); });
  AppConfig config{.windows = {main_window()}, .pages = &kNoPages};
  ASSERT_TRUE(app.build(std::move(config)));
  EXPECT_EQ(app.run(), 101);
}

// The two are independent in Windows: a minimised window still counts as visible, and a hidden one
// can be minimised as well. The comparison serves the wait below.
struct WindowState {
  bool visible, minimised;
  bool operator==(const WindowState&) const = default;
};

// Lets a failed comparison print the state in words.
std::ostream& operator<<(std::ostream& out, const WindowState& s) {
  return out << (s.visible ? "shown" : "hidden") << (s.minimised ? " minimised" : "");
}

// Wine carries some window changes to the X server and back before they
// show: the state is read once it is the one wanted or the wait is over.
WindowState settled_state(HWND hwnd, const WindowState& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const WindowState state{IsWindowVisible(hwnd) != 0, IsIconic(hwnd) != 0};
    // When the time is up the last state seen is returned, so the caller's comparison fails and
    // shows it.
    if (state == wanted || std::chrono::steady_clock::now() > deadline) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(Win32App, WindowActionsShowHideAndBringBack) {
  RunningApp running(host, main_window());
  HWND hwnd = running.hwnd;
  ASSERT_NE(hwnd, nullptr);
  // The pairs to compare are the ones that start hidden and minimised: Unminimize alone must not
  // show the window, Show alone leaves it minimised, and only both together bring it back
  // restored.
  struct Case {
    const char* name;
    std::vector<int> before;  // what the player did to the window first
    std::vector<WindowAction> actions;
    WindowState after;
  } cases[] = {
      {"show a hidden window", {SW_HIDE}, {WindowAction::Show}, {true, false}},
      {"hide a shown window", {SW_SHOW}, {WindowAction::Hide}, {false, false}},
      {"unminimise a minimised window", {SW_MINIMIZE}, {WindowAction::Unminimize}, {true, false}},
      {"raise a minimised window", {SW_MINIMIZE}, {WindowAction::RaiseIfVisible}, {true, false}},
      {"raise leaves a hidden window hidden", {SW_HIDE}, {WindowAction::RaiseIfVisible}, {false, false}},
      {"focus shows a hidden window", {SW_HIDE}, {WindowAction::Focus}, {true, false}},
      {"focus brings back a minimised window", {SW_MINIMIZE}, {WindowAction::Focus}, {true, false}},
      {"a hidden minimised window stays hidden when unminimised",
       {SW_MINIMIZE, SW_HIDE},
       {WindowAction::Unminimize},
       {false, true}},
      {"and comes back restored at the next show",
       {SW_MINIMIZE, SW_HIDE},
       {WindowAction::Unminimize, WindowAction::Show},
       {true, false}},
      {"a show alone keeps it minimised", {SW_MINIMIZE, SW_HIDE}, {WindowAction::Show}, {true, true}},
      {"the game ends: unminimise, show, focus",
       {SW_MINIMIZE, SW_HIDE},
       {WindowAction::Unminimize, WindowAction::Show, WindowAction::Focus},
       {true, false}},
  };
  for (const auto& c : cases) {
    // Clears what the last case left: first out of the minimised state, then hidden.
    ShowWindowAsync(hwnd, SW_RESTORE);
    ShowWindowAsync(hwnd, SW_HIDE);
    for (int step : c.before) ShowWindowAsync(hwnd, step);
    // The actions start from the state the player left, not from one on its way.
    const WindowState before{c.before.back() != SW_HIDE, std::ranges::count(c.before, SW_MINIMIZE) > 0};
    // The last step decides whether the window is visible, and one minimise among the steps makes
    // it minimised: minimise then hide gives hidden and minimised. Without this check a case could
    // pass from the wrong start.
    ASSERT_EQ(settled_state(hwnd, before), before) << c.name;
    for (WindowAction action : c.actions) running.app.window_action("main", action);
    running.sync();
    EXPECT_EQ(settled_state(hwnd, c.after), c.after) << c.name;
  }
  // An action on a window that does not exist does nothing.
  running.app.window_action("other", WindowAction::Show);
  // Comes back only if the loop is still running after the unknown window's action.
  running.sync();
}

TEST_F(Win32App, TheCloseButtonAsksTheHandler) {
  struct Asked {
    std::mutex mutex;
    std::vector<std::string> asked;
    std::atomic<bool> stop_close{true};
  };
  // Shared with the handler, which runs on the UI thread and lives as long as the application
  // does.
  auto asked = std::make_shared<Asked>();
  RunningApp running(host, main_window(true), {}, [asked](App& app) {
    app.set_window_event_handler([asked](App& a, std::string_view label, WindowEvent event) {
      {
        std::lock_guard lock(asked->mutex);
        asked->asked.push_back(std::string(label) + (event == WindowEvent::CloseRequested ? " close" : " other"));
      }
      // The handler may act on the window it is asked about.
      a.window_action(label, WindowAction::Hide);
      return asked->stop_close.load();
    });
  });
  HWND hwnd = running.hwnd;
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(IsWindowVisible(hwnd));

  // Posted, as the close button's message is, so that the handler runs inside the application's
  // own loop. The handler returns true here, which keeps the window; it is hidden only because the
  // handler asked for that.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  running.sync();
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_TRUE(running.app.has_window("main"));

  // A close the handler lets through ends the window, not the application.
  asked->stop_close = false;
  // Watched by polling instead of sync(): the view goes with its window, so no marker script could
  // be recorded and the wait would not end.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  while (IsWindow(hwnd)) Sleep(20);
  EXPECT_FALSE(running.app.has_window("main"));
  // The loop outlived its only window and still ends with the code asked for.
  EXPECT_EQ(running.stop(), 0);
  std::lock_guard lock(asked->mutex);
  EXPECT_EQ(asked->asked, (std::vector<std::string>{"main close", "main close"}));
  std::lock_guard host_lock(host->mutex);
  EXPECT_EQ(host->views, 0);
}

TEST_F(Win32App, CallsFromThePageReachTheHandlerAndAreAnsweredOnTheUiThread) {
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::vector<std::tuple<std::string, bool, std::string>> answers;
    std::thread::id ui, answered_on;
  };
  // Shared because the handler and the answer callbacks use it on other threads.
  auto seen = std::make_shared<Seen>();
  RunningApp running(host, main_window(), [seen, host = host](App& app) {
    // The set-up hook runs on the UI thread, so this is the id that the answers are compared with.
    seen->ui = std::this_thread::get_id();
    app.set_invoke_handler([seen](Invocation& call) {
      {
        std::lock_guard lock(seen->mutex);
        seen->calls.push_back(call.command + " " + call.window + " " + call.args.dump());
      }
      // Answered from another thread, as a long command is.
      std::thread([responder = call.responder] { responder.ok(R"({"ready":true})"); }).detach();
      return true;
    });
    // The first call is permitted by main_window(); the second is not, and must be refused without
    // reaching the handler.
    for (const std::string_view text : {R"({"cmd":"ui_ready","args":{"n":1}})", R"({"cmd":"play"})"}) {
      // Hands the text over as an engine does with a page's message; the callback gets the answer
      // as a flag for success and a JSON text.
      host->site->message(text, [seen, text = std::string(text)](bool ok, const std::string& json) {
        std::lock_guard lock(seen->mutex);
        seen->answers.emplace_back(text, ok, json);
        seen->answered_on = std::this_thread::get_id();
        seen->changed.notify_all();
      });
    }
  });
  {
    std::unique_lock lock(seen->mutex);
    // The refusal may arrive before the answer from the other thread, so the test waits for the
    // number of answers and tells them apart by their text.
    seen->changed.wait(lock, [&] { return seen->answers.size() == 2; });
    EXPECT_EQ(seen->calls, std::vector<std::string>{R"(ui_ready main {"n":1})"});
    // The answer was given on a detached thread, so the engine has to carry it back to the UI
    // thread before it calls the page.
    EXPECT_EQ(seen->answered_on, seen->ui);
    for (const auto& [text, ok, answer] : seen->answers) {
      if (text.find("play") != std::string::npos) {
        EXPECT_FALSE(ok);
        // An error is a JSON string, so it is parsed before the comparison.
        EXPECT_EQ(json::parse(answer), "command play not allowed on window main");
      } else {
        EXPECT_TRUE(ok);
        EXPECT_EQ(json::parse(answer), json::parse(R"({"ready":true})"));
      }
    }
  }

  // Events from any thread reach the page as the bridge's dispatch.
  std::thread([app = running.app] { app.emit("game-state", {{"running", false}}); }).join();
  // Makes sure that the event asked for before it has been turned into a script.
  running.sync();
  std::lock_guard lock(host->mutex);
  EXPECT_NE(
      std::find(host->scripts.begin(), host->scripts.end(), event_dispatch_script("game-state", {{"running", false}})),
      host->scripts.end());
}

// ---- The raise by a second launcher ---------------------------------------------

fs::path program_folder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // Takes the length from the call instead of looking for the closing null.
  return fs::path(std::wstring(path, n)).parent_path();
}

// Starts a second launcher as far as its single-instance step; its exit code.
DWORD second_start() {
  // The quotes keep a folder with spaces in one piece. The text must be a buffer of its own, since
  // CreateProcessW may write into it.
  std::wstring command = L"\"" + (program_folder() / "win32_second_start.exe").wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "the second launcher did not start: " << GetLastError();
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  // Stays 2 if the exit code cannot be read, which differs from the 0 the test expects.
  DWORD code = 2;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

TEST_F(Win32App, ASecondLauncherBringsTheVisibleWindowBackAndLeaves) {
  // This process is the first launcher.
  ASSERT_TRUE(platform::try_single_instance_lock());
  RunningApp running(host, main_window(true));
  HWND hwnd = running.hwnd;
  ASSERT_NE(hwnd, nullptr);

  ShowWindowAsync(hwnd, SW_MINIMIZE);
  // ShowWindowAsync() does not wait, so the state is read only after the UI thread has caught up.
  running.sync();
  ASSERT_TRUE(IsIconic(hwnd));
  EXPECT_EQ(second_start(), 0u);
  // The second process has ended, but the raise it asked for may still be waiting in this one's
  // queue.
  running.sync();
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_EQ(GetForegroundWindow(), hwnd);

  // Hidden while a game runs: the window stays hidden.
  running.app.window_action("main", WindowAction::Hide);
  running.sync();
  EXPECT_EQ(second_start(), 0u);
  running.sync();
  EXPECT_FALSE(IsWindowVisible(hwnd));
}

// ---- The tray -----------------------------------------------------------------

struct TrayRecord {
  std::mutex mutex;
  std::vector<std::string> chosen;
  int activated = 0;
};

// The order of the items matters to the tests: it gives their place in the menu and their command
// number, with "show" first and "quit" second. The handlers run on the UI thread and write under
// the record's lock.
TrayConfig launcher_tray(const std::shared_ptr<TrayRecord>& record) {
  return {.id = "velorum-tray",
          .tooltip = "Velorum",
          .items = {{"show", "Show launcher"}, {"quit", "Quit"}},
          .on_menu =
              [record](App&, std::string_view item) {
                std::lock_guard lock(record->mutex);
                record->chosen.emplace_back(item);
              },
          .on_activate =
              [record](App&) {
                std::lock_guard lock(record->mutex);
                ++record->activated;
              }};
}

// The icon is in the notification area exactly while the shell can change it.
bool icon_shown(HWND owner) {
  // NIM_MODIFY fails for an icon that is not there, which makes it a test for presence. It sets
  // the tip the icon already has, so asking changes nothing the player sees.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = win32::kTrayIconId;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"Velorum");
  return Shell_NotifyIconW(NIM_MODIFY, &data) != 0;
}

class Win32Tray : public Win32App {
 protected:
  void start() {
    // The tray is added in the set-up hook, so its result is known when the constructor returns.
    // The last function looks for the icon once the loop has ended but while the owner window's
    // thread still lives: an icon gone by then was removed by the engine and not by the system.
    running.emplace(
        host, main_window(), [this](App& app) { added = app.add_tray(launcher_tray(record)); }, nullptr,
        [this] { shown_after_run = icon_shown(owner); });
    owner = own_window(win32::kHostClass);
  }

  // Opens the menu as a right click does, and waits for it to show.
  HWND open_menu() {
    // Posted, not sent, so that the test can go on and work the open menu. #32768 is the class
    // Windows gives to menu windows.
    PostMessageW(owner, win32::kTrayMessage, MAKEWPARAM(100, 100), MAKELPARAM(WM_CONTEXTMENU, win32::kTrayIconId));
    return wait_for_own_window(L"#32768");
  }

  void press(HWND menu, std::initializer_list<WPARAM> keys) {
    for (WPARAM key : keys) {
      // Posted messages keep their order, so the menu sees the keys in the order of the list.
      PostMessageW(menu, WM_KEYDOWN, key, 0);
      PostMessageW(menu, WM_KEYUP, key, 0);
    }
  }

  void wait_menu_closed(HWND menu) {
    while (IsWindowVisible(menu)) Sleep(20);
  }

  std::shared_ptr<TrayRecord> record = std::make_shared<TrayRecord>();
  std::optional<RunningApp> running;
  // Starts as an error, so a set-up hook that never ran fails the test's first check.
  std::expected<void, std::string> added = std::unexpected("not added");
  // Before the thread ends and the system takes its windows, and the shell
  // with them the icons they own.
  std::atomic<HWND> owner = nullptr;
  // Empty until the loop has ended; comparing it with false therefore also proves that the check
  // ran.
  std::optional<bool> shown_after_run;
};

TEST_F(Win32Tray, TheIconIsAddedAndLeavesAtTheExit) {
  start();
  ASSERT_TRUE(added) << added.error();
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(icon_shown(owner));

  // Explorer started again, with an empty notification area.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = win32::kTrayIconId;
  // Takes the icon away behind the engine's back, which leaves the engine believing that it is
  // still shown.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(icon_shown(owner));
  // Explorer announces a new taskbar with this registered message. It is sent, so the engine has
  // handled it, and added the icon again, by the time the call returns.
  SendMessageW(owner, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(icon_shown(owner));

  EXPECT_EQ(running->stop(), 0);
  EXPECT_EQ(shown_after_run, false);
}

TEST_F(Win32Tray, TheMenuHoldsItsItemsAndTheQuitItemFollowsTheGame) {
  start();
  ASSERT_TRUE(added) << added.error();
  HWND menu_window = open_menu();
  // Asks the menu's window for the handle of the menu it shows; the handle is used again after the
  // menu has closed.
  auto* menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  const std::wstring texts[] = {L"Show launcher", L"Quit"};
  for (int i = 0; i < 2; ++i) {
    wchar_t text[64];
    GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
    EXPECT_EQ(text, texts[i]);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID;
    ASSERT_TRUE(GetMenuItemInfoW(menu, i, TRUE, &info));
    EXPECT_EQ(info.fType, UINT(MFT_STRING)) << i;  // no separator, no accelerator column
    EXPECT_EQ(info.fState & MFS_DISABLED, 0u) << i;
  }
  press(menu_window, {VK_ESCAPE});
  wait_menu_closed(menu_window);

  // The commands are numbered in the order of the items, so "quit", the second, has the first
  // number plus 1.
  const UINT quit = win32::kFirstMenuCommand + 1;
  // Reads the menu while it is closed, so a change must reach the menu that the engine keeps and
  // not wait for the next opening.
  const auto quit_grayed = [&] { return (GetMenuState(menu, quit, MF_BYCOMMAND) & MF_GRAYED) != 0; };
  running->app.set_tray_item_enabled("quit", false);
  running->sync();
  EXPECT_TRUE(quit_grayed());
  // An id that no item has must change nothing: Quit stays greyed although the call asks for
  // enabled.
  running->app.set_tray_item_enabled("nothing", true);
  running->sync();
  EXPECT_TRUE(quit_grayed());
  EXPECT_EQ(GetMenuState(menu, win32::kFirstMenuCommand, MF_BYCOMMAND) & MF_GRAYED, 0u);
  std::thread([app = running->app] { app.set_tray_item_enabled("quit", true); }).join();
  running->sync();
  EXPECT_FALSE(quit_grayed());
}

TEST_F(Win32Tray, ChoosingAnItemHandsItsIdToTheHandler) {
  start();
  ASSERT_TRUE(added) << added.error();
  HWND menu = open_menu();
  // The menu opens with nothing selected, so one Down reaches the first item and two reach the
  // second.
  press(menu, {VK_DOWN, VK_RETURN});
  wait_menu_closed(menu);
  // The menu can vanish before its handler has run; the marker comes after it.
  running->sync();
  menu = open_menu();
  press(menu, {VK_DOWN, VK_DOWN, VK_RETURN});
  wait_menu_closed(menu);
  running->sync();
  {
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->chosen, (std::vector<std::string>{"show", "quit"}));
  }

  // A greyed Quit cannot be chosen.
  running->app.set_tray_item_enabled("quit", false);
  menu = open_menu();
  // The Escape closes the menu if Return on the greyed item has left it open, so the wait below
  // can end.
  press(menu, {VK_DOWN, VK_DOWN, VK_RETURN, VK_ESCAPE});
  wait_menu_closed(menu);
  running->sync();
  std::lock_guard lock(record->mutex);
  EXPECT_EQ(record->chosen, (std::vector<std::string>{"show", "quit"}));
}

TEST_F(Win32Tray, OnlyALeftClickReleasedOnTheIconActivates) {
  start();
  ASSERT_TRUE(added) << added.error();
  struct Case {
    UINT event;
    int activations;
  } cases[] = {
      {WM_LBUTTONDOWN, 0}, {WM_LBUTTONUP, 1}, {WM_LBUTTONDBLCLK, 0}, {WM_RBUTTONDOWN, 0}, {WM_RBUTTONUP, 0},
      {WM_MBUTTONUP, 0},   {WM_MOUSEMOVE, 0}, {NIN_SELECT, 0},       {NIN_KEYSELECT, 0},  {NIN_POPUPOPEN, 0},
  };
  for (const auto& c : cases) {
    {
      // The lock must not be held while the message is sent: the handler takes it on the UI
      // thread, and the two threads would wait for each other.
      std::lock_guard lock(record->mutex);
      record->activated = 0;
    }
    // Sent, so the engine has finished with the event before the count is read.
    SendMessageW(owner, win32::kTrayMessage, 0, MAKELPARAM(c.event, win32::kTrayIconId));
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->activated, c.activations) << std::hex << c.event;
    EXPECT_TRUE(record->chosen.empty());
  }
  // The right button's own messages open no menu; open_menu() uses WM_CONTEXTMENU for that.
  EXPECT_EQ(own_window(L"#32768"), nullptr);
}

// ---- The file dialog and the message box ---------------------------------------

struct TempFolder {
  TempFolder() {
    // The process id keeps two runs at the same time out of each other's folder.
    path = fs::temp_directory_path() / ("velorum-win32-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(path);
  }
  ~TempFolder() {
    // This form of remove_all reports errors here instead of throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

HWND first_child(HWND parent, const wchar_t* window_class) {
  struct Search {
    const wchar_t* window_class;
    HWND found = nullptr;
  } search{window_class};
  // The callback is a plain function pointer and cannot capture, so the search travels through the
  // LPARAM. Returning FALSE ends the enumeration at the first match, which may lie at any depth
  // below the parent.
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t name[64];
        GetClassNameW(child, name, 64);
        // Hidden controls are passed over, as the test wants the ones the player can use.
        if (_wcsicmp(name, s->window_class) != 0 || !IsWindowVisible(child)) return TRUE;
        s->found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST_F(Win32App, TheOpenDialogAnswersWithTheChosenFileOrNone) {
  TempFolder folder;
  const fs::path disc = folder.path / "disc image.iso";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // dialog opens.
  std::ofstream(disc) << "iso";
  RunningApp running(host, main_window(true));
  const FileFilter filter{"Disc image", {"iso"}};

  // pick_file() returns only when the dialog is answered, so it runs on another thread while the
  // test plays the player.
  auto pick = [&] {
    return std::async(std::launch::async,
                      [app = running.app, filter] { return app.pick_file("Choose the test disc", filter); });
  };
  auto chosen = pick();
  HWND dialog = wait_for_own_window(nullptr, L"Choose the test disc");
  // The one file type, by its name.
  HWND types = first_child(dialog, L"ComboBox");
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(SendMessageW(types, CB_GETCOUNT, 0, 0), 1);
  wchar_t type[64] = {};
  SendMessageW(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(type));
  EXPECT_STREQ(type, L"Disc image");
  HWND name = first_child(dialog, L"Edit");
  ASSERT_NE(name, nullptr);
  // Sent, so the name is in the field before OK is pressed; the button press after it is posted.
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(disc.wstring().c_str()));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  const auto path = chosen.get();
  ASSERT_TRUE(path);
  // Compares the files and not the spelling, since the dialog may write the same path in another
  // way.
  EXPECT_TRUE(fs::equivalent(*path, disc)) << path->string();

  auto cancelled = pick();
  dialog = wait_for_own_window(nullptr, L"Choose the test disc");
  // Cancel gives no file at all, not an empty path.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_EQ(cancelled.get(), std::nullopt);
}

TEST(Win32MessageBox, TheAnswerIsTheButtonPressed) {
  // The answers count the buttons: 0 for Yes, 1 for No, 2 for Cancel. Closing the box by its frame
  // counts as Cancel.
  struct Case {
    UINT message;
    WPARAM button;
    int answer;
  } cases[] = {
      {WM_COMMAND, IDYES, 0},
      {WM_COMMAND, IDNO, 1},
      {WM_COMMAND, IDCANCEL, 2},
      {WM_CLOSE, 0, 2},
  };
  for (const auto& c : cases) {
    // The box blocks its caller until it is answered, so it is opened on another thread.
    auto answer = std::async(std::launch::async, [] { return ask_yes_no_cancel("Velorum test", "Open the page?"); });
    HWND box = wait_for_own_window(L"#32770", L"Velorum test");
    // The box appears with no launcher window to belong to, so it must have no owner.
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    PostMessageW(box, c.message, c.button, 0);
    EXPECT_EQ(answer.get(), c.answer) << c.button;
  }
}

}  // namespace
}  // namespace velorum::launcher::webview
