#pragma once
// The page's commands of the game launch: play and stop_game.
#include <memory>

#include "game/play.h"
#include "launcher/command_names.h"

namespace velorum::launcher {

class SharedAppState;

// Play's host: the game's fields of the shared state under the state's lock,
// the start and end told to the life cycle and the page, and the launcher's log.
game::PlayHost play_host(const App& app, const std::shared_ptr<SharedAppState>& shared);

// Starts the game as `game::start_play` rules, and its watcher thread.
Outcome<void> play(const App& app, const std::shared_ptr<SharedAppState>& shared);

// Ends the running game with exit code 1; nothing without one.
Outcome<void> stop_game(const std::shared_ptr<SharedAppState>& shared);

}  // namespace velorum::launcher
