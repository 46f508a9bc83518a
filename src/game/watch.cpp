#include "game/watch.h"

#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/text.h"
#include "game/launch_plan.h"
#include "platform/files.h"
#include "platform/lossy_utf8.h"
#include "saves/session_card.h"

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

// A card read-back that failed: its text for the log, and what the player is
// told at the game's end.
struct HarvestFailure {
  std::string error;
  std::string message;
};

struct GameEnd {
  std::optional<int> exit_code;
  bool stopped = false;
  std::optional<int> signal;
};

GameEnd wait_game_end(const GameSession& session, std::chrono::milliseconds interval) {
  while (true) {
    const ProcessPoll polled = session.child ? session.child->poll() : ProcessPoll{true, std::nullopt};
    if (polled.ended) return {polled.exit_code, session.child && session.child->stopped(), polled.signal};
    std::this_thread::sleep_for(interval);
  }
}

GameExit classify(std::string_view log_text, const GameEnd& end) {
  return classify_game_exit(log_text, end.exit_code, end.stopped, end.signal);
}

}  // namespace

GameExit wait_game_exit(const GameSession& session, std::chrono::milliseconds interval) {
  return classify(read_game_log(session.game_log), wait_game_end(session, interval));
}

void watch_game(PlayedGame game, const PlayHost& host, std::chrono::milliseconds interval) {
  GameSession& session = game.session;
  const GameEnd end = wait_game_end(session, interval);
  // Read once, for both the end's classification and a restart request.
  const std::string log_text = read_game_log(session.game_log);
  const GameExit exit = classify(log_text, end);
  std::optional<std::string> restart;
  if (renderer_restart_requested(log_text))
    restart = renderer_failure_message("GSdx stopped while playing", core::logs_folder(game.data_dirs));
  std::string message = restart ? *restart : game_exit_message(exit, session.session);
  std::expected<saves::Report, HarvestFailure> harvested = std::unexpected(HarvestFailure{});
  std::optional<saves::CardMark> mark;
  host.with([&](PlayFields& fields) {
    auto report = saves::harvest_card(fields.saves, game.card);
    mark = std::exchange(fields.saves.harvested_mark, std::nullopt);
    if (report) {
      harvested = std::move(*report);
      return;
    }
    const auto& problem = fields.saves.harvest_problem;
    harvested = std::unexpected(HarvestFailure{report.error(), problem ? problem->message : report.error()});
  });
  // A write to disk, so without the state's lock; the game still reads as
  // running until after it, so no game start comes in between.
  if (mark) saves::write_card_mark(*mark);
  if (harvested) {
    host.note(fmt::format("card harvested: {}", saves::debug_report(*harvested)));
  } else {
    host.note(fmt::format("card not harvested: {}", harvested.error().error));
    // The save the game wrote is not in the library: the end says so.
    message = message.empty() ? harvested.error().message : fmt::format("{} {}", message, harvested.error().message);
  }
  const fs::path game_log = session.game_log;
  {
    // Frees the session lock: a new start may take it from here on.
    GameSession done = std::move(session);
  }
  // The end's message is in place before the game reads as ended, so whoever
  // sees it ended also sees why.
  host.with([&](PlayFields& fields) { fields.game.notice = message; });
  host.with([](PlayFields& fields) { fields.game.child.reset(); });
  host.note(fmt::format("game ended: {} (log {})", debug_text(exit), core::path_text(game_log)));
  if (restart) host.note("GSdx asked for a restart; the launcher does not start Facet 1.1");
  host.report(GameEnded{message});
}

}  // namespace velorum::game
