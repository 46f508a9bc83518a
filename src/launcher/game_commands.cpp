#include "launcher/game_commands.h"

#include <fmt/format.h>

#include "achievements/config.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "game/session.h"
#include "game/watch.h"
#include "launcher/app_state.h"
#include "launcher/lifecycle.h"
#include "launcher/threads.h"
#include "launcher/updates_commands.h"
#include "platform/displays.h"
#include "platform/probes.h"
#include "saves/session_card.h"
#include "updates/renderer.h"

namespace velorum::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMovingGameFiles =
    "Velorum is moving its game files to the install folder. Wait until it has finished.";

// What play gathers under the state's lock for one start.
struct Gathered {
  game::SessionStart start;
  fs::path card;
};

std::string size_text(std::uint32_t width, std::uint32_t height) { return fmt::format("{}x{}", width, height); }

// The chosen monitor and size, with the two display log lines.
std::optional<settings::DisplayTarget> display_target(const AppState& state) {
  const auto monitors = platform::list_displays();
  const std::string monitor = settings::setting_value(state.settings, "monitor");
  const std::string resolution = settings::setting_value(state.settings, "resolution");
  auto target = settings::chosen_display_mode(monitors, monitor, resolution);
  if (const auto* found = settings::find_monitor(monitors, monitor)) {
    if (const auto desktop = settings::resolution_fallback(*found, resolution))
      core::append_log_line(state.data_dirs,
                            fmt::format("display: resolution {} is not a mode of {} now; playing at its desktop {}",
                                        resolution, found->device_name, size_text(desktop->width, desktop->height)));
  }
  return target;
}

void log_display_plan(const AppState& state, const std::optional<settings::DisplayTarget>& target) {
  const auto plan = game::launch_display_plan(state.settings, target);
  core::append_log_line(
      state.data_dirs,
      fmt::format("display: {} output {} -> {}x internal {}x{} (k {}, render scale {}%, aspect {:.4f}{})",
                  target ? target->device : "unknown monitor",
                  target ? size_text(target->width, target->height) : "unknown", plan.internal_factor,
                  plan.internal_width, plan.internal_height, plan.native_factor, plan.render_scale, plan.aspect,
                  plan.not_16_9 ? ", aspect path on" : ""));
}

// Everything a start needs from the state, or the refusal's text.
Outcome<Gathered> gather(AppState& state) {
  if (state.game_child) return std::unexpected("The game is already running.");
  if (state.migration_status.running) return std::unexpected(std::string(kMovingGameFiles));
  const auto status = disc::current_setup_status(state.setup, state.data_dirs);
  if (status.kind == disc::SetupStatus::Kind::NotSetUp) return std::unexpected("Set up the game first.");
  if (status.kind == disc::SetupStatus::Kind::Missing)
    return std::unexpected(fmt::format("Game files missing ({}). Choose your disc image again.", status.reason));
  Gathered out;
  auto& start = out.start;
  start.data_dirs = state.data_dirs;
  start.disc_image = status.image;
  start.program = core::game_folder(launcher_folder(), state.settings.game_dir) / game::game_program_name();
  if (std::error_code error; fs::status(start.program, error).type() == fs::file_type::not_found || error)
    return std::unexpected("The game program is missing. Reinstall Velorum.");
  const fs::path controls = core::controls_file_path(state.user_dirs);
  if (std::error_code error; fs::exists(controls, error))
    start.extra_env.emplace_back("KZ7_CONTROLS_FILE", core::path_text(controls));
  const auto ra = achievements::load_ra_config(core::achievements_config_path(state.user_dirs));
  for (auto& pair :
       achievements::ra_game_environment(ra, core::achievement_cache_folder(state.data_dirs), state.achievements.game))
    start.extra_env.push_back(std::move(pair));
  start.settings = state.settings;
  auto renderer = game::require_renderer(updates::installed_renderer(core::renderer_folder(state.data_dirs)),
                                         core::logs_folder(state.data_dirs));
  if (!renderer) return std::unexpected(renderer.error());
  start.renderer = std::move(*renderer);
  start.target = display_target(state);
  log_display_plan(state, start.target);
  start.elf_file = core::prepared_folder(state.data_dirs) / "SCUS_900.00";
  out.card = core::memory_card_path(state.data_dirs);
  return out;
}

// The watcher's way into the launcher: each step takes the state's lock
// itself, and the life cycle is told with no lock held.
game::WatchHost watch_host(const App& app, const std::shared_ptr<SharedAppState>& shared, const core::DataDirs& dirs,
                           const fs::path& card) {
  return {.log = [dirs](std::string_view line) { core::append_log_line(dirs, line); },
          .harvest = [shared, card]() -> std::expected<saves::Report, game::HarvestFailure> {
            auto state = shared->lock();
            auto report = saves::harvest_card(state->saves, card);
            if (report) return std::move(*report);
            const auto& problem = state->saves.harvest_problem;
            return std::unexpected(game::HarvestFailure{report.error(), problem ? problem->message : report.error()});
          },
          .clear_running = [shared] { shared->lock()->game_child.reset(); },
          .set_notice = [shared](const std::string& text) { shared->lock()->game_notice = text; },
          .ended =
              [app](const std::string& text) {
                handle_launcher_action(app, {LauncherAction::Kind::GameEnded, text});
              }};
}

}  // namespace

Outcome<void> play(const App& app, const std::shared_ptr<SharedAppState>& shared) {
  if (auto met = platform::probe_system_requirements(); !met) {
    auto state = shared->lock();
    core::append_log_line(state->data_dirs, fmt::format("system requirement not met: {}", met.error()));
    state->game_notice = met.error();
    return std::unexpected(met.error());
  }
  Outcome<Gathered> gathered;
  {
    auto state = shared->lock();
    gathered = gather(*state);
    if (!gathered) state->game_notice = gathered.error();
  }
  if (!gathered) return std::unexpected(gathered.error());
  auto& start = gathered->start;
  // The session lock comes before the card: a game still running from this
  // data folder (its launcher killed) keeps it, and its card is not touched.
  auto lock = game::take_session_lock(start.data_dirs);
  if (!lock) return std::unexpected(lock.error());
  if (auto built = saves::build_play_card(shared->lock()->saves, gathered->card); !built) {
    core::append_log_line(start.data_dirs, fmt::format("memory card not built: {}", built.error()));
    return std::unexpected(built.error());
  }
  start.textures = core::textures_folder(shared->lock()->data_dirs);
  if (auto made = core::ensure_folder(start.textures); !made)
    return std::unexpected(fmt::format("texture folder: {}", made.error()));

  auto session = game::start_game_process(start, std::move(*lock));
  if (!session) return std::unexpected(session.error());
  {
    auto state = shared->lock();
    state->game_child = session->child;
    state->game_notice.clear();
  }
  const core::DataDirs& dirs = start.data_dirs;
  core::append_log_line(dirs, fmt::format("game started, session {}", core::path_text(session->session)));
  page_events(app)("game-state", {{"message", ""}, {"running", true}});
  handle_launcher_action(app, {LauncherAction::Kind::GameStarted, {}});
  // std::function wants a copyable body: the session travels in a shared cell.
  auto owned = std::make_shared<game::GameSession>(std::move(*session));
  spawn_detached_or_end(dirs, "game watcher",
                        [owned, host = watch_host(app, shared, dirs, gathered->card), logs = core::logs_folder(dirs)] {
                          game::watch_game(std::move(*owned), logs, host);
                        });
  return {};
}

Outcome<void> stop_game(const std::shared_ptr<SharedAppState>& shared) {
  std::shared_ptr<game::GameChild> child = shared->lock()->game_child;
  if (!child) return {};
  if (auto stopped = child->terminate(game::kStopExitCode); !stopped)
    return std::unexpected(fmt::format("could not stop the game: {}", stopped.error()));
  return {};
}

}  // namespace velorum::launcher
