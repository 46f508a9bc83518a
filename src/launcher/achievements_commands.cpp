/*
 * Answers the page's achievement commands by running the achievements library's steps on the
 * shared state and turning the resulting status into JSON. Each command builds a host, hands it to
 * one library call and passes the result to answer, which keeps an error text as it is or
 * serializes the status. The host's callback takes the state's lock for one step at a time, not
 * for the whole command, so the library can work without the lock between steps.
 */
#include "launcher/achievements_commands.h"

#include <utility>

#include "core/paths.h"

namespace velorum::launcher {

namespace {

// These keys and those of serialize_game use underscores, while most keys of the status around
// them are in camel case; the spelling is part of what the page receives.
nlohmann::ordered_json serialize_entry(const achievements::AchievementEntry& entry) {
  nlohmann::ordered_json json;
  json["id"] = entry.id;
  json["title"] = entry.title;
  json["description"] = entry.description;
  json["points"] = entry.points;
  json["unlocked"] = entry.unlocked;
  json["unlocked_hardcore"] = entry.unlocked_hardcore;
  json["badge_name"] = entry.badge_name;
  json["type_label"] = entry.type_label;
  return json;
}

nlohmann::ordered_json serialize_game(const achievements::GameProgress& game) {
  nlohmann::ordered_json json;
  json["game_id"] = game.game_id;
  json["title"] = game.title;
  json["total_achievements"] = game.total_achievements;
  json["unlocked_achievements"] = game.unlocked_achievements;
  json["total_points"] = game.total_points;
  json["unlocked_points"] = game.unlocked_points;
  // Set before the loop so that a game without achievements still gives an empty array; push_back
  // alone would leave the key out.
  json["achievements"] = nlohmann::ordered_json::array();
  for (const auto& entry : game.achievements) json["achievements"].push_back(serialize_entry(entry));
  return json;
}

Outcome<nlohmann::ordered_json> answer(const std::expected<achievements::RaStatus, std::string>& status) {
  if (!status) return std::unexpected(status.error());
  return serialize_ra_status(*status);
}

}  // namespace

nlohmann::ordered_json serialize_ra_status(const achievements::RaStatus& status) {
  nlohmann::ordered_json json;
  json["enabled"] = status.enabled;
  json["hardcore"] = status.hardcore;
  json["encore"] = status.encore;
  json["signedIn"] = status.signed_in;
  json["username"] = status.username;
  json["displayName"] = status.display_name;
  json["score"] = status.score;
  json["scoreSoftcore"] = status.score_softcore;
  // Without a game the key stays in its place with the value null.
  json["game"] = status.game ? serialize_game(*status.game) : nlohmann::ordered_json(nullptr);
  json["achievementSet"] = status.achievement_set;
  return json;
}

achievements::RaHost achievements_host(const std::shared_ptr<SharedAppState>& shared) {
  achievements::RaHost host;
  // The shared pointer is captured by value, so the state lives at least as long as any copy of
  // this callback.
  host.locked = [shared](const std::function<void(achievements::RaShared&)>& step) {
    auto state = shared->lock();
    // Built under the lock and gone when the callback returns: a step must not keep a reference to
    // the view, nor call locked again from inside, since the mutex is not recursive.
    achievements::RaShared view{state->achievements, core::achievements_config_path(state->user_dirs),
                                state->data_dirs};
    step(view);
  };
  return host;
}

Outcome<nlohmann::ordered_json> ra_login_command(const std::string& username, const std::string& password,
                                                 const std::shared_ptr<SharedAppState>& shared) {
  return answer(achievements::ra_login(achievements_host(shared), username, password));
}

Outcome<nlohmann::ordered_json> ra_status_command(const std::shared_ptr<SharedAppState>& shared) {
  return answer(achievements::ra_status(achievements_host(shared)));
}

// Three bools in a row: a swapped pair would still compile, so the order enabled, hardcore, encore
// has to match at the caller and in ra_set_options.
Outcome<nlohmann::ordered_json> ra_set_options_command(bool enabled, bool hardcore, bool encore,
                                                       const std::shared_ptr<SharedAppState>& shared) {
  return answer(achievements::ra_set_options(achievements_host(shared), enabled, hardcore, encore));
}

Outcome<nlohmann::ordered_json> ra_logout_command(const std::shared_ptr<SharedAppState>& shared) {
  return answer(achievements::ra_logout(achievements_host(shared)));
}

}  // namespace velorum::launcher
