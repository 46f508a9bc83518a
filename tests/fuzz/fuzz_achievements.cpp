// The achievement service's replies and the achievement settings file come
// from outside: any bytes may be in them. A readable progress reply must add
// up, and a sign-in must never come back without a token.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "achievements/client.h"
#include "achievements/config.h"
#include "platform/env.h"

using namespace velorum::achievements;

namespace {
// A protected token is opened under the user's key: keep the fuzzer away from
// the desktop's keyring and the player's own key file.
const bool kNoUserKey = [] {
  velorum::platform::unset_env("DBUS_SESSION_BUS_ADDRESS");
  velorum::platform::set_env("XDG_DATA_HOME", "/nonexistent/velorum-fuzz");
  return true;
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto profile = parse_login_reply(text, "ana")) {
    if (profile->token.empty() || profile->username != "ana" || profile->display_name.empty()) std::abort();
  }

  // The patch reply, then after the first newline the session reply.
  const auto split = text.find('\n');
  const std::string_view patch = text.substr(0, split);
  const std::string_view session = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  if (auto progress = parse_game_progress(patch, session)) {
    std::uint32_t unlocked = 0, points = 0, unlocked_points = 0;
    for (const auto& entry : progress->achievements) {
      if (entry.unlocked_hardcore && !entry.unlocked) std::abort();
      points += entry.points;
      if (entry.unlocked) {
        unlocked += 1;
        unlocked_points += entry.points;
      }
    }
    if (progress->total_achievements != progress->achievements.size() || progress->unlocked_achievements != unlocked ||
        progress->total_points != points || progress->unlocked_points != unlocked_points || progress->title.empty()) {
      std::abort();
    }
  }

  if (auto config = parse_ra_config(text)) {
    if (is_signed_in(*config) && config->username.empty()) std::abort();
  }
  return 0;
}
