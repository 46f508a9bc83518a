#pragma once
// The glue of the updates subsystem: its commands, its start-up work, the
// install after a renderer switch, and the events and replies the page gets
// from the records the updates library answers and reports.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/app_state.h"
#include "launcher/command_names.h"
#include "launcher/events.h"
#include "updates/install.h"
#include "updates/offers.h"
#include "updates/reports.h"
#include "updates/self_update.h"

namespace velorum::launcher {

// {stream, installed, latest, notes, package, update}.
nlohmann::json offer_payload(const updates::UpdateOffer& offer);
nlohmann::json offers_payload(const std::vector<updates::UpdateOffer>& offers);
// {offers, errors, upToDate, launcher, renderer}.
nlohmann::json check_updates_reply(const updates::PlayerCheck& check);
// The update work's host: its reports go to the page through `events`.
updates::UpdatesHost updates_host(EventSender events);

// The start-up update work, the last step of the launch-tasks thread, for
// the launcher in the given folder.
void run_launch_updates(const EventSender& events, const std::shared_ptr<SharedAppState>& shared,
                        const std::filesystem::path& launcher = launcher_folder());

// After each successful change of the `renderer` setting, with the lock released:
// installs the renderer on a thread of its own when the game files are set up
// and no acceptable renderer is in use.
void start_renderer_switch(const App& app, const std::shared_ptr<SharedAppState>& shared);

// The player's own check: every newer version, the skipped ones too.
Outcome<nlohmann::json> check_updates(const std::shared_ptr<SharedAppState>& shared);
// Updates the renderer, or starts the launcher's setup and ends the launcher.
Outcome<nlohmann::json> apply_update(const App& app, const std::string& stream,
                                     const std::shared_ptr<SharedAppState>& shared);
// The body of apply_update with the application's part given.
Outcome<nlohmann::json> apply_update_with(const EventSender& events, const updates::SelfUpdateServices& services,
                                          const std::string& stream, const std::shared_ptr<SharedAppState>& shared);
// Remembers the version of the stream that the start-up check no longer offers.
Outcome<void> skip_update(const std::string& stream, const std::string& version,
                          const std::shared_ptr<SharedAppState>& shared);

}  // namespace velorum::launcher
