/*
 * Carries one press of Play from the checks to a running game. gather runs under the state's lock
 * and either copies what the start needs into a SessionStart or gives a refusal text. start_play
 * then works mostly outside that lock, going back in for short steps: the memory card, the
 * textures folder and the publishing of the child. The order matters: the session lock is taken
 * before the card is built and is handed on to the started session.
 */
#include "game/play.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <vector>

#include "achievements/config.h"
#include "core/paths.h"
#include "core/text.h"
#include "game/launch_plan.h"
#include "platform/displays.h"
#include "platform/probes.h"
#include "saves/session_card.h"
#include "settings/display_plan.h"
#include "updates/install.h"
#include "updates/renderer.h"

namespace velorum::game {

namespace {

// What play gathers under the state's lock for one start.
struct Gathered {
  // Copies, not references: they are used after the lock on PlayFields has been let go.
  SessionStart start;
  fs::path card;
  std::vector<std::string> log_lines;  // written once the lock is let go
};

std::string size_text(std::uint32_t width, std::uint32_t height) { return fmt::format("{}x{}", width, height); }

// The chosen monitor and size, with the two display log lines.
std::optional<settings::DisplayTarget> display_target(const PlayFields& fields, std::vector<std::string>& lines) {
  // Listed once, so the chosen mode and the fallback check below judge the same set of monitors.
  const auto monitors = platform::list_displays();
  const std::string monitor = settings::setting_value(fields.settings, "monitor");
  const std::string resolution = settings::setting_value(fields.settings, "resolution");
  auto target = settings::chosen_display_mode(monitors, monitor, resolution);
  // Only the log is affected here; the target was settled above. The line is written when the
  // monitor is found but the chosen resolution isn't one of its modes.
  if (const auto* found = settings::find_monitor(monitors, monitor)) {
    if (const auto desktop = settings::resolution_fallback(*found, resolution))
      lines.push_back(fmt::format("display: resolution {} is not a mode of {} now; playing at its desktop {}",
                                  resolution, found->device_name, size_text(desktop->width, desktop->height)));
  }
  // The INI's factor comes from this same function with the same settings and target, so the
  // logged plan is the one the game is started with. For a 16:9 picture the aspect reads 1.7778.
  const auto plan = launch_display_plan(fields.settings, target);
  lines.push_back(fmt::format("display: {} output {} -> {}x internal {}x{} (k {}, render scale {}%, aspect {:.4f}{})",
                              target ? target->device : "unknown monitor",
                              target ? size_text(target->width, target->height) : "unknown", plan.internal_factor,
                              plan.internal_width, plan.internal_height, plan.native_factor, plan.render_scale,
                              plan.aspect, plan.not_16_9 ? ", aspect path on" : ""));
  return target;
}

// Everything a start needs from the state, or the refusal's text.
std::expected<Gathered, std::string> gather(const PlayFields& fields) {
  // The checks run in this order and the first that fails gives the text the player sees, so a
  // running game is named before any trouble with the setup.
  if (fields.game.child) return std::unexpected("The game is already running.");
  if (fields.moving_game_files) return std::unexpected(std::string(disc::kMovingGameFiles));
  const auto status = disc::current_setup_status(fields.setup, fields.data_dirs);
  if (status.kind == disc::SetupStatus::Kind::NotSetUp) return std::unexpected("Set up the game first.");
  if (status.kind == disc::SetupStatus::Kind::Missing)
    return std::unexpected(disc::game_files_missing_message(status.reason));
  Gathered out;
  auto& start = out.start;
  start.data_dirs = fields.data_dirs;
  start.disc_image = status.image;
  start.program = core::game_folder(updates::launcher_folder(), fields.settings.game_dir) / game_program_name();
  // A status that can't be read is refused just like an absent program.
  if (std::error_code error; fs::status(start.program, error).type() == fs::file_type::not_found || error)
    return std::unexpected("The game program is missing. Reinstall Velorum.");
  const fs::path controls = core::controls_file_path(fields.user_dirs);
  // A missing controls file, or one that can't be looked up, doesn't stop the start: the variable
  // is simply left out.
  if (std::error_code error; fs::exists(controls, error))
    start.extra_env.emplace_back("KZ7_CONTROLS_FILE", core::path_text(controls));
  const auto ra = achievements::load_ra_config(core::achievements_config_path(fields.user_dirs));
  for (auto& pair : achievements::ra_game_environment(ra, core::achievement_cache_folder(fields.data_dirs),
                                                      fields.achievements.game))
    start.extra_env.push_back(std::move(pair));
  start.settings = fields.settings;
  auto renderer = require_renderer(updates::installed_renderer(core::renderer_folder(fields.data_dirs)),
                                   core::logs_folder(fields.data_dirs));
  if (!renderer) return std::unexpected(renderer.error());
  start.renderer = std::move(*renderer);
  // Comes after the last refusal, so a refused start leaves no display lines in the log.
  start.target = display_target(fields, out.log_lines);
  start.elf_file = core::prepared_folder(fields.data_dirs) / "SCUS_900.00";
  out.card = core::memory_card_path(fields.data_dirs);
  return out;
}

}  // namespace

std::expected<PlayedGame, std::string> start_play(const PlayHost& host) {
  // Checked before the shared state is read; the state's lock is taken only to store the notice.
  if (auto met = platform::probe_system_requirements(); !met) {
    host.note(fmt::format("system requirement not met: {}", met.error()));
    host.with([&](PlayFields& fields) { fields.game.notice = met.error(); });
    return std::unexpected(met.error());
  }
  // Begins as an error because the real value can only be assigned inside the callback.
  std::expected<Gathered, std::string> gathered = std::unexpected(std::string());
  host.with([&](PlayFields& fields) {
    gathered = gather(fields);
    if (!gathered) fields.game.notice = gathered.error();
  });
  if (!gathered) return std::unexpected(gathered.error());
  // The lines collected under the lock are written here, after it is released.
  for (const auto& line : gathered->log_lines) host.note(line);
  auto& start = gathered->start;
  // The session lock comes before the card: a game still running from this
  // data folder (its launcher killed) keeps it, and its card is not touched.
  auto lock = take_session_lock(start.data_dirs);
  if (!lock) return std::unexpected(lock.error());
  std::expected<void, std::string> built;
  // The saves state is shared, so the card is built under the state's lock, with the session lock
  // held as well.
  host.with([&](PlayFields& fields) { built = saves::build_play_card(fields.saves, gathered->card); });
  if (!built) {
    host.note(fmt::format("memory card not built: {}", built.error()));
    return std::unexpected(built.error());
  }
  host.with([&](PlayFields& fields) { start.textures = core::textures_folder(fields.data_dirs); });
  // The folder has to be there before the game starts, since the renderer's INI names it.
  if (auto made = core::ensure_folder(start.textures); !made)
    return std::unexpected(fmt::format("texture folder: {}", made.error()));

  // The overload that accepts a lock is the one needed: the other would try to take the session
  // lock itself, although this start already holds it.
  auto session = start_game_process(start, std::move(*lock));
  if (!session) return std::unexpected(session.error());
  // The child is stored before GameStarted is reported, so whoever hears the report finds the
  // running game in the state. The old notice is cleared only now, when the start has succeeded.
  host.with([&](PlayFields& fields) {
    fields.game.child = session->child;
    fields.game.notice.clear();
  });
  host.note(fmt::format("game started, session {}", core::path_text(session->session)));
  host.report(GameStarted{session->session});
  // The session carries the file lock and a share of the child, so the data folder stays locked
  // after this function returns. start refers into gathered, and moving the card out leaves its
  // data_dirs intact.
  return PlayedGame{std::move(*session), std::move(gathered->card), start.data_dirs};
}

}  // namespace velorum::game
