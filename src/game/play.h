#pragma once
// Play: the refusals, the gathering of a start's inputs from the shared
// state, the display target, the memory card and the start of the game, as
// the page's Play asks for it. The program enters twice: `start_play` on the
// command, then `watch_game` (watch.h) on the thread it starts for the game.
// The whole flow: docs/architecture.md, "Game launch".
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "achievements/achievements_state.h"
#include "core/folders.h"
#include "core/host.h"
#include "disc/setup_state.h"
#include "game/game_state.h"
#include "game/session.h"
#include "saves/saves_state.h"
#include "settings/settings.h"

namespace velorum::game {

// What play reaches of the shared state while it holds the program's lock.
struct PlayFields {
  GameState& game;
  saves::SavesState& saves;
  const core::DataDirs& data_dirs;
  const core::UserDirs& user_dirs;
  const settings::Settings& settings;
  const disc::SetupState& setup;
  const achievements::AchievementsState& achievements;
  bool moving_game_files = false;  // a data move runs: play waits for it
};

// What play tells the program: the game started (the window goes, the page
// hears it), and it ended with the message for the player (empty for none).
struct GameStarted {
  fs::path session;
  bool operator==(const GameStarted&) const = default;
};
struct GameEnded {
  std::string message;
  bool operator==(const GameEnded&) const = default;
};
using PlayReport = std::variant<GameStarted, GameEnded>;

using PlayHost = core::Host<PlayFields, PlayReport>;

// A started game, for its watcher.
struct PlayedGame {
  GameSession session;
  fs::path card;             // the memory card the game was given
  core::DataDirs data_dirs;  // those of the start
};

// Checks the requirements and refuses as the state asks (each refusal kept
// as the game's notice), gathers the start's inputs and logs the display
// plan, takes the session lock, builds the memory card and starts the game.
// The game is the running one and `GameStarted` told when this returns it.
std::expected<PlayedGame, std::string> start_play(const PlayHost& host);

}  // namespace velorum::game
