// How a run ended, from its game log and exit status, and the texts for it.
#include <gtest/gtest.h>

#include "game/exit.h"

namespace velorum::game {
namespace {

using Kind = GameExit::Kind;

GameExit normal() { return {Kind::NormalClose, std::nullopt, std::nullopt}; }
GameExit crashed(std::optional<std::string> reason, std::optional<std::int32_t> code) {
  return {Kind::Crashed, std::move(reason), code};
}
GameExit by_signal(std::optional<std::string> reason, int signal) {
  GameExit exit = crashed(std::move(reason), std::nullopt);
  exit.signal = signal;
  return exit;
}

TEST(GameExitClassification, FromTheLastStopLineAndTheExitCode) {
  struct Case {
    std::string log;
    std::optional<std::int32_t> code;
    GameExit expected;
    std::string debug;
  };
  const std::string quit = "boot\n[ee] stopped after 991 cycles: window closed\n";
  const std::vector<Case> cases{
      {quit, 0, normal(), "NormalClose"},
      {quit, 1, crashed("window closed", 1), "Crashed { reason: Some(\"window closed\"), exit_code: Some(1) }"},
      {quit, std::nullopt, crashed("window closed", std::nullopt),
       "Crashed { reason: Some(\"window closed\"), exit_code: None }"},
      {"", 0, crashed(std::nullopt, 0), "Crashed { reason: None, exit_code: Some(0) }"},
      {"", -1073741819, crashed(std::nullopt, -1073741819), "Crashed { reason: None, exit_code: Some(-1073741819) }"},
      {"", std::nullopt, crashed(std::nullopt, std::nullopt), "Crashed { reason: None, exit_code: None }"},
      // The later stop line counts; one without " cycles: " does not.
      {"[ee] stopped after 1 cycles: first\n[ee] stopped after 2 cycles:second\n", 0, crashed("first", 0), ""},
      {"[ee] stopped after 1 cycles: tlb miss\n[ee] stopped after 2 cycles: window closed\n", 0, normal(), ""},
      // Blanks and a carriage return around the line are trimmed.
      {"  [ee] stopped after 5 cycles: window closed   \r\n", 0, normal(), ""},
      {"[ee] stopped after x cycles: say \"hi\" \\o/", 3, crashed("say \"hi\" \\o/", 3),
       "Crashed { reason: Some(\"say \\\"hi\\\" \\\\o/\"), exit_code: Some(3) }"},
      {"[ee] stopped after ", 0, crashed(std::nullopt, 0), ""},
      {"[ee] stopped after  cycles: x", 0, crashed("x", 0), ""},
      // Trimmed first: the blank after the colon goes with the line's end.
      {"[ee] stopped after 7 cycles: ", 0, crashed(std::nullopt, 0), ""},
  };
  for (const auto& c : cases) {
    const auto exit = classify_game_exit(c.log, c.code);
    EXPECT_EQ(exit, c.expected) << c.log;
    if (!c.debug.empty()) {
      EXPECT_EQ(debug_text(exit), c.debug);
    }
  }
}

TEST(GameExitClassification, AStopThePlayerAskedForIsNoCrash) {
  struct Case {
    std::string log;
    std::optional<std::int32_t> code;
    GameExit expected;
  };
  const GameExit stopped{Kind::Stopped, std::nullopt, std::nullopt};
  const std::vector<Case> cases{
      {"", kStopExitCode, stopped},
      // A stop line the game wrote before the stop reached it changes nothing.
      {"[ee] stopped after 9 cycles: tlb miss\n", kStopExitCode, stopped},
      // The game had ended on its own before the stop: its own end counts.
      {"[ee] stopped after 9 cycles: window closed\n", 0, normal()},
      {"", -1073741819, crashed(std::nullopt, -1073741819)},
      {"", std::nullopt, crashed(std::nullopt, std::nullopt)},
  };
  for (const auto& c : cases) {
    const auto exit = classify_game_exit(c.log, c.code, true);
    EXPECT_EQ(exit, c.expected) << c.log << " / " << c.code.value_or(-1);
  }
  EXPECT_EQ(debug_text(stopped), "Stopped");
  EXPECT_EQ(game_exit_message(stopped), "");
  // Without the player's stop, the same end is a crash.
  EXPECT_EQ(classify_game_exit("", kStopExitCode), crashed(std::nullopt, 1));
}

// A crash by a signal (Linux) is classified by the status that stands for its
// fault, as on Windows, and keeps the signal in place of that status.
TEST(GameExitClassification, ASignalKeepsTheCrashAndReplacesTheStatus) {
  const GameExit segv = by_signal(std::nullopt, 11);
  EXPECT_EQ(classify_game_exit("", -1073741819, false, 11), segv);
  EXPECT_EQ(classify_game_exit("", -1073741819, true, 11), segv);
  EXPECT_EQ(classify_game_exit("[ee] stopped after 3 cycles: tlb miss\n", -1073741819, false, 11),
            by_signal("tlb miss", 11));
  // A kill from outside reads as Windows' end of a program (1): a stop the
  // player asked for at the same time still counts as the stop.
  EXPECT_EQ(classify_game_exit("", kStopExitCode, true, 15).kind, Kind::Stopped);
  EXPECT_EQ(classify_game_exit("", kStopExitCode, false, 15), by_signal(std::nullopt, 15));
#ifndef _WIN32
  EXPECT_EQ(debug_text(segv), "Crashed { reason: None, ended_by: \"signal 11, a memory access fault\" }");
#endif
}

TEST(GameExitClassification, MessagesNameTheSessionFolder) {
  const std::filesystem::path folder = std::filesystem::path("data") / "sessions" / "session-1700000000";
  const std::string at = " The session folder has the details: " + folder.string() + ".";
  struct Case {
    GameExit exit;
    std::string message;
  };
  const std::vector<Case> cases{
      {normal(), ""},
      {crashed("window closed", 1), "Trackfire stopped unexpectedly (window closed)." + at},
      {crashed(std::nullopt, -1073741819), "Trackfire stopped unexpectedly (exit code -1073741819)." + at},
      {crashed(std::nullopt, 0), "Trackfire stopped unexpectedly (exit code 0)." + at},
      {crashed(std::nullopt, std::nullopt), "Trackfire stopped unexpectedly." + at},
#ifndef _WIN32
      {by_signal(std::nullopt, 11),
       "Trackfire stopped unexpectedly (it was ended by signal 11, a memory access fault)." + at},
      {by_signal(std::nullopt, 6),
       "Trackfire stopped unexpectedly (it was ended by signal 6, the program aborting itself)." + at},
      {by_signal(std::nullopt, 10), "Trackfire stopped unexpectedly (it was ended by signal 10, SIGUSR1)." + at},
      // The game's own stop reason says more than the signal.
      {by_signal("tlb miss", 11), "Trackfire stopped unexpectedly (tlb miss)." + at},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(game_exit_message(c.exit, folder), c.message) << debug_text(c.exit);
  // Without a known folder the sentence ends where it always did.
  EXPECT_EQ(game_exit_message(crashed(std::nullopt, 1)),
            "Trackfire stopped unexpectedly (exit code 1). The session folder has the details.");
}

TEST(GameExitClassification, RendererRestartLineAnywhere) {
  EXPECT_TRUE(renderer_restart_requested("a\nx [gs-ipc] restart requested: renderer donor (Facet 1.1) y\nb"));
  EXPECT_FALSE(renderer_restart_requested("[gs-ipc] restart requested: renderer donor (Facet 1.1\n)"));
  EXPECT_FALSE(renderer_restart_requested(""));
}

}  // namespace
}  // namespace velorum::game
