/*
 * Passes update work between the page, the shared state and the updates library, and shapes the
 * library's records as JSON. Checks, installs and launch work copy what they need under the state
 * lock and release it before the update work itself, so other users of the state are not held up.
 * Skipping a version instead keeps the lock while it changes and saves the settings. Reports flow
 * back through the host's callback as page events.
 */
#include "launcher/updates_commands.h"

#include <utility>

#include "core/paths.h"
#include "launcher/threads.h"
#include "updates/offers.h"
#include "updates/self_update.h"

namespace velorum::launcher {

namespace {

nlohmann::json version_or_null(const std::optional<core::Version>& version) {
  return version ? nlohmann::json(core::version_text(*version)) : nlohmann::json(nullptr);
}

}  // namespace

// An offer with no installed version is a first install: `installed` is null and `update` is
// false. Otherwise `installed` is the version's text and `update` is true.
nlohmann::json offer_payload(const updates::UpdateOffer& offer) {
  return {{"stream", updates::stream_text(offer.stream)},
          {"installed", version_or_null(offer.installed)},
          {"latest", core::version_text(offer.latest)},
          {"notes", offer.notes},
          {"package", offer.package},
          {"update", offer.installed.has_value()}};
}

nlohmann::json offers_payload(const std::vector<updates::UpdateOffer>& offers) {
  // An explicit array, so that no offers gives [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& offer : offers) list.push_back(offer_payload(offer));
  return list;
}

nlohmann::json check_updates_reply(const updates::PlayerCheck& check) {
  return {{"offers", offers_payload(check.offers)},
          {"errors", check.errors},
          {"upToDate", check.up_to_date},
          {"launcher", core::version_text(check.launcher)},
          {"renderer", version_or_null(check.renderer)}};
}

updates::UpdatesHost updates_host(EventSender events) {
  updates::UpdatesHost host;
  // The callback owns its sender, so the host does not depend on the caller's copy.
  host.tell = [events = std::move(events)](const updates::UpdateReport& report) { send_update_report(events, report); };
  return host;
}

void run_launch_updates(const EventSender& events, const std::shared_ptr<SharedAppState>& shared,
                        const std::filesystem::path& launcher) {
  updates::LaunchUpdates run;
  {
    // One lock covers all these reads, so they describe the same moment.
    auto state = shared->lock();
    run.dirs = state->data_dirs;
    run.skip_launcher = state->settings.skip_launcher;
    run.skip_renderer = state->settings.skip_renderer;
    run.setup_ready = disc::is_setup_ready(state->setup, state->data_dirs);
  }
  run.launcher = launcher;
  updates::run_launch_updates(run, updates_host(events));
}

void start_renderer_switch(const App& app, const std::shared_ptr<SharedAppState>& shared) {
  core::DataDirs dirs;
  bool wanted = false;
  {
    auto state = shared->lock();
    const bool needs_install = updates::renderer_needs_install(core::renderer_folder(state->data_dirs));
    dirs = state->data_dirs;
    wanted = needs_install && disc::is_setup_ready(state->setup, state->data_dirs);
  }
  if (!wanted) return;
  // The thread gets its own copies of the app handle and the folders, as this function does not
  // wait for it. If it cannot start, the process ends with code 101.
  spawn_detached_or_end(dirs, "renderer install after a renderer switch",
                        [app, dirs] { updates::switch_renderer(dirs, updates_host(page_events(app))); });
}

// Problems the check reports travel in the reply's `errors`; they do not turn the answer into an
// error.
Outcome<nlohmann::json> check_updates(const std::shared_ptr<SharedAppState>& shared) {
  const core::DataDirs dirs = shared->lock()->data_dirs;
  return check_updates_reply(updates::check_updates_for_player(dirs));
}

Outcome<nlohmann::json> apply_update_with(const EventSender& events, const updates::SelfUpdateServices& services,
                                          const std::string& stream, const std::shared_ptr<SharedAppState>& shared) {
  // The temporary guard is released at the end of this statement, so this function holds no lock
  // when it passes the shared state to game_runs.
  const core::DataDirs dirs = shared->lock()->data_dirs;
  auto message = updates::apply_update(stream, game_runs(*shared), dirs, updates_host(events), services);
  if (!message) return std::unexpected(message.error());
  return nlohmann::json{{"ok", true}, {"message", *message}};
}

Outcome<nlohmann::json> apply_update(const App& app, const std::string& stream,
                                     const std::shared_ptr<SharedAppState>& shared) {
  return apply_update_with(page_events(app), {.exit_app = [app] { app.exit(0); }}, stream, shared);
}

Outcome<void> skip_update(const std::string& stream, const std::string& version,
                          const std::shared_ptr<SharedAppState>& shared) {
  auto state = shared->lock();
  // A refused stream or version returns before the save, so nothing is written.
  if (auto skipped = updates::skip_version(state->settings, stream, version); !skipped) return skipped;
  // A failed save is logged there; the skipped version still holds in memory.
  (void)save_settings(*state);
  return {};
}

}  // namespace velorum::launcher
