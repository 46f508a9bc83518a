#include "launcher/achievements_commands.h"

#include <utility>

#include "core/paths.h"

namespace velorum::launcher {

namespace {

Outcome<nlohmann::ordered_json> answer(const std::expected<achievements::RaStatus, std::string>& status) {
  if (!status) return std::unexpected(status.error());
  return achievements::serialize_ra_status(*status);
}

}  // namespace

achievements::RaLocked ra_locked(const std::shared_ptr<SharedAppState>& shared) {
  return [shared](const std::function<void(achievements::RaShared&)>& step) {
    auto state = shared->lock();
    achievements::RaShared view{state->achievements, core::achievements_config_path(state->user_dirs),
                                state->data_dirs};
    step(view);
  };
}

Outcome<nlohmann::ordered_json> ra_login_command(const std::string& username, const std::string& password,
                                                 const std::shared_ptr<SharedAppState>& shared) {
  return answer(achievements::ra_login(ra_locked(shared), username, password));
}

Outcome<nlohmann::ordered_json> ra_status_command(const std::shared_ptr<SharedAppState>& shared) {
  return answer(achievements::ra_status(ra_locked(shared)));
}

Outcome<nlohmann::ordered_json> ra_set_options_command(bool enabled, bool hardcore, bool encore,
                                                       const std::shared_ptr<SharedAppState>& shared) {
  return answer(achievements::ra_set_options(ra_locked(shared), enabled, hardcore, encore));
}

Outcome<nlohmann::ordered_json> ra_logout_command(const std::shared_ptr<SharedAppState>& shared) {
  return answer(achievements::ra_logout(ra_locked(shared)));
}

}  // namespace velorum::launcher
