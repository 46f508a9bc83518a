#pragma once
// The page's commands of the game launch: play and stop_game.
#include <memory>

#include "launcher/command_glue.h"

namespace velorum::launcher {

class SharedAppState;

// Checks the requirements and the state, builds the memory card, starts the
// game in the launcher's job, hides the window and starts the game's watcher.
Outcome<void> play(const App& app, const std::shared_ptr<SharedAppState>& shared);

// Ends the running game with exit code 1; nothing without one.
Outcome<void> stop_game(const std::shared_ptr<SharedAppState>& shared);

}  // namespace velorum::launcher
