#pragma once
// The watch over one started game: wait for its end, classify it, bring the
// memory card back, free the session and tell the program.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "game/exit.h"
#include "game/play.h"
#include "game/session.h"

namespace velorum::game {

inline constexpr std::chrono::milliseconds kPollInterval{250};

// How much of the game log's end is read at the game's end: the stop line
// and a renderer restart request are among the last lines a game writes, and
// a log may have grown to gigabytes.
inline constexpr std::uint64_t kGameLogTail = std::uint64_t{1024} * 1024;

// The game log's last kGameLogTail bytes as text, from the first whole line
// among them; unreadable or not UTF-8 reads as empty.
std::string read_game_log(const fs::path& game_log);

// Blocks until the game is known to have ended. The child's mutex is held
// only for each query, so a stop can come in between two of them.
GameExit wait_game_exit(const GameSession& session, std::chrono::milliseconds interval = kPollInterval);

// The watcher thread's body; owns the session until the card is back. Each
// step on the shared state takes the program's lock through the host on its
// own, and nothing is told or logged with it held.
void watch_game(PlayedGame game, const PlayHost& host, std::chrono::milliseconds interval = kPollInterval);

}  // namespace velorum::game
