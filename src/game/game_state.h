#pragma once
// The game launch's part of the shared state: the running game and what the
// player was last told of a start. `AppState` holds one, guarded by its lock.
#include <memory>
#include <string>

namespace velorum::game {

class GameChild;

struct GameState {
  // The running game; none while no game runs.
  std::shared_ptr<GameChild> child;
  // The last refusal of play, emptied by a start, then the end message of
  // that game.
  std::string notice;
};

}  // namespace velorum::game
