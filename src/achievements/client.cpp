/*
 * Signs a player in to RetroAchievements and fetches the achievement set with the player's
 * unlocks. Requests pass through `exchange`, which refuses an insecure address before sending,
 * limits the reply's size and checks that it is UTF-8. The replies then go through strict readers
 * into raw structures, and the parse functions turn those into a profile or progress, or into a
 * text for the player. No state is kept between calls: a sign-in returns the token, and the caller
 * passes it to later requests.
 */
#include "achievements/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "core/json_strict.h"
#include "core/text.h"
#include "core/version.h"
#include "platform/env.h"
#include "platform/http.h"

namespace velorum::achievements {

// Build-time values; an id of 0 or an empty hash makes `ra_built_game` report no game.
const std::uint32_t RA_GAME_ID = VELORUM_RA_GAME_ID;
const std::string_view RA_GAME_HASH = VELORUM_RA_GAME_HASH;
const std::string_view RA_DEFAULT_BASE = VELORUM_RA_BASE;

namespace {

using core::Json;

constexpr std::string_view kUnreachable = "Could not reach RetroAchievements: {}";
constexpr std::string_view kInvalid = "Invalid response from RetroAchievements: {}";
constexpr std::string_view kWrongSignIn = "Invalid RetroAchievements username or password.";

// A failed exchange: the text for the player, and the status and the start of
// the body when the service answered with an error status.
struct Failure {
  // The status stays 0 when no error status was received, so `sign_in` can tell a refusal by the
  // service from a failed connection or an unreadable reply.
  std::string text;
  int status = 0;
  std::string body;
};

// Text counts as valid UTF-8 when sanitising it changes nothing.
bool is_text(std::string_view bytes) { return core::sanitize_utf8(bytes) == bytes; }

// The host of an http(s) address is this machine itself.
bool is_loopback(std::string_view url) {
  const auto origin = platform::http_origin(url);
  if (!origin) return false;
  std::string_view host = *origin;
  host.remove_prefix(host.find("://") + 3);
  host = host.substr(0, host.rfind(':'));
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  // Dots separate the parts, so counting starts at one. Requiring digits and exactly four parts
  // keeps a host name that merely begins with "127." from passing as this machine.
  int parts = 1;
  for (char c : host) {
    if (c == '.') {
      ++parts;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return parts == 4;
}

// Sign-in details travel encrypted, unless they never leave the machine.
std::expected<void, std::string> check_secure(std::string_view url) {
  // An address without a readable origin is refused first, with the whole address in the message;
  // later refusals name only the origin.
  const auto origin = platform::http_origin(url);
  if (!origin) return std::unexpected(fmt::format("{} is not an https address", url));
  if (origin->starts_with("https://") || is_loopback(url)) return {};
  return std::unexpected(
      fmt::format("{} is not an https address, and sign-in details are sent only over https", *origin));
}

std::string describe(const platform::HttpError& error) {
  if (error.status != 0) return fmt::format("http status: {}", error.status);
  return error.text;
}

// ---- reading replies ----------------------------------------------------------------------
//
// Every listed key may be absent; present, it must be there once and of its
// type. Anything else makes the whole reply unreadable (nullopt).

template <class T>
using Read = std::optional<T>;

// The member under a listed key: null pointer when absent; none when repeated.
Read<const Json*> member(const Json& object, std::string_view key) {
  // The result has two levels: an empty optional means the reply is unreadable, a null pointer
  // inside it means the key is absent. Callers must test the outer level before they look at the
  // pointer. The pointer refers into `object`, which must outlive it.
  if (!object.contains(key)) return nullptr;
  auto found = core::json_member(object, key);
  if (!found) return std::nullopt;
  return *found;
}

Read<bool> flag(const Json& object, std::string_view key) {
  auto m = member(object, key);
  if (!m) return std::nullopt;
  // Absent means false, but an explicit JSON null is not a boolean and makes the reply unreadable.
  if (*m == nullptr) return false;
  if (!(*m)->is_boolean()) return std::nullopt;
  return (*m)->get<bool>();
}

Read<std::uint32_t> u32(const Json& object, std::string_view key) {
  auto m = member(object, key);
  if (!m) return std::nullopt;
  if (*m == nullptr) return 0u;
  // The range is checked on the 64-bit value before narrowing: 4294967295 is accepted, while
  // 4294967296, -1 and 1.5 are refused rather than wrapped or rounded.
  if (!(*m)->is_number_unsigned() || (*m)->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>((*m)->get<std::uint64_t>());
}

Read<std::string> text(const Json& object, std::string_view key) {
  auto m = member(object, key);
  if (!m) return std::nullopt;
  if (*m == nullptr) return std::string();
  if (!(*m)->is_string()) return std::nullopt;
  return (*m)->get<std::string>();
}

// A string or null; none (inner) for both null and absent.
Read<std::optional<std::string>> text_or_null(const Json& object, std::string_view key) {
  auto m = member(object, key);
  if (!m) return std::nullopt;
  // Unlike `text`, this accepts an explicit null, for fields that the service may leave without a
  // value.
  if (*m == nullptr || (*m)->is_null()) return std::optional<std::string>();
  if (!(*m)->is_string()) return std::nullopt;
  return std::optional<std::string>((*m)->get<std::string>());
}

// An array of objects (empty when absent); each element read by `read`.
template <class Element, class ReadOne>
Read<std::vector<Element>> objects(const Json& object, std::string_view key, ReadOne read) {
  auto m = member(object, key);
  if (!m) return std::nullopt;
  std::vector<Element> out;
  if (*m == nullptr) return out;
  if (!(*m)->is_array()) return std::nullopt;
  for (const Json& element : **m) {
    // One element of the wrong kind, or one that `read` refuses, discards the whole list, so a
    // caller never works with a partial set.
    if (!element.is_object()) return std::nullopt;
    auto one = read(element);
    if (!one) return std::nullopt;
    out.push_back(std::move(*one));
  }
  return out;
}

Read<Json> reply_object(std::string_view reply) {
  // Empty text is no JSON object, so it yields none; `ra_fetch_progress` relies on this when it
  // has no session reply to pass on.
  auto parsed = core::parse_json_strict(reply);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

struct RawLoginResponse {
  bool success = false;
  std::optional<std::string> user;
  std::optional<std::string> token;
  std::uint32_t score = 0;
  std::uint32_t softcore_score = 0;
  std::optional<std::string> error;
};

Read<RawLoginResponse> read_login(std::string_view reply) {
  auto json = reply_object(reply);
  if (!json) return std::nullopt;
  auto success = flag(*json, "Success");
  auto user = text_or_null(*json, "User");
  auto token = text_or_null(*json, "Token");
  auto score = u32(*json, "Score");
  auto softcore = u32(*json, "SoftcoreScore");
  auto error = text_or_null(*json, "Error");
  // One malformed field rejects the whole reply. Absent fields have already become false, zero or
  // none and pass, so `parse_login_reply` must still check that a token is there.
  if (!success || !user || !token || !score || !softcore || !error) return std::nullopt;
  return RawLoginResponse{*success, std::move(*user), std::move(*token), *score, *softcore, std::move(*error)};
}

struct RawAchievementDef {
  std::uint32_t id = 0;
  std::string title;
  std::string description;
  std::uint32_t points = 0;
  std::uint32_t flags = 0;
  std::string badge_name;
  std::optional<std::string> type;
};

struct RawPatchData {
  std::uint32_t id = 0;
  std::string title;
  std::vector<RawAchievementDef> achievements;
};

struct RawPatchEnvelope {
  bool success = false;
  // None when the key is absent or null; `parse_game_progress` reports that separately from a
  // reply it cannot read.
  std::optional<RawPatchData> patch_data;
  std::optional<std::string> error;
};

Read<RawAchievementDef> read_definition(const Json& json) {
  auto id = u32(json, "ID");
  auto title = text(json, "Title");
  auto description = text(json, "Description");
  auto points = u32(json, "Points");
  auto flags = u32(json, "Flags");
  auto badge = text(json, "BadgeName");
  auto type = text_or_null(json, "Type");
  if (!id || !title || !description || !points || !flags || !badge || !type) return std::nullopt;
  return RawAchievementDef{*id,    std::move(*title), std::move(*description), *points,
                           *flags, std::move(*badge), std::move(*type)};
}

Read<RawPatchEnvelope> read_patch(std::string_view reply) {
  auto json = reply_object(reply);
  if (!json) return std::nullopt;
  auto success = flag(*json, "Success");
  auto error = text_or_null(*json, "Error");
  auto data = member(*json, "PatchData");
  if (!success || !error || !data) return std::nullopt;
  RawPatchEnvelope envelope{*success, std::nullopt, std::move(*error)};
  // Null is treated like an absent key here, while any other value that is not an object makes the
  // envelope unreadable.
  if (*data != nullptr && !(*data)->is_null()) {
    if (!(*data)->is_object()) return std::nullopt;
    auto id = u32(**data, "ID");
    auto title = text(**data, "Title");
    auto achievements = objects<RawAchievementDef>(**data, "Achievements", read_definition);
    if (!id || !title || !achievements) return std::nullopt;
    envelope.patch_data = RawPatchData{*id, std::move(*title), std::move(*achievements)};
  }
  return envelope;
}

struct RawStartSessionResponse {
  bool success = false;
  std::vector<std::uint32_t> unlocks;
  std::vector<std::uint32_t> hardcore_unlocks;
};

// An unlock object without an ID reads as 0 instead of failing the list.
Read<std::uint32_t> read_unlock(const Json& json) { return u32(json, "ID"); }

Read<RawStartSessionResponse> read_session(std::string_view reply) {
  auto json = reply_object(reply);
  if (!json) return std::nullopt;
  auto success = flag(*json, "Success");
  auto unlocks = objects<std::uint32_t>(*json, "Unlocks", read_unlock);
  auto hardcore = objects<std::uint32_t>(*json, "HardcoreUnlocks", read_unlock);
  if (!success || !unlocks || !hardcore) return std::nullopt;
  return RawStartSessionResponse{*success, std::move(*unlocks), std::move(*hardcore)};
}

std::string type_label(const std::optional<std::string>& type) {
  // An empty optional equals none of these strings, so a missing type gets an empty label, as does
  // an unknown one.
  if (type == "missable") return "Missable";
  if (type == "progression") return "Progression";
  if (type == "win_condition") return "Win Condition";
  return {};
}

bool blank(std::string_view text) { return core::trim_white_space(text).empty(); }

}  // namespace

std::string ra_host() {
  auto value = platform::env_text("KZ7_RA_HOST");
  // A value that is blank or not UTF-8 falls back to the built-in address. An accepted one is
  // returned as it is, spaces included; `exchange` removes trailing slashes later.
  if (value && is_text(*value) && !blank(*value)) return *value;
  return std::string(RA_DEFAULT_BASE);
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The unsigned cast keeps bytes above 127 positive, so each gives exactly two hex digits: 0xE9
    // becomes "%E9". A space becomes "%20", not a plus sign.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::optional<RaGame> ra_built_game() {
  if (RA_GAME_ID == 0 || RA_GAME_HASH.empty()) return std::nullopt;
  return RaGame{RA_GAME_ID, std::string(RA_GAME_HASH)};
}

namespace {

std::expected<std::string, Failure> exchange(std::string_view base, std::string_view body, const RaLimits& limits) {
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string url = fmt::format("{}/dorequest.php", base);
  // This comes before the request is built, because the body carries a password or token.
  if (auto secure = check_secure(url); !secure) {
    return std::unexpected(Failure{fmt::format(fmt::runtime(kUnreachable), secure.error())});
  }
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"User-Agent", fmt::format("Velorum/{}", core::version_text(core::kLauncherVersion))},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = std::string(body);
  request.timeout = limits.timeout;
  // Redirects are confined to the same origin, so the sign-in details do not follow one to a host
  // that was never checked.
  request.redirects = platform::HttpRedirects::SameOrigin;

  std::string reply;
  std::optional<std::string> unreadable;
  auto done = platform::http_exchange(request, {}, [&](std::string_view piece) -> std::expected<void, std::string> {
    // Checked before the piece is appended, so the stored reply never exceeds the limit; a reply
    // of exactly that length passes.
    if (reply.size() + piece.size() > limits.body_limit) {
      unreadable = fmt::format("the reply is longer than {} bytes", limits.body_limit);
      return std::unexpected(*unreadable);
    }
    reply.append(piece);
    return {};
  });
  // This must come before the test of `done`: refusing a piece is meant to stop the exchange, and
  // the player would otherwise read that the service could not be reached instead of that its
  // reply was too long.
  if (unreadable) return std::unexpected(Failure{fmt::format(fmt::runtime(kInvalid), *unreadable)});
  if (!done) {
    // The status and body travel along because `sign_in` looks for the service's own words in
    // them.
    return std::unexpected(Failure{fmt::format(fmt::runtime(kUnreachable), describe(done.error())), done.error().status,
                                   done.error().body});
  }
  if (!is_text(reply)) {
    return std::unexpected(Failure{fmt::format(fmt::runtime(kInvalid), "the reply is not UTF-8 text")});
  }
  return reply;
}

// A sign-in the service refuses with 401 or 403 reached it: the name, the
// password or the token is wrong, in the service's words when it gave them.
std::expected<RaProfile, std::string> sign_in(std::string_view base, std::string_view body, std::string_view user) {
  auto reply = exchange(base, body, {});
  if (reply) return parse_login_reply(*reply, user);
  const Failure& failure = reply.error();
  // Only a refusal says something about the name, password or token; a timeout or server error
  // keeps its own text, so the player is not told that a correct password is wrong.
  if (failure.status != 401 && failure.status != 403) return std::unexpected(failure.text);
  // The body may be cut short or not be JSON at all; reading then fails and the general message
  // below is used.
  auto raw = read_login(failure.body);
  if (raw && !raw->success && raw->error && !blank(*raw->error)) return std::unexpected(*raw->error);
  return std::unexpected(std::string(kWrongSignIn));
}

}  // namespace

std::expected<std::string, std::string> ra_request(std::string_view base, std::string_view body,
                                                   const RaLimits& limits) {
  auto reply = exchange(base, body, limits);
  // Callers of this form get only the text; the status and body are dropped.
  if (!reply) return std::unexpected(std::move(reply.error().text));
  return std::move(*reply);
}

std::expected<RaProfile, std::string> ra_password_login(std::string_view base, std::string_view username,
                                                        std::string_view password) {
  // The name is trimmed, but the password is sent exactly as typed, since spaces can belong to it.
  const std::string_view user = core::trim_white_space(username);
  if (user.empty()) return std::unexpected("Enter your RetroAchievements username.");
  if (password.empty()) return std::unexpected("Enter your RetroAchievements password.");
  return sign_in(base, fmt::format("r=login2&u={}&p={}", form_encode(user), form_encode(password)), user);
}

std::expected<RaProfile, std::string> ra_token_login(std::string_view base, std::string_view username,
                                                     std::string_view token) {
  const std::string_view user = core::trim_white_space(username);
  // The token is trimmed as well, and an empty name or token ends here without a request.
  const std::string_view key = core::trim_white_space(token);
  if (user.empty() || key.empty()) return std::unexpected("Not signed in to RetroAchievements.");
  return sign_in(base, fmt::format("r=login2&u={}&t={}", form_encode(user), form_encode(key)), user);
}

std::expected<GameProgress, std::string> ra_fetch_progress(std::string_view base, std::string_view username,
                                                           std::string_view token, const RaGame& game) {
  const std::string u = form_encode(core::trim_white_space(username));
  const std::string t = form_encode(core::trim_white_space(token));
  const std::string patch_body = fmt::format("r=patch&u={}&t={}&g={}", u, t, game.id);
  const std::string session_body = fmt::format("r=startsession&u={}&t={}&g={}&h=1&m={}", u, t, game.id, game.hash);
  auto patch = ra_request(base, patch_body);
  // Without the achievement set there is nothing to show, so this failure ends the call. A failed
  // session request costs only the unlocks: the empty text passed on below is unreadable as a
  // session, and every achievement then appears locked.
  if (!patch) return std::unexpected(patch.error());
  auto session = ra_request(base, session_body);
  return parse_game_progress(*patch, session ? *session : std::string(), game.id);
}

std::expected<RaProfile, std::string> parse_login_reply(std::string_view reply, std::string_view username) {
  auto raw = read_login(reply);
  if (!raw) return std::unexpected("Unexpected response from RetroAchievements.");
  if (raw->success) {
    // A success without a usable token is still an error, because later requests need the token.
    if (!raw->token || blank(*raw->token)) return std::unexpected("RetroAchievements did not return a session token.");
    RaProfile profile;
    profile.username = std::string(username);
    // The account name stays the one the caller supplied; the service's spelling is used only for
    // display, and only when it is not blank.
    profile.display_name = raw->user && !blank(*raw->user) ? *raw->user : std::string(username);
    profile.token = *raw->token;
    profile.score = raw->score;
    profile.score_softcore = raw->softcore_score;
    return profile;
  }
  if (raw->error && !blank(*raw->error)) return std::unexpected(*raw->error);
  return std::unexpected(std::string(kWrongSignIn));
}

std::expected<GameProgress, std::string> parse_game_progress(std::string_view patch_reply,
                                                             std::string_view session_reply, std::uint32_t game_id) {
  auto patch = read_patch(patch_reply);
  if (!patch) return std::unexpected("Could not parse achievement data from RetroAchievements.");
  if (!patch->success) {
    if (patch->error) return std::unexpected(*patch->error);
    return std::unexpected("RetroAchievements rejected the achievement set request.");
  }
  if (!patch->patch_data) {
    return std::unexpected(fmt::format("RetroAchievements returned no achievement data for {}.", kGameTitle));
  }

  std::unordered_set<std::uint32_t> hardcore, unlocked;
  // The session reply is optional: unreadable or unsuccessful, it leaves both sets empty and
  // raises no error.
  if (auto session = read_session(session_reply); session && session->success) {
    unlocked.insert(session->unlocks.begin(), session->unlocks.end());
    hardcore.insert(session->hardcore_unlocks.begin(), session->hardcore_unlocks.end());
    // Hardcore unlocks count as ordinary ones too: unlocks {1} and hardcore unlocks {2} give
    // `unlocked` {1, 2} and `hardcore` {2}.
    unlocked.insert(session->hardcore_unlocks.begin(), session->hardcore_unlocks.end());
  }

  const RawPatchData& data = *patch->patch_data;
  GameProgress progress;
  // An absent or zero id falls back to the requested game, and an empty title to the built-in one.
  progress.game_id = data.id != 0 ? data.id : game_id;
  progress.title = data.title.empty() ? std::string(kGameTitle) : data.title;
  // Only the core set counts; the service marks it with flags 3.
  for (const auto& def : data.achievements) {
    // Skipped before the counts, so entries outside the core set affect neither the list nor the
    // totals.
    if (def.flags != 3) continue;
    AchievementEntry entry{def.id, def.title, def.description, def.points,
                           false,  false,     def.badge_name,  type_label(def.type)};
    // Hardcore is tested first because it sets both marks; the other branch leaves the hardcore
    // mark false.
    if (hardcore.contains(def.id)) {
      entry.unlocked = entry.unlocked_hardcore = true;
    } else if (unlocked.contains(def.id)) {
      entry.unlocked = true;
    }
    // The totals cover exactly the entries in the list: an unlocked one of 5 points and a locked
    // one of 10 give 1 of 2 achievements and 5 of 15 points.
    progress.total_achievements += 1;
    progress.total_points += entry.points;
    if (entry.unlocked) {
      progress.unlocked_achievements += 1;
      progress.unlocked_points += entry.points;
    }
    progress.achievements.push_back(std::move(entry));
  }
  return progress;
}

}  // namespace velorum::achievements
