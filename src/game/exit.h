#pragma once
// How a game run ended, worked out from its exit status and its game log,
// and what the player is told about it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velorum::game {

// The exit code the game is given when the player stops it.
inline constexpr std::int32_t kStopExitCode = 1;

struct GameExit {
  // Stopped: ended by the player's stop, not by a fault.
  enum class Kind { NormalClose, Crashed, Stopped };
  Kind kind = Kind::Crashed;
  std::optional<std::string> reason;      // the stop reason the game logged (Crashed)
  std::optional<std::int32_t> exit_code;  // the exit status read as signed (Crashed)
  // Crashed on Linux by a signal: the signal, and then no exit code, as the
  // game never returned one.
  std::optional<int> signal;
  bool operator==(const GameExit&) const = default;
};

// "NormalClose", "Stopped", "Crashed { reason: Some(\"...\"), exit_code: Some(1) }",
// or for a signal "Crashed { reason: None, ended_by: \"signal 11, a memory access fault\" }".
std::string debug_text(const GameExit& exit);

// The last "[ee] stopped after ... cycles: <reason>" line gives the reason;
// exit code 0 with the reason "window closed" is a normal close. A game the
// player stopped that then ended with the stop's exit code was stopped, not
// crashed. The exit status classifies, also of an end by a signal (Linux
// reads it as the status of the same fault on Windows); a crash by a signal
// keeps the signal instead of that status.
GameExit classify_game_exit(std::string_view log, std::optional<std::int32_t> exit_code, bool stopped_by_player = false,
                            std::optional<int> signal = std::nullopt);

// Empty for a normal close and for a stop the player asked for. A crash
// names the session folder that has the details, when it is known.
std::string game_exit_message(const GameExit& exit, const std::filesystem::path& session_folder = {});

// Whether the game asked for the renderer to be restarted.
bool renderer_restart_requested(std::string_view log);

}  // namespace velorum::game
