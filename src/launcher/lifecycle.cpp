/*
 * Turns tray clicks, the window's close button, the page's confirmation and the game's start and
 * end into LauncherAction values, all handled by handle_launcher_action. It picks one Reaction
 * under the LifecycleState mutex, then releases the mutex and acts on the window, the pads, the
 * page or the process. build_tray has to run first, because it registers the LifecycleState
 * without which an action is dropped.
 */
#include "launcher/lifecycle.h"

#include "core/log.h"
#include "launcher/app_state.h"
#include "launcher/events.h"
#include "launcher/pads.h"

namespace velorum::launcher {

namespace {

enum class Reaction { Nothing, Hide, Show, AskClose, Exit };

constexpr std::string_view kCloseQuestion = "The game is running. Close the launcher anyway?";

// Focus comes last, once the window is restored and visible.
void show_main(const App& app) {
  app.window_action("main", webview::WindowAction::Unminimize);
  app.window_action("main", webview::WindowAction::Show);
  app.window_action("main", webview::WindowAction::Focus);
}

}  // namespace

void handle_launcher_action(const App& app, const LauncherAction& action) {
  auto lifecycle = app.state<LifecycleState>();
  if (!lifecycle) return;
  using Kind = LauncherAction::Kind;
  Reaction outcome = Reaction::Nothing;
  bool running = false;
  {
    // The mutex covers only the decision. The calls to the application below run without it, so
    // one that leads back here does not block on it.
    std::lock_guard lock(lifecycle->mutex);
    switch (action.kind) {
      case Kind::GameStarted:
        lifecycle->running = lifecycle->hidden = true;
        outcome = Reaction::Hide;
        break;
      case Kind::GameEnded:
        lifecycle->running = lifecycle->hidden = false;
        outcome = Reaction::Show;
        break;
      case Kind::CloseRequested:
        // With a game running, a close request gives AskClose and changes no state. The
        // CloseConfirmed that follows gives Exit even though `running` is still true.
        outcome = lifecycle->running ? Reaction::AskClose : Reaction::Exit;
        break;
      case Kind::CloseConfirmed:
        outcome = Reaction::Exit;
        break;
      case Kind::Show:
        lifecycle->hidden = false;
        outcome = Reaction::Show;
        break;
      case Kind::Quit:
        // The tray item is disabled during a game, and a Quit that arrives all the same is ignored
        // here.
        outcome = lifecycle->running ? Reaction::Nothing : Reaction::Exit;
        break;
    }
    running = lifecycle->running;
  }
  // Set after each action from the copy taken under the mutex, so the item follows `running`
  // whichever action came in.
  app.set_tray_item_enabled(lifecycle->quit, !running);
  // AskClose also shows the window but leaves the pads as they are, since the game is still
  // running.
  if (outcome == Reaction::Show || outcome == Reaction::Hide) set_pads_active(app, outcome == Reaction::Show);
  switch (outcome) {
    case Reaction::Nothing:
      break;
    case Reaction::Hide:
      app.window_action("main", webview::WindowAction::Hide);
      break;
    case Reaction::Show:
      show_main(app);
      // Show from the tray takes this same path, so the kind is checked to keep the page from
      // being told that a game has ended.
      if (action.kind == Kind::GameEnded)
        page_events(app).send(events::game_state, {.running = false, .message = action.message});
      break;
    case Reaction::AskClose:
      app.window_action("main", webview::WindowAction::Show);
      app.window_action("main", webview::WindowAction::Focus);
      page_events(app).send(events::close_confirm, {.message = std::string(kCloseQuestion)});
      break;
    case Reaction::Exit:
      app.exit(0);
      break;
  }
}

bool on_main_window_event(App& app, std::string_view label, webview::WindowEvent event) {
  if (label != "main" || event != webview::WindowEvent::CloseRequested) return false;
  handle_launcher_action(app, {LauncherAction::Kind::CloseRequested, {}});
  return true;
}

void on_tray_menu_event(App& app, std::string_view item_id) {
  if (item_id == "show") handle_launcher_action(app, {LauncherAction::Kind::Show, {}});
  if (item_id == "quit") handle_launcher_action(app, {LauncherAction::Kind::Quit, {}});
}

std::expected<void, std::string> build_tray(const App& app) {
  webview::TrayConfig tray{.id = std::string(kTrayId),
                           .tooltip = "Velorum",
                           .icon = {},
                           .items = {{"show", "Show launcher"}, {"quit", "Quit"}},
                           .on_menu = on_tray_menu_event};
  if (auto built = app.add_tray(std::move(tray)); !built) return built;
  if (auto managed = app.manage(std::make_shared<LifecycleState>()); !managed) return managed;
  if (auto shared = app.state<SharedAppState>()) {
    // The state lock lasts for this statement only, so the log is written without it.
    const core::DataDirs data_dirs = shared->lock()->data_dirs;
    core::append_log_line(data_dirs, "tray ready");
  }
  return {};
}

Outcome<void> confirm_close(const App& app) {
  handle_launcher_action(app, {LauncherAction::Kind::CloseConfirmed, {}});
  return {};
}

}  // namespace velorum::launcher
