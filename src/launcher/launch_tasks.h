#pragma once
// The launch-tasks thread: the launcher's slow start-up work, one step after
// the other, so that the window and the page come up at once.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "launcher/app_state.h"
#include "launcher/events.h"
#include "updates/install.h"

namespace velorum::launcher {

// What the thread is given besides the shared state.
struct LaunchTasks {
  EventSender events;
  // The optional folders of the start-up layout.
  std::optional<std::filesystem::path> local_root;
  std::optional<std::filesystem::path> documents_folder;
  std::optional<std::filesystem::path> previous_data_dir;
  std::filesystem::path launcher = launcher_folder();
  // Waits for the page's first draw (or the watchdog's limit): the update
  // check's network client is loaded and run only after it.
  std::function<void()> after_first_draw = [] {};
};

// The game-files move (shown on the page through the migration status), the
// sweep of what killed runs left, the textures flatten (logged), then, once
// the page has drawn, the start-up update work (events), each to its end
// before the next. No step reports a failure here: each logs its own, and a
// failed step never stops the next.
void check_renderer_at_launch(const LaunchTasks& tasks, const std::shared_ptr<SharedAppState>& shared);

// The steps before the first draw: the moves, then the sweep, then the flatten.
void run_start_up_moves(const LaunchTasks& tasks, const std::shared_ptr<SharedAppState>& shared);

// The sweep of leftovers (leftovers.h) on the data folder in use, its lines logged.
void sweep_leftovers_at_start(const std::shared_ptr<SharedAppState>& shared);

}  // namespace velorum::launcher
