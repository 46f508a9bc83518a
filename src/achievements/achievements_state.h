#pragma once
// The achievements' part of the launcher's shared state.
#include <cstdint>
#include <optional>

#include "achievements/client.h"

namespace velorum::achievements {

struct AchievementsState {
  // The game's identity on the service: the build's, or none.
  std::optional<RaGame> game = ra_built_game();

  // Raised by a sign-in as it starts and by each saved options change or
  // sign-out; never lowered. A command that went to the network stores what
  // it brought only when the counter still holds the value it saw.
  std::uint64_t achievements_generation = 0;
};

}  // namespace velorum::achievements
