/*
 * Keeps the achievement settings in a small TOML file and turns them into the environment
 * variables handed to the game. Loading checks the text and its listed keys, then opens the sealed
 * token; saving seals the token, formats the whole file and replaces the old one. Nothing here
 * locks, so a caller that loads, changes and saves must keep other writers out for the whole
 * sequence, as the achievement commands do with the shared state's lock.
 */
#include "achievements/config.h"

#include <fmt/format.h>

#include "achievements/base64.h"
#include "achievements/client.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/protected_data.h"
#include "settings/settings_file.h"
#include "settings/toml_document.h"

namespace velorum::achievements {
namespace {

namespace fs = std::filesystem;

// Bytes count as text only when sanitize_utf8 finds nothing to change in them.
bool is_text(std::string_view bytes) { return core::sanitize_utf8(bytes) == bytes; }

// Reads one listed key into `out` when it is there; false when it is there
// with another type or out of range.
bool read_flag(const toml::table& table, std::string_view key, bool& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return true;
  // value_exact takes a TOML boolean alone, so `enabled = 1` is refused rather than converted.
  const auto value = node->value_exact<bool>();
  if (!value) return false;
  out = *value;
  return true;
}

// A missing key leaves the optional empty, which counts as valid; only a value that is not a
// string fails.
bool read_text(const toml::table& table, std::string_view key, std::optional<std::string>& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return true;
  const auto* value = node->as_string();
  if (value == nullptr) return false;
  out = value->get();
  return true;
}

bool read_u32(const toml::table& table, std::string_view key, std::uint32_t& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return true;
  const auto* value = node->as_integer();
  // TOML integers are signed 64-bit, so the range is checked before the cast: 4294967295 passes,
  // while 4294967296 would wrap to 0 and is refused, as is -1.
  if (value == nullptr || value->get() < 0 || value->get() > static_cast<std::int64_t>(UINT32_MAX)) return false;
  out = static_cast<std::uint32_t>(value->get());
  return true;
}

// The stored token: the protected one when there is one, else a plain one
// left by an older launcher. A protected token that does not open is none.
std::string stored_token(const std::optional<std::string>& protected_text, const std::optional<std::string>& plain) {
  // Empty protected text, which ra_config_text writes when there is no token, falls through to the
  // plain one. Text that is present but does not open gives an empty token instead, so the account
  // reads as signed out while the other settings survive.
  if (protected_text && !protected_text->empty()) {
    auto sealed = base64_decode(*protected_text);
    if (!sealed) return {};
    auto opened = platform::unprotect_for_user(*sealed);
    if (!opened || !is_text(*opened)) return {};
    return std::move(*opened);
  }
  return plain.value_or(std::string());
}

// The value comes back untrimmed; trimming here only decides whether it is blank.
std::optional<std::string> nonblank_env(std::string_view name) {
  auto value = platform::env_text(name);
  if (!value || !is_text(*value) || core::trim_white_space(*value).empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<RaConfig> parse_ra_config(std::string_view text) {
  if (!is_text(text)) return std::nullopt;
  auto table = settings::parse_toml(text);
  if (!table) return std::nullopt;
  RaConfig config;
  std::optional<std::string> username, token_protected, token, display_name;
  // One listed key with a bad value refuses the whole file, and the half-filled config is dropped
  // with it. Keys not listed here are ignored.
  const bool valid = read_flag(*table, "enabled", config.enabled) && read_flag(*table, "hardcore", config.hardcore) &&
                     read_flag(*table, "encore", config.encore) && read_text(*table, "username", username) &&
                     read_text(*table, "token_protected", token_protected) && read_text(*table, "token", token) &&
                     read_text(*table, "display_name", display_name) && read_u32(*table, "score", config.score) &&
                     read_u32(*table, "score_softcore", config.score_softcore);
  if (!valid) return std::nullopt;
  config.username = username.value_or(std::string());
  config.display_name = display_name.value_or(std::string());
  config.token = stored_token(token_protected, token);
  return config;
}

RaConfig load_ra_config(const fs::path& file) {
  // The extra byte lets a file of exactly kRaConfigLimit bytes pass while a longer one fails the
  // size test, so a cut-off text is never parsed. A missing, oversized or invalid file gives the
  // defaults, and the caller is not told which it was.
  auto text = platform::read_regular_file(file, kRaConfigLimit + 1);
  if (!text || text->size() > kRaConfigLimit) return RaConfig{};
  return parse_ra_config(*text).value_or(RaConfig{});
}

std::expected<std::string, std::string> ra_config_text(const RaConfig& config) {
  std::string token_protected;
  if (!config.token.empty()) {
    // A token that cannot be sealed fails the save; it is not written in plain form instead.
    auto sealed = platform::protect_for_user(config.token);
    if (!sealed) return std::unexpected(fmt::format("the session token could not be protected: {}", sealed.error()));
    token_protected = base64_encode(*sealed);
  }
  auto flag = [](bool value) { return value ? "true" : "false"; };
  // The key names must match those parse_ra_config reads. The file is rebuilt from these eight
  // keys alone, so a plain `token` key disappears at the next save, its value now held in
  // token_protected.
  return fmt::format(
      "enabled = {}\nhardcore = {}\nencore = {}\nusername = {}\ntoken_protected = {}\ndisplay_name = {}\n"
      "score = {}\nscore_softcore = {}\n",
      flag(config.enabled), flag(config.hardcore), flag(config.encore), settings::toml_string(config.username),
      settings::toml_string(token_protected), settings::toml_string(config.display_name), config.score,
      config.score_softcore);
}

std::expected<void, std::string> save_ra_config(const RaConfig& config, const fs::path& file) {
  if (auto made = platform::create_folders(file.parent_path(), platform::Access::Private); !made) {
    return std::unexpected(fmt::format("cannot create config folder: {}", made.error()));
  }
  // Formatted before the file is touched, so a sealing failure leaves the earlier settings in
  // place.
  auto text = ra_config_text(config);
  if (!text) return std::unexpected(fmt::format("cannot format retroachievements.toml: {}", text.error()));
  auto saved = platform::replace_file(file, *text, platform::Access::Private);
  if (!saved) {
    // The failure names the file the player knows, whichever step of the
    // replace failed, never the temporary it was written through.
    return std::unexpected(fmt::format("cannot save {}", saved.error()));
  }
  return {};
}

bool is_signed_in(const RaConfig& config) {
  // Both parts are trimmed before the test, so a user name of spaces alone counts as signed out.
  return !core::trim_white_space(config.username).empty() && !core::trim_white_space(config.token).empty();
}

EnvironmentPairs ra_game_environment(const RaConfig& config, const fs::path& cache_folder,
                                     const std::optional<RaGame>& game) {
  // All or nothing: if achievements are off, the account is incomplete or the build has no
  // identity, the game gets none of these variables, not even KZ7_RA_ENABLED.
  if (!config.enabled || !is_signed_in(config) || !game) return {};
  EnvironmentPairs pairs{
      {"KZ7_RA_ENABLED", "1"},
      {"KZ7_RA_HARDCORE", config.hardcore ? "1" : "0"},
      {"KZ7_RA_ENCORE", config.encore ? "1" : "0"},
      {"KZ7_RA_USERNAME", std::string(core::trim_white_space(config.username))},
      {"KZ7_RA_TOKEN", std::string(core::trim_white_space(config.token))},
      {"KZ7_RA_HASH", game->hash},
      {"KZ7_RA_CACHE_DIR", core::path_text(cache_folder)},
  };
  // Added only when the launcher's own variable holds usable text, so the list has seven or eight
  // pairs.
  if (auto host = nonblank_env("KZ7_RA_HOST")) {
    pairs.emplace_back("KZ7_RA_HOST", std::string(core::trim_white_space(*host)));
  }
  return pairs;
}

}  // namespace velorum::achievements
