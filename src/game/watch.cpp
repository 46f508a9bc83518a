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
  auto tail = platform::read_file_tail(game_log, kGameLogTail);
  if (!tail) return {};
  std::string text = std::move(tail->bytes);
  // A tail that starts inside a line (or a character) starts after it.
  if (!tail->whole) {
    const auto feed = text.find('\n');
    text.erase(0, feed == std::string::npos ? text.size() : feed + 1);
  }
  if (platform::lossy_utf8(text) != text) return {};
  return text;
}

namespace {

struct GameEnd {
  std::optional<int> exit_code;
  bool stopped = false;
};

GameEnd wait_game_end(const GameSession& session, std::chrono::milliseconds interval) {
  while (true) {
    const ProcessPoll polled = session.child ? session.child->poll() : ProcessPoll{true, std::nullopt};
    if (polled.ended) return {polled.exit_code, session.child && session.child->stopped()};
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace

GameExit wait_game_exit(const GameSession& session, std::chrono::milliseconds interval) {
  const GameEnd end = wait_game_end(session, interval);
  return classify_game_exit(read_game_log(session.game_log), end.exit_code, end.stopped);
}

void watch_game(GameSession session, const fs::path& logs_folder, const WatchHost& host,
                std::chrono::milliseconds interval) {
  const GameEnd end = wait_game_end(session, interval);
  // Read once, for both the end's classification and a restart request.
  const std::string log_text = read_game_log(session.game_log);
  const GameExit exit = classify_game_exit(log_text, end.exit_code, end.stopped);
  std::optional<std::string> restart;
  if (renderer_restart_requested(log_text))
    restart = renderer_failure_message("GSdx stopped while playing", logs_folder);
  std::string message = restart ? *restart : game_exit_message(exit);
  if (auto report = host.harvest()) {
    host.log(fmt::format("card harvested: {}", saves::debug_report(*report)));
  } else {
    host.log(fmt::format("card not harvested: {}", report.error().error));
    // The save the game wrote is not in the library: the end says so.
    message = message.empty() ? report.error().message : fmt::format("{} {}", message, report.error().message);
  }
  const fs::path game_log = session.game_log;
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
