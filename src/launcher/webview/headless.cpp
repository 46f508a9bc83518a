// The framework without a window: nothing is drawn and no display is needed.
// The event loop is a queue of work run on the thread that calls run(); the
// page's events, the window and tray actions and the dialogs are recorded for
// headless.h, and the dialogs answer from what a test set. Builds on every OS.
#include "launcher/webview/headless.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "launcher/webview/engine_core.h"
#include "platform/message_box_native.h"

namespace velorum::launcher::webview {

namespace fs = std::filesystem;

// The engine core's `built` and `main_thread` are read and written under
// `mutex` here, as tests drive this engine from several threads.
struct App::Core : EngineCore {
  // Guards everything below, and `built` and `main_thread`.
  std::mutex mutex;
  // Shared by the loop, which waits for tasks or an exit, and by next_event, which waits for
  // events. That is why notify_all is used: notify_one could wake the wrong waiter and leave the
  // other asleep.
  std::condition_variable changed;
  bool running = false;
  // Hides the bool of the same name in EngineCore. The code is its own flag here, so an exit with
  // code 0 still counts as asked for.
  std::optional<int> exit_asked;
  std::deque<std::function<void()>> tasks;

  std::map<std::string, bool, std::less<>> windows;  // label: shown
  std::deque<headless::SentEvent> events;
  std::vector<headless::WindowRecord> window_actions;
  std::deque<std::optional<fs::path>> dialog_answers;
  std::vector<headless::DialogRecord> dialogs;
  std::optional<headless::TrayRecord> tray;
  std::optional<std::string> tray_failure;
};

namespace {

using CorePtr = std::shared_ptr<App::Core>;

// Runs the function on the loop's thread: at once before build() and on that
// thread, else queued for the loop.
void on_main(const CorePtr& core, std::function<void()> fn) {
  {
    std::lock_guard lock(core->mutex);
    if (core->built && std::this_thread::get_id() != core->main_thread) {
      core->tasks.push_back(std::move(fn));
      core->changed.notify_all();
      return;
    }
  }
  // Called with the mutex released, because the functions passed in lock it themselves and a
  // std::mutex cannot be locked twice by one thread. On the loop's thread this runs ahead of tasks
  // already queued.
  fn();
}

// As on_main, waiting for the function's result.
template <class T>
T on_main_wait(const CorePtr& core, std::function<T()> fn) {
  // Shared because std::function needs a copyable callable and a promise can only be moved. When
  // on_main runs the function at once, the result is ready before get(). From another thread get()
  // blocks until the loop reaches the task, so the loop must still be taking tasks.
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  on_main(core, [fn = std::move(fn), done] { done->set_value(fn()); });
  return result.get();
}

// One switch for the whole process, not for one App. It is atomic because the setter does not take
// the core mutex that build() holds while reading it.
std::atomic<bool> windowless_build_allowed{false};

// Guards the two containers below. They belong to the process and not to a core, since
// ask_yes_no_cancel is given no App.
std::mutex boxes_mutex;
std::deque<int> box_answers;
std::vector<headless::MessageBoxRecord> boxes_asked;

}  // namespace

// ---- App ----------------------------------------------------------------------

App::App() : core_(std::make_shared<Core>()) {}

EngineCore& App::engine() const { return *core_; }

void App::emit(std::string_view event, const nlohmann::json& payload) const {
  // Recorded directly from the calling thread, without a trip through the loop, so events are
  // ordered by who gets the lock first. A loop woken by this finds neither a task nor an exit and
  // waits again.
  std::lock_guard lock(core_->mutex);
  core_->events.push_back({std::string(event), payload});
  core_->changed.notify_all();
}

void App::window_action(std::string_view label, WindowAction action) const {
  // The label is copied into the task because the caller's view may be gone by the time the loop
  // runs it.
  on_main(core_, [core = core_, label = std::string(label), action] {
    std::lock_guard lock(core->mutex);
    core->window_actions.push_back({label, action});
    auto window = core->windows.find(label);
    // Windows enter the map in run(), so an action before that is recorded but changes no
    // visibility.
    if (window == core->windows.end()) return;
    if (action == WindowAction::Show) window->second = true;
    if (action == WindowAction::Hide) window->second = false;
  });
}

bool App::has_window(std::string_view label) const {
  std::lock_guard lock(core_->mutex);
  return core_->windows.contains(label);
}

void App::exit(int code) const {
  std::lock_guard lock(core_->mutex);
  // The first exit asked for is the one the loop ends with.
  if (!core_->built || core_->exit_asked) return;
  core_->exit_asked = code;
  core_->changed.notify_all();
}

std::optional<fs::path> App::pick_file(const std::string& title, const FileFilter& filter) const {
  std::lock_guard lock(core_->mutex);
  core_->dialogs.push_back({title, filter});
  // A queued nullopt is a scripted cancel and uses up its turn: with answers A, nullopt, B the
  // second dialog is cancelled and the third returns B. An empty queue also gives nullopt.
  if (core_->dialog_answers.empty()) return std::nullopt;
  auto answer = std::move(core_->dialog_answers.front());
  core_->dialog_answers.pop_front();
  return answer;
}

void App::set_tray_item_enabled(std::string_view item_id, bool enabled) const {
  on_main(core_, [core = core_, id = std::string(item_id), enabled] {
    std::lock_guard lock(core->mutex);
    if (!core->tray) return;
    if (auto item = core->tray->enabled.find(id); item != core->tray->enabled.end()) item->second = enabled;
  });
}

std::expected<void, std::string> App::add_tray(TrayConfig config) const {
  std::lock_guard lock(core_->mutex);
  if (!core_->built) return std::unexpected("the tray needs the event loop");
  // The exchange clears the failure as it is read, so just one call fails and the next can
  // succeed. A call before build() has returned already and leaves the failure in place.
  if (auto failure = std::exchange(core_->tray_failure, std::nullopt)) return std::unexpected(std::move(*failure));
  // The configuration is moved in first, so the loop below must read the items from the record and
  // not from the emptied parameter.
  headless::TrayRecord tray{std::move(config), {}};
  for (const auto& item : tray.config.items) tray.enabled.emplace(item.id, true);
  core_->tray = std::move(tray);
  return {};
}

std::expected<void, std::string> App::build(AppConfig config) const {
  std::lock_guard lock(core_->mutex);
  if (auto refused = core_->refuse_build(config)) return std::unexpected(std::move(*refused));
  if (!windowless_build_allowed) return std::unexpected("this build of Velorum has no web view");
  core_->config = std::move(config);
  // Until run() takes over, the building thread counts as the loop's thread: its calls to on_main
  // run at once, while those of other threads are queued for run().
  core_->main_thread = std::this_thread::get_id();
  core_->built = true;
  return {};
}

int App::run() const {
  {
    std::lock_guard lock(core_->mutex);
    // 101 is returned when run() cannot start, either before build() or while another run() is
    // active, and again when the setup hook fails.
    if (!core_->built || core_->running) return 101;
    core_->running = true;
    // The loop runs on this thread from here on.
    core_->main_thread = std::this_thread::get_id();
    // The windows exist before the setup hook runs, so the hook can find and show them. With a
    // repeated label, emplace keeps the first window's visibility.
    for (const auto& window : core_->config.windows) core_->windows.emplace(window.label, window.visible);
  }
  // The hook runs without the lock because it may call App operations that take it. Tasks queued
  // by other threads meanwhile wait until it has returned.
  if (core_->setup) {
    App app(core_);
    if (auto done = core_->setup(app); !done) {
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
      std::lock_guard lock(core_->mutex);
      core_->running = false;
      return 101;
    }
  }
  std::unique_lock lock(core_->mutex);
  while (true) {
    core_->changed.wait(lock, [&] { return core_->exit_asked || !core_->tasks.empty(); });
    // An exit goes before queued tasks. If a task calls exit(3) with two more behind it, run()
    // returns 3 and those two are not run.
    if (core_->exit_asked) break;
    auto task = std::move(core_->tasks.front());
    core_->tasks.pop_front();
    // Released while the task runs, so the task can lock the mutex itself and other threads can
    // queue work or ask for an exit. It is held again before the queue is next looked at.
    lock.unlock();
    task();
    lock.lock();
  }
  core_->running = false;
  return *core_->exit_asked;
}

std::optional<std::string> App::runtime_version() { return std::nullopt; }

// Nothing travels: the page is never loaded.
std::string_view App::connect_sources() { return "'none'"; }

int ask_yes_no_cancel(std::string_view caption, std::string_view text) {
  {
    std::lock_guard lock(boxes_mutex);
    boxes_asked.push_back({std::string(caption), std::string(text)});
    if (!box_answers.empty()) {
      const int answer = box_answers.front();
      box_answers.pop_front();
      return answer;
    }
  }
  // Reached with the lock released, so other threads can use the records while this call is under
  // way. The question has been recorded by then, whoever answers it.
  return static_cast<int>(platform::detail::native_yes_no_cancel(caption, text));
}

// ---- The side door ------------------------------------------------------------

namespace headless {

std::vector<SentEvent> take_events(const App& app) {
  auto& core = *app.core();
  std::lock_guard lock(core.mutex);
  std::vector<SentEvent> events(std::make_move_iterator(core.events.begin()),
                                std::make_move_iterator(core.events.end()));
  // Moving the elements out leaves empty shells in the deque; without this the next call would
  // return them as events.
  core.events.clear();
  return events;
}

std::optional<SentEvent> next_event(const App& app, std::chrono::milliseconds limit) {
  auto& core = *app.core();
  std::unique_lock lock(core.mutex);
  // The condition is tested before any waiting, so an event already queued is returned at once and
  // a limit of zero only polls.
  if (!core.changed.wait_for(lock, limit, [&] { return !core.events.empty(); })) return std::nullopt;
  auto event = std::move(core.events.front());
  core.events.pop_front();
  return event;
}

void allow_windowless_build() { windowless_build_allowed = true; }

void settle(const App& app) {
  // Tasks run in the order queued, so this marker finishes after the earlier ones. Work that those
  // tasks queue themselves may land behind it and is not waited for.
  on_main_wait<bool>(app.core(), [] { return true; });
}

std::vector<WindowRecord> window_actions(const App& app) {
  std::lock_guard lock(app.core()->mutex);
  return app.core()->window_actions;
}

bool window_visible(const App& app, std::string_view label) {
  std::lock_guard lock(app.core()->mutex);
  const auto& windows = app.core()->windows;
  const auto window = windows.find(label);
  return window != windows.end() && window->second;
}

bool request_close(const App& app, std::string_view label) {
  return on_main_wait<bool>(app.core(), [core = app.core(), label = std::string(label)] {
    // No handler means that nobody kept the window. The answer is only reported: the window stays
    // in the map with its visibility unchanged.
    if (!core->window_events) return false;
    App handle(core);
    return core->window_events(handle, label, WindowEvent::CloseRequested);
  });
}

void answer_file_dialogs(const App& app, std::vector<std::optional<fs::path>> answers) {
  std::lock_guard lock(app.core()->mutex);
  // Added behind answers still waiting, unlike answer_message_boxes, which replaces them.
  for (auto& answer : answers) app.core()->dialog_answers.push_back(std::move(answer));
}

std::vector<DialogRecord> file_dialogs(const App& app) {
  std::lock_guard lock(app.core()->mutex);
  return app.core()->dialogs;
}

std::optional<TrayRecord> tray(const App& app) {
  std::lock_guard lock(app.core()->mutex);
  return app.core()->tray;
}

void fail_tray(const App& app, std::string error) {
  std::lock_guard lock(app.core()->mutex);
  app.core()->tray_failure = std::move(error);
}

bool click_tray_item(const App& app, std::string_view item_id) {
  return on_main_wait<bool>(app.core(), [core = app.core(), id = std::string(item_id)] {
    std::function<void(App&, std::string_view)> on_menu;
    {
      std::lock_guard lock(core->mutex);
      if (!core->tray) return false;
      const auto item = core->tray->enabled.find(id);
      if (item == core->tray->enabled.end() || !item->second) return false;
      // Copied out so that the handler runs without the lock and can itself change the tray, for
      // instance through set_tray_item_enabled.
      on_menu = core->tray->config.on_menu;
    }
    if (on_menu) {
      App handle(core);
      on_menu(handle, id);
    }
    // An enabled item counts as clicked even when the tray has no menu handler.
    return true;
  });
}

void answer_message_boxes(std::vector<int> answers) {
  std::lock_guard lock(boxes_mutex);
  // Drops answers left from an earlier call. The list of questions asked is kept and goes on
  // growing.
  box_answers.assign(answers.begin(), answers.end());
}

std::vector<MessageBoxRecord> message_boxes() {
  std::lock_guard lock(boxes_mutex);
  return boxes_asked;
}

}  // namespace headless
}  // namespace velorum::launcher::webview
