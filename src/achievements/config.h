#pragma once
// The achievement settings and account, kept in retroachievements.toml in the
// user's config folder, and the achievement variables handed to the game.
// Callers hold the shared state's lock from a load through its save, so the
// file is never read and written at once; any thread may call.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "achievements/client.h"

namespace velorum::achievements {

struct RaConfig {
  bool enabled = true;
  bool hardcore = false;
  bool encore = false;
  std::string username;
  std::string token;  // the session token in plain text, in memory only
  std::string display_name;
  std::uint32_t score = 0;
  std::uint32_t score_softcore = 0;
  bool operator==(const RaConfig&) const = default;
};

// The largest settings file read: a real one is a few hundred bytes.
inline constexpr std::size_t kRaConfigLimit = std::size_t{1024} * 1024;

// The file's settings, or the defaults when it is missing, unreadable, not a
// regular file, larger than kRaConfigLimit or invalid. A protected token that does not open (another user's, another
// key's) reads as none: the account is then signed out, its name kept.
RaConfig load_ra_config(const std::filesystem::path& file);

// Replaces the whole file, the token protected for the current user. The
// folder and the file are the user's alone. Errors: "cannot create config
// folder: {}", "cannot format retroachievements.toml: {}", "cannot save {}: {}"
// (naming the file, whichever step failed); the old file is then untouched.
std::expected<void, std::string> save_ra_config(const RaConfig& config, const std::filesystem::path& file);

// The file's text read into settings, as load_ra_config does after reading
// the file: none for text that is not a valid settings file.
std::optional<RaConfig> parse_ra_config(std::string_view text);
// The file's text, the token protected.
std::expected<std::string, std::string> ra_config_text(const RaConfig& config);

// Both the user name and the token are there, white space aside.
bool is_signed_in(const RaConfig& config);

using EnvironmentPairs = std::vector<std::pair<std::string, std::string>>;

// The KZ7_RA_ variables for the game, in order; empty unless achievements are
// on, the player is signed in and the game has an identity on the service
// (without one the game opens no achievement session). The only way the game
// gets the token.
EnvironmentPairs ra_game_environment(const RaConfig& config, const std::filesystem::path& cache_folder,
                                     const std::optional<RaGame>& game);

}  // namespace velorum::achievements
