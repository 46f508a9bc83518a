#include "game/watch.h"

#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/text.h"
#include "game/launch_plan.h"
#include "platform/files.h"
#include "platform/lossy_utf8.h"

namespace velorum::game {

std::string read_game_log(const fs::path& game_log) {
  auto text = platform::read_file(game_log);
  if (!text || platform::lossy_utf8(*text) != *text) return {};
  return std::move(*text);
}

GameExit wait_game_exit(const GameSession& session, std::chrono::milliseconds interval) {
  std::optional<int> exit_code;
  while (true) {
    const ProcessPoll polled = session.child ? session.child->poll() : ProcessPoll{true, std::nullopt};
    if (polled.ended) {
      exit_code = polled.exit_code;
      break;
    }
    std::this_thread::sleep_for(interval);
  }
  return classify_game_exit(read_game_log(session.game_log), exit_code);
}

void watch_game(GameSession session, const fs::path& logs_folder, const WatchHost& host,
                std::chrono::milliseconds interval) {
  const GameExit exit = wait_game_exit(session, interval);
  const std::string log_text = read_game_log(session.game_log);
  std::optional<std::string> restart;
  if (renderer_restart_requested(log_text))
    restart = renderer_failure_message("GSdx stopped while playing", logs_folder);
  if (auto report = host.harvest()) {
    host.log(fmt::format("card harvested: {}", saves::debug_report(*report)));
  } else {
    host.log(fmt::format("card not harvested: {}", report.error()));
  }
  const fs::path game_log = session.game_log;
  std::string message = restart ? *restart : game_exit_message(exit);
  {
    // Frees the session lock: a new start may take it from here on.
    GameSession done = std::move(session);
  }
  // The end's message is in place before the game reads as ended, so whoever
  // sees it ended also sees why.
  host.set_notice(message);
  host.clear_running();
  host.log(fmt::format("game ended: {} (log {})", debug_text(exit), core::path_text(game_log)));
  if (restart) host.log("GSdx asked for a restart; the launcher does not start Facet 1.1");
  host.ended(message);
}

}  // namespace velorum::game
