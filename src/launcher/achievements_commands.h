#pragma once
// The achievement commands: the page's sign-in, status, options and sign-out,
// each answering the achievement status.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "achievements/commands.h"
#include "launcher/app_state.h"
#include "launcher/command_names.h"

namespace velorum::launcher {

// The achievement steps' view of the shared state: each step runs under its lock.
achievements::RaHost achievements_host(const std::shared_ptr<SharedAppState>& shared);

// The status as the page reads it: {enabled, hardcore, encore, signedIn,
// username, displayName, score, scoreSoftcore, game, achievementSet}, keys in
// this order. It never holds the token.
nlohmann::ordered_json serialize_ra_status(const achievements::RaStatus& status);

Outcome<nlohmann::ordered_json> ra_login_command(const std::string& username, const std::string& password,
                                                 const std::shared_ptr<SharedAppState>& shared);
Outcome<nlohmann::ordered_json> ra_status_command(const std::shared_ptr<SharedAppState>& shared);
Outcome<nlohmann::ordered_json> ra_set_options_command(bool enabled, bool hardcore, bool encore,
                                                       const std::shared_ptr<SharedAppState>& shared);
Outcome<nlohmann::ordered_json> ra_logout_command(const std::shared_ptr<SharedAppState>& shared);

}  // namespace velorum::launcher
