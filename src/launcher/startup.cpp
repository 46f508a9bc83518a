#include "launcher/startup.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "launcher/app_config.h"
#include "launcher/app_state.h"
#include "launcher/commands.h"
#include "launcher/launch_tasks.h"
#include "launcher/lifecycle.h"
#include "launcher/pads.h"
#include "launcher/relocation_steps.h"
#include "launcher/threads.h"
#include "launcher/updates_commands.h"
#include "launcher/webview_guard.h"
#include "platform/job.h"
#include "platform/probes.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/thread.h"
#include "platform/webview_texts.h"
#include "relocation/old_install.h"
#include "relocation/startup_layout.h"

namespace velorum::launcher {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// How long the requirements check and the launch tasks' events wait for the
// page's first draw at most: as long as the watchdog does.
constexpr auto kFirstDrawWait = std::chrono::seconds(12);

// A failure that ends the start-up abnormally.
[[noreturn]] void fail(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(101);
}

// Folders the set-up hook needs, moved into it by the start-up.
struct SetupClosure {
  core::DataDirs data_dirs;
  fs::path launcher_folder;
  std::optional<fs::path> local_root;
  std::optional<fs::path> documents_folder;
  std::optional<fs::path> previous_data_dir;
  std::shared_ptr<Guard> guard;
  PadSourceMaker pad_source;
  // What the old install removal must leave alone.
  std::vector<fs::path> folders_in_use;
};

// The launch tasks' events wait for the page's first draw (at most as long as
// the watchdog): the page listens only from then on, and an offer sent before
// would be lost until the next start.
EventSender events_after_first_draw(const App& app, const std::shared_ptr<Guard>& guard) {
  return page_events(app).after([guard] { (void)wait_for_flag(guard->ready, kFirstDrawWait); });
}

void clean_old_install(const fs::path& launcher_folder, const core::DataDirs& data_dirs,
                       const std::vector<fs::path>& folders_in_use) {
  const auto started = Clock::now();
  for (const auto& note : relocation::remove_old_user_install(launcher_folder, folders_in_use))
    core::append_log_line(data_dirs, note);
  core::append_log_line(data_dirs,
                        fmt::format("start-up: old install clean-up finished in {} ms", elapsed_ms(started)));
}

void check_system_requirements(const core::DataDirs& data_dirs) {
  const auto met = platform::probe_system_requirements();
  core::append_log_line(data_dirs, met ? std::string("system requirements: processor and Vulkan OK")
                                       : fmt::format("system requirement not met: {}", met.error()));
}

std::expected<void, std::string> setup_app(App& app, const SetupClosure& closure) {
  if (auto tray = build_tray(app); !tray) return tray;
  if (!spawn_webview_watchdog(app, closure.guard)) fail("failed to spawn thread");
  start_pad_service(app, closure.pad_source);
  auto shared = app.state<SharedAppState>();
  const auto& dirs = closure.data_dirs;
  if (!spawn_detached(
          dirs, "start-up launch tasks",
          [shared, tasks = LaunchTasks{events_after_first_draw(app, closure.guard), closure.local_root,
                                       closure.documents_folder, closure.previous_data_dir, closure.launcher_folder,
                                       [guard = closure.guard] {
                                         (void)wait_for_flag(guard->ready, kFirstDrawWait);
                                       }}] { check_renderer_at_launch(tasks, shared); }) ||
      !spawn_detached(dirs, "start-up old install clean-up",
                      [folder = closure.launcher_folder, dirs, in_use = closure.folders_in_use, guard = closure.guard] {
                        // Nothing on the first screen needs it.
                        (void)wait_for_flag(guard->ready, kFirstDrawWait);
                        clean_old_install(folder, dirs, in_use);
                      }) ||
      !spawn_detached(dirs, "start-up requirements check", [dirs, guard = closure.guard] {
        // The Vulkan probe loads a driver and, without a GPU, a whole software
        // renderer: it waits for the page's first draw (or the watchdog's
        // limit) so that it never competes with it.
        (void)wait_for_flag(guard->ready, kFirstDrawWait);
        check_system_requirements(dirs);
      })) {
    fail("failed to spawn thread");
  }
  return {};
}

// The application context is built on a thread with an 8 MiB stack.
webview::AppConfig build_context_on_large_stack(const webview::PageTable& pages) {
  std::optional<webview::AppConfig> config;
  const auto ran = platform::run_on_own_stack(std::size_t{8} * 1024 * 1024, "app-context", [&] {
    try {
      config = create_app_context(pages);
    } catch (...) {
      config.reset();
    }
  });
  if (!ran) fail("unable to create thread with 8MiB stack");
  if (!config) fail("the generated application context failed during its creation");
  return std::move(*config);
}

// A second launcher asks this one to come forward; only a visible window does.
void raise_when_visible(const App& app) {
  platform::set_window_raise_handler([app] { app.window_action("main", webview::WindowAction::RaiseIfVisible); });
}

}  // namespace

bool has_webview_restart_flag(std::span<const std::string> args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--webview-restart") return true;
  }
  return false;
}

int run_launcher(std::span<const std::string> args, const webview::PageTable& pages, PadSourceMaker pad_source) {
  const auto start = Clock::now();
  const bool restarted = has_webview_restart_flag(args);
  if (restarted) {
    if (!platform::wait_single_instance(std::chrono::seconds(10), std::chrono::milliseconds(250))) return 0;
  } else if (!platform::acquire_single_instance_or_focus()) {
    return 0;
  }
  const fs::path launcher = launcher_folder();
  auto prepared = relocation::prepare_data_layout(launcher);
  if (!prepared) {
    std::fprintf(stderr, "Velorum cannot find its folders: %s\n", prepared.error().c_str());
    return 0;
  }
  const core::DataDirs& data_dirs = prepared->layout.data;
  (void)core::ensure_folder(data_dirs.root);
  core::append_log_line(data_dirs, fmt::format("Velorum {} starting from {}",
                                               core::version_text(core::kLauncherVersion), core::path_text(launcher)));
  core::append_log_line(data_dirs,
                        fmt::format("start-up: data layout and relocation ready after {} ms", elapsed_ms(start)));
  for (const auto& line : prepared->log_lines) core::append_log_line(data_dirs, line);
  if (auto job = platform::create_launcher_job(); !job) {
    core::append_log_line(data_dirs, fmt::format("the game would not end with the launcher: {}", job.error()));
  }

  // The native message box is the toolkit's dialog.
  platform::set_yes_no_cancel_handler([](std::string_view caption, std::string_view text) {
    return static_cast<platform::MessageBoxAnswer>(webview::ask_yes_no_cancel(caption, text));
  });
  const bool safe_mode = apply_webview_safe_mode(prepared->user_dirs.root);
  const std::string_view runtime = platform::webview_texts().name;
  core::append_log_line(data_dirs,
                        fmt::format("{} runtime version: {}", runtime, App::runtime_version().value_or("unknown")));
  if (check_webview2_runtime(data_dirs)) {
    show_webview_failure_message(data_dirs, WebviewFailure::Missing);
    return 0;
  }
  core::append_log_line(data_dirs, fmt::format("{} safe mode {}", runtime,
                                               safe_mode ? "(GPU acceleration off)" : "off (GPU acceleration on)"));
  if (restarted) {
    core::append_log_line(data_dirs,
                          fmt::format("started again in {} safe mode after the window did not draw", runtime));
  }

  auto guard = std::make_shared<Guard>();
  guard->data_dirs = data_dirs;
  guard->flag_folder = prepared->user_dirs.root;
  guard->started = start;

  App app;
  if (auto managed = app.manage(guard); !managed) fail(managed.error());
  app.set_window_event_handler(on_main_window_event);
  app.set_invoke_handler(invoke_handler);
  raise_when_visible(app);

  // The window's page starts loading first; the settings are read while its
  // web process starts, and are there before the loop runs any command.
  auto config = build_context_on_large_stack(pages);
  if (auto built = app.build(std::move(config)); !built) {
    core::append_log_line(data_dirs, fmt::format("{} is missing or could not start: {}", runtime, built.error()));
    show_webview_failure_message(data_dirs, WebviewFailure::Missing);
    return 0;
  }

  const auto loading = Clock::now();
  auto state = load_app_state(data_dirs, prepared->user_dirs, prepared->layout.local_root);
  if (!state) {
    core::append_log_line(data_dirs, fmt::format("the launcher could not start: {}", state.error()));
    return 0;
  }
  core::append_log_line(data_dirs, fmt::format("start-up: settings loaded in {} ms", elapsed_ms(loading)));
  if (const auto& notice = prepared->notice) {
    state->migration_status.notice = *notice;
    state->migration_status.problem = prepared->problem;
  }
  const core::UserDirs state_user_dirs = state->user_dirs;
  auto shared = std::make_shared<SharedAppState>(std::move(*state));
  if (auto managed = app.manage(shared); !managed) fail(managed.error());
  app.set_setup_hook(
      [closure = SetupClosure{data_dirs, launcher, prepared->layout.local_root, prepared->layout.documents_folder,
                              prepared->layout.previous_data_dir, guard, std::move(pad_source),
                              launcher_folders_in_use(data_dirs, {state_user_dirs, prepared->user_dirs},
                                                      prepared->layout)}](App& a) { return setup_app(a, closure); });
  return app.run();
}

}  // namespace velorum::launcher
