#pragma once
// The client side of the achievement service's web API: where requests go,
// their form bodies, one exchange, and the service's JSON replies read into
// the launcher's own records or one line of text for the player. No state and
// no lock; every call blocks until its exchange is over, so callers keep it
// off the UI thread and outside the shared state's lock.
//
// Every request carries the password or the session token, so it goes only
// over https, except to a loopback address (a stand-in service on this
// machine), and follows no redirect to another site.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorum::achievements {

// The game's identity on the service, and the service's address when
// KZ7_RA_HOST does not name another: settings of the build. An id of 0 and an
// empty hash: the build names no identity.
extern const std::uint32_t RA_GAME_ID;
extern const std::string_view RA_GAME_HASH;
extern const std::string_view RA_DEFAULT_BASE;
inline constexpr std::string_view kGameTitle = "Trackfire";

// The game's identity on the service: its id and the content hash the
// service knows it by.
struct RaGame {
  std::uint32_t id = 0;
  std::string hash;
  bool operator==(const RaGame&) const = default;
};

// The identity this build names, or none. Without one the launcher still
// signs in and shows the account, but asks for no achievement set and gives
// the game no achievement session: a made-up identity is another game's.
std::optional<RaGame> ra_built_game();

// The account as a sign-in reply gives it. The token is a secret of the
// player's: it goes to the settings file (protected) and to the game's
// environment, never into a log line, a text or an answer to the page.
struct RaProfile {
  std::string username;
  std::string display_name;
  std::string token;
  std::uint32_t score = 0;
  std::uint32_t score_softcore = 0;
};

struct AchievementEntry {
  std::uint32_t id = 0;
  std::string title;
  std::string description;
  std::uint32_t points = 0;
  bool unlocked = false;
  bool unlocked_hardcore = false;
  std::string badge_name;
  std::string type_label;  // "Missable", "Progression", "Win Condition" or empty
  bool operator==(const AchievementEntry&) const = default;
};

struct GameProgress {
  std::uint32_t game_id = 0;
  std::string title;
  std::uint32_t total_achievements = 0;
  std::uint32_t unlocked_achievements = 0;
  std::uint32_t total_points = 0;
  std::uint32_t unlocked_points = 0;
  std::vector<AchievementEntry> achievements;
  bool operator==(const GameProgress&) const = default;
};

// The base address: KZ7_RA_HOST as it stands when it is set, Unicode and not
// blank, else RA_DEFAULT_BASE. Read anew on every call.
std::string ra_host();

// application/x-www-form-urlencoded, byte by byte: letters, digits and "-._~"
// stay, a space is "%20", every other byte "%XX".
std::string form_encode(std::string_view text);

// The bounds of one exchange.
struct RaLimits {
  std::chrono::milliseconds timeout{12000};        // the whole exchange, reply included
  std::uint64_t body_limit = 10ull * 1024 * 1024;  // the reply's body
};

// One POST to "<base>/dorequest.php"; the reply's body as text, or
// "Could not reach RetroAchievements: ..." (no exchange, or an HTTP status
// of 400 and above, described as "http status: <n>") or "Invalid response
// from RetroAchievements: ..." (a body over the limit or not UTF-8).
// The sign-ins read a refusal (status 401 or 403) as the service meant it:
// its own text, else "Invalid RetroAchievements username or password."
std::expected<std::string, std::string> ra_request(std::string_view base, std::string_view body,
                                                   const RaLimits& limits = {});

std::expected<RaProfile, std::string> ra_password_login(std::string_view base, std::string_view username,
                                                        std::string_view password);
std::expected<RaProfile, std::string> ra_token_login(std::string_view base, std::string_view username,
                                                     std::string_view token);
// The achievement set of `game`, then the player's unlocks; a failed unlocks
// request leaves every achievement locked.
std::expected<GameProgress, std::string> ra_fetch_progress(std::string_view base, std::string_view username,
                                                           std::string_view token, const RaGame& game);

// `username` is the trimmed user name that was sent.
std::expected<RaProfile, std::string> parse_login_reply(std::string_view reply, std::string_view username);
// `game_id` stands in for an achievement set that names no id.
std::expected<GameProgress, std::string> parse_game_progress(std::string_view patch_reply,
                                                             std::string_view session_reply,
                                                             std::uint32_t game_id = RA_GAME_ID);

}  // namespace velorum::achievements
