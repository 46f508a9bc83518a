#pragma once
// The steps of the four achievement commands: sign in, status (and refresh),
// options, sign out. Each answers the same status record. They reach the
// launcher's shared state only through the host's `locked`, which runs a step
// under its lock, so the lock is held for short steps and never during a
// request.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "achievements/achievements_state.h"
#include "achievements/client.h"
#include "achievements/config.h"
#include "core/folders.h"
#include "core/host.h"

namespace velorum::achievements {

// What a step sees while it holds the shared state's lock.
struct RaShared {
  AchievementsState& state;
  std::filesystem::path config_path;
  core::DataDirs data_dirs;
};
// The steps tell nothing on the way: each command's answer is its one record.
using RaHost = core::Host<RaShared, std::monostate>;

// The answer of every achievement command. It never holds the token.
struct RaStatus {
  bool enabled = true;
  bool hardcore = false;
  bool encore = false;
  bool signed_in = false;
  std::string username;
  std::string display_name;  // the stored one, else the user name
  std::uint32_t score = 0;
  std::uint32_t score_softcore = 0;
  std::optional<GameProgress> game;
  // False when this build names no achievement set for the game.
  bool achievement_set = true;
  bool operator==(const RaStatus&) const = default;
};

RaStatus ra_status_view(const RaConfig& config, std::optional<GameProgress> game, bool achievement_set = true);

// Signs in with the password (sent once, never kept), stores the account and
// turns achievements on, then fetches the game's progress (none without the
// game's identity).
std::expected<RaStatus, std::string> ra_login(const RaHost& host, std::string_view username, std::string_view password);
// Refreshes a signed-in account and fetches the game's progress; a refresh
// that fails changes nothing and is not an error.
std::expected<RaStatus, std::string> ra_status(const RaHost& host);
std::expected<RaStatus, std::string> ra_set_options(const RaHost& host, bool enabled, bool hardcore, bool encore);
// Forgets the account on this PC; the service is not told.
std::expected<RaStatus, std::string> ra_logout(const RaHost& host);

}  // namespace velorum::achievements
