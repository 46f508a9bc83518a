/*
 * Starts and stops the game for the page and links the game library to the launcher's shared
 * state, window and log. `play` starts the game through a host of three callbacks and then leaves
 * the running game to a watcher thread with a copy of that host. `stop_game` asks the stored child
 * process to end.
 */
#include "launcher/game_commands.h"

#include <fmt/format.h>

#include <variant>

#include "core/log.h"
#include "game/play.h"
#include "game/session.h"
#include "game/watch.h"
#include "launcher/app_state.h"
#include "launcher/events.h"
#include "launcher/lifecycle.h"
#include "launcher/threads.h"

namespace velorum::launcher {

game::PlayHost play_host(const App& app, const std::shared_ptr<SharedAppState>& shared) {
  return {.locked =
              [shared](const std::function<void(game::PlayFields&)>& step) {
                // The lock is held until `step` returns, so a step must be short and must not keep
                // `fields` afterwards.
                auto state = shared->lock();
                game::PlayFields fields{
                    state->game,     state->saves, state->data_dirs,    state->user_dirs,
                    state->settings, state->setup, state->achievements, state->migration_status.running};
                step(fields);
              },
          // The life cycle is told with no lock held: it hides or shows the
          // window, pauses the pads and tells the page of the end.
          .tell =
              [app](const game::PlayReport& report) {
                // An end goes to the life cycle alone; any other report is taken as a start.
                if (const auto* ended = std::get_if<game::GameEnded>(&report)) {
                  handle_launcher_action(app, {LauncherAction::Kind::GameEnded, ended->message});
                  return;
                }
                page_events(app).send(events::game_state, {.running = true, .message = ""});
                handle_launcher_action(app, {LauncherAction::Kind::GameStarted, {}});
              },
          .log = [dirs = shared->lock()->data_dirs](std::string_view line) { core::append_log_line(dirs, line); }};
}

Outcome<void> play(const App& app, const std::shared_ptr<SharedAppState>& shared) {
  const auto host = play_host(app, shared);
  auto started = game::start_play(host);
  if (!started) return std::unexpected(started.error());
  // Copied now, because the next step moves the game out of `started`.
  const core::DataDirs dirs = started->data_dirs;
  // std::function wants a copyable body: the game travels in a shared cell.
  auto owned = std::make_shared<game::PlayedGame>(std::move(*started));
  // The body moves the game out of the cell, so it can run just once. It holds `host` by value,
  // since `play` returns while the game is still running.
  spawn_detached_or_end(dirs, "game watcher", [owned, host] { game::watch_game(std::move(*owned), host); });
  return {};
}

Outcome<void> stop_game(const std::shared_ptr<SharedAppState>& shared) {
  // The lock lasts for this statement alone. The shared pointer keeps the child alive after it, so
  // ending the process doesn't hold up other commands.
  std::shared_ptr<game::GameChild> child = shared->lock()->game.child;
  // With no game running, stopping counts as success.
  if (!child) return {};
  if (auto stopped = child->terminate(game::kStopExitCode); !stopped)
    return std::unexpected(fmt::format("could not stop the game: {}", stopped.error()));
  return {};
}

}  // namespace velorum::launcher
