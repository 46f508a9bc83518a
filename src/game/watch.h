#pragma once
// The watch over one started game: wait for its end, classify it, bring the
// memory card back, free the session and tell the launcher.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "game/exit.h"
#include "game/session.h"
#include "saves/library.h"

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

// A card read-back that failed: its text for the log, and what the player is
// told at the game's end.
struct HarvestFailure {
  std::string error;
  std::string message;
};

// What the watcher does through the launcher, each step taking the locks it
// needs itself; none is called with another held.
struct WatchHost {
  std::function<void(std::string_view)> log;
  // Reads the memory card back into the library, under the state's lock.
  std::function<std::expected<saves::Report, HarvestFailure>()> harvest;
  std::function<void()> clear_running;
  std::function<void(const std::string&)> set_notice;
  std::function<void(const std::string&)> ended;  // the end message for the page
};

// The watcher thread's body; owns the session until the card is back.
void watch_game(GameSession session, const fs::path& logs_folder, const WatchHost& host,
                std::chrono::milliseconds interval = kPollInterval);

}  // namespace velorum::game
