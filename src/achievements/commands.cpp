/*
 * Carries out the four account commands by alternating short locked steps with web requests made
 * between them. Sign-in and status note achievements_generation in their first step and compare it
 * in later ones, so a reply that arrives after another command's change is not written over it.
 * Sign-in, options and sign-out raise that counter, while a status refresh only reads it. Settings
 * are loaded from the file again in each later step, and ra_status_view turns them into the
 * answer.
 */
#include "achievements/commands.h"

#include <fmt/format.h>

#include <tuple>
#include <type_traits>
#include <utility>

#include "core/log.h"

namespace velorum::achievements {
namespace {

using Answer = std::expected<RaStatus, std::string>;

// Runs one step under the shared state's lock and gives back what it gave.
template <class Step>
std::invoke_result_t<Step, RaShared&> under_lock(const RaHost& host, Step&& step) {
  // The optional lets a step return a type without a default constructor. The dereference below
  // relies on `with` having run the step by the time it returns.
  std::optional<std::invoke_result_t<Step, RaShared&>> out;
  host.with([&](RaShared& shared) { out.emplace(step(shared)); });
  return std::move(*out);
}

// The game's progress for the account, none when it could not be fetched (the
// answer then carries no game). Without the game's identity there is no
// achievement set to ask for.
std::optional<GameProgress> fetch_progress(const std::string& base, const RaConfig& account,
                                           const std::optional<RaGame>& game) {
  if (!game) return std::nullopt;
  auto progress = ra_fetch_progress(base, account.username, account.token, *game);
  // The error text ends here, so a failed fetch and a build without an identity both give no game;
  // the status tells them apart by achievement_set.
  if (!progress) return std::nullopt;
  return std::move(*progress);
}

}  // namespace

RaStatus ra_status_view(const RaConfig& config, std::optional<GameProgress> game, bool achievement_set) {
  RaStatus status;
  status.enabled = config.enabled;
  status.hardcore = config.hardcore;
  status.encore = config.encore;
  status.signed_in = is_signed_in(config);
  status.username = config.username;
  status.display_name = config.display_name.empty() ? config.username : config.display_name;
  status.score = config.score;
  status.score_softcore = config.score_softcore;
  status.game = std::move(game);
  status.achievement_set = achievement_set;
  return status;
}

// A refused password returns before anything is stored, but the counter stays raised, so a refresh
// that was under way then answers without a game.
Answer ra_login(const RaHost& host, std::string_view username, std::string_view password) {
  // Raised before the request, so a refresh already on its way drops what it brings.
  const auto [generation, game] = under_lock(
      host, [](RaShared& shared) { return std::pair(++shared.state.achievements_generation, shared.state.game); });
  const bool has_set = game.has_value();
  const std::string base = ra_host();
  auto profile = ra_password_login(base, username, password);
  if (!profile) return std::unexpected(profile.error());

  // Carries results out of the locked step, since the log line and the progress fetch run after
  // the lock is released. When `answer` is set, the other two fields are empty and unused.
  struct Stored {
    std::optional<Answer> answer;  // the command ends here with it
    RaConfig config;
    core::DataDirs data_dirs;
  };
  Stored stored = under_lock(host, [&](RaShared& shared) -> Stored {
    RaConfig config = load_ra_config(shared.config_path);
    // Another achievement command changed the settings meanwhile: its result stands.
    if (shared.state.achievements_generation != generation) {
      // If this sign-in took generation 5 and a sign-out made it 6 during the request, the new
      // token is dropped unsaved and the answer shows the account as the file now has it, not an
      // error.
      return {ra_status_view(config, std::nullopt, has_set), {}, {}};
    }
    config.username = profile->username;
    config.token = profile->token;
    config.display_name = profile->display_name;
    config.score = profile->score;
    config.score_softcore = profile->score_softcore;
    config.enabled = true;
    if (auto saved = save_ra_config(config, shared.config_path); !saved) {
      return {std::unexpected(saved.error()), {}, {}};
    }
    return {std::nullopt, std::move(config), shared.data_dirs};
  });
  if (stored.answer) return std::move(*stored.answer);

  core::append_log_line(stored.data_dirs,
                        fmt::format("retroachievements: signed in as {}", stored.config.display_name));
  auto progress = fetch_progress(base, stored.config, game);
  return under_lock(host, [&](RaShared& shared) -> Answer {
    // The progress belongs to the account just signed in, which may have been replaced during the
    // fetch. Only the progress is dropped then; the answer still succeeds with the settings now on
    // file.
    if (shared.state.achievements_generation != generation) progress.reset();
    return ra_status_view(load_ra_config(shared.config_path), std::move(progress), has_set);
  });
}

Answer ra_status(const RaHost& host) {
  const auto [before, generation, game] = under_lock(host, [](RaShared& shared) {
    return std::tuple(load_ra_config(shared.config_path), shared.state.achievements_generation, shared.state.game);
  });
  const bool has_set = game.has_value();
  // Without an account there is nothing to ask the service, so this path makes no request.
  if (!is_signed_in(before)) return ra_status_view(before, std::nullopt, has_set);

  const std::string base = ra_host();
  // A token the service no longer takes leaves the stored account as it is.
  auto profile = ra_token_login(base, before.username, before.token);
  // Fetched even when the token sign-in failed: the two results are independent, and either can
  // reach the answer without the other.
  auto progress = fetch_progress(base, before, game);

  return under_lock(host, [&](RaShared& shared) -> Answer {
    RaConfig config = load_ra_config(shared.config_path);
    // The name and token are compared as well as the counter, which catches a settings file that
    // changed without the counter being raised.
    if (shared.state.achievements_generation != generation || config.username != before.username ||
        config.token != before.token) {
      return ra_status_view(config, std::nullopt, has_set);
    }
    // Only the display name and scores are taken from the reply; the stored user name and token
    // stay. Without a profile nothing is saved, and the answer shows the stored scores.
    if (profile) {
      config.display_name = profile->display_name;
      config.score = profile->score;
      config.score_softcore = profile->score_softcore;
      if (auto saved = save_ra_config(config, shared.config_path); !saved) return std::unexpected(saved.error());
    }
    return ra_status_view(config, std::move(progress), has_set);
  });
}

Answer ra_set_options(const RaHost& host, bool enabled, bool hardcore, bool encore) {
  return under_lock(host, [&](RaShared& shared) -> Answer {
    RaConfig config = load_ra_config(shared.config_path);
    config.enabled = enabled;
    config.hardcore = hardcore;
    config.encore = encore;
    if (auto saved = save_ra_config(config, shared.config_path); !saved) return std::unexpected(saved.error());
    // Raised only after the save succeeded, so a failed save leaves a running refresh valid. Once
    // raised, that refresh can no longer save its scores or show its progress.
    shared.state.achievements_generation += 1;
    return ra_status_view(config, std::nullopt, shared.state.game.has_value());
  });
}

Answer ra_logout(const RaHost& host) {
  return under_lock(host, [](RaShared& shared) -> Answer {
    // Loaded first so that the enabled, hardcore and encore choices outlive the sign-out; only the
    // account's own fields are cleared.
    RaConfig config = load_ra_config(shared.config_path);
    config.username.clear();
    config.token.clear();
    config.display_name.clear();
    config.score = 0;
    config.score_softcore = 0;
    if (auto saved = save_ra_config(config, shared.config_path); !saved) return std::unexpected(saved.error());
    shared.state.achievements_generation += 1;
    core::append_log_line(shared.data_dirs, "retroachievements: signed out");
    return ra_status_view(config, std::nullopt, shared.state.game.has_value());
  });
}

}  // namespace velorum::achievements
