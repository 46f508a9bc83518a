/*
 * Gates each setup command and turns what it finds into a refusal text, a stored outcome or the
 * inputs of a run. Shared fields are reached only inside `host.with`; the slow work (the
 * requirement probe, the image check) and the log notes happen outside it, on copies taken under
 * the lock. A passed check stores the chosen path, and `begin_setup` refuses until one is stored.
 */
#include "disc/setup_rules.h"

#include <fmt/format.h>

#include "core/paths.h"
#include "core/text.h"
#include "platform/shell.h"

namespace velorum::disc {

std::expected<void, std::string> check_cpu_requirement(const SetupHost& host, const RequirementProbe& probe) {
  auto met = probe();
  if (met) return {};
  host.with([&](SetupFields& fields) { fields.setup.outcome = SetupOutcome{SetupOutcome::Kind::Failed, met.error()}; });
  host.note(fmt::format("system requirement not met: {}", met.error()));
  return std::unexpected(met.error());
}

std::expected<void, std::string> check_can_choose(const SetupHost& host) {
  bool running = false;
  host.with([&](SetupFields& fields) { running = fields.setup.running; });
  if (running) return std::unexpected(std::string(kAlreadyRunning));
  return {};
}

std::expected<DiscInfo, std::string> check_chosen_disc(const SetupHost& host, const std::filesystem::path& image) {
  std::optional<std::string> refusal;
  PinnedIdentity pinned;
  std::filesystem::path disc_dir;
  // Takes the pinned identity and the disc folder in the same locked step as the refusals, so the
  // long image check below needs no lock.
  host.with([&](SetupFields& fields) {
    if (fields.setup.running) {
      refusal = std::string(kAlreadyRunning);
    } else if (fields.moving_game_files) {
      refusal = std::string(kMovingGameFiles);
    } else {
      pinned = fields.setup.identity;
      disc_dir = core::setup_disc_folder(fields.data_dirs);
    }
  });
  if (refusal) return std::unexpected(*refusal);

  const std::string shown = core::path_text(image);
  auto check = check_setup_image(image, disc_dir, pinned);
  if (!check) {
    // A rejected image replaces the last outcome but leaves `disc_path` alone, so an image chosen
    // earlier stays chosen.
    const SetupOutcome outcome = outcome_of(check.error());
    host.with([&](SetupFields& fields) { fields.setup.outcome = outcome; });
    host.note(fmt::format("disc rejected ({}): {}", shown, setup_error_log_text(check.error())));
    return std::unexpected(outcome.text);
  }
  DiscInfo info{shown, check->serial, check->version, disc_display_name(check->version)};
  host.with([&](SetupFields& fields) {
    fields.disc_path = image;
    // Clears the message of an earlier wrong disc or failed run, which `setup_view` would
    // otherwise keep showing.
    fields.setup.outcome = SetupOutcome{};
    if (fields.save_settings) fields.save_settings();
  });
  host.note(fmt::format("disc accepted: {} v{} ({})", check->serial, check->version, shown));
  return info;
}

std::expected<SetupRun, std::string> begin_setup(const SetupHost& host, const RequirementProbe& probe) {
  if (auto met = check_cpu_requirement(host, probe); !met) return std::unexpected(met.error());
  std::optional<std::string> refusal;
  SetupRun run;
  // The tests and `running = true` share one locked step, so two starts at once cannot both be
  // accepted. `run.renderer` is left empty here, and the caller has to fill it before
  // `run_disc_setup`.
  host.with([&](SetupFields& fields) {
    auto& setup = fields.setup;
    if (setup.running) {
      refusal = std::string(kAlreadyRunning);
      return;
    }
    if (fields.moving_game_files) {
      refusal = std::string(kMovingGameFiles);
      return;
    }
    if (!fields.disc_path) {
      refusal = std::string(kChooseFirst);
      return;
    }
    setup.running = true;
    setup.outcome = SetupOutcome{};
    setup.progress = SetupProgress{.step = "copying"};
    // Replaced before it is copied into `run` below; in the other order the run would hold the
    // previous token and `cancel_setup` would not reach it.
    setup.cancel = core::CancelToken{};
    run.dirs = fields.data_dirs;
    run.image = *fields.disc_path;
    run.identity = setup.identity;
    run.cancel = setup.cancel;
  });
  if (refusal) return std::unexpected(*refusal);
  run.host = host;
  run.free_space = [](const std::filesystem::path& folder) { return platform::free_disk_space(folder); };
  return run;
}

void cancel_setup(const SetupHost& host) {
  host.with([](SetupFields& fields) { fields.setup.cancel.cancel(); });
}

}  // namespace velorum::disc
