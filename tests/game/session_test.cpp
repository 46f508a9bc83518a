// The session start, lock and folders, and the watch over the real stand-in
// game program ending in each way the watcher tells apart.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "core/text.h"
#include "game/watch.h"
#include "platform/env.h"
#include "platform/file_moves.h"
#include "support/planted_link.h"
#include "support/tree_digest.h"

#include "game_test_support.h"

namespace velorum::game {
namespace {

using namespace test;
using Kind = GameExit::Kind;

// A normal close carries neither a reason nor a code, so an exit that kept its code 0 would not
// compare equal to this.
GameExit normal() { return {Kind::NormalClose, std::nullopt, std::nullopt}; }
// Reason and code are independent: a game may log why it stopped, end with a telling code, do
// both, or do neither when a signal ends it.
GameExit crashed(std::optional<std::string> reason, std::optional<std::int32_t> code) {
  return {Kind::Crashed, std::move(reason), code};
}

TEST(SessionLock, HeldUntilDroppedAndTheFileKeepsItsContent) {
  TempDir dir;
  const auto path = dir / "runtime" / "launcher.lock";
  auto first = acquire_file_lock(path);
  ASSERT_TRUE(first) << first.error().text;
  // The lock refuses a second holder even within one process, which lets these tests probe it
  // without starting another. would_block separates "somebody holds it" from a real failure such
  // as a denied permission, and the two get different messages.
  auto second = acquire_file_lock(path);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().would_block);
  EXPECT_EQ(session_lock_message(second.error()), "Trackfire is already running");
  EXPECT_EQ(session_lock_message({false, "Permission denied"}), "could not lock the game session: Permission denied");
  { SessionLock dropped = std::move(*first); }
  // Written while nobody holds the lock, so the read at the end shows that taking the lock opens
  // the file without emptying it.
  velorum::test::write_text(path, "kept");
  auto again = acquire_file_lock(path);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(platform::read_file(path).value(), "kept");
}

// The same time is passed three times on purpose: the first folder has no suffix and later ones
// count up from -2.
TEST(SessionFolders, EachStartGetsItsOwnFolderEvenWithinOneSecond) {
  TempDir dir;
  const auto first = make_session_folder(dir / "sessions", 1700000000).value();
  const auto second = make_session_folder(dir / "sessions", 1700000000).value();
  const auto third = make_session_folder(dir / "sessions", 1700000000).value();
  EXPECT_EQ(first.filename(), "session-1700000000");
  EXPECT_EQ(second.filename(), "session-1700000000-2");
  EXPECT_EQ(third.filename(), "session-1700000000-3");
  for (const auto* name : {"session-1700000000", "session-1700000000-2", "session-1700000000-12", "session-1"})
    EXPECT_TRUE(is_session_folder_name(name)) << name;
  // A suffix of -1 or -02 is never handed out, so such names count as foreign, as do a second
  // suffix, a capital S and a missing number. Pruning must leave folders with these names alone.
  for (const auto* name : {"session-", "session-17x", "session-1700000000-", "session-1700000000-1",
                           "session-1700000000-02", "Session-1700000000", "notes.txt", "session-1-2-3"})
    EXPECT_FALSE(is_session_folder_name(name)) << name;
}

TEST(SessionFolders, PruningKeepsTheNewestLauncherFoldersAndNothingElseIsTouched) {
  // Two numbered folders are added to each count, giving 27, 23, 20 and 19 against a limit of 20.
  // So 7, 3, 0 and 0 folders must go, which covers both sides of the limit and the limit itself.
  for (const int folders : {25, 21, 18, 17}) {
    TempDir dir;
    const auto sessions = dir / "sessions";
    // Adding 10 keeps the last part at two digits, from 10 up to 34, so the names have equal
    // length and the one ending in 10 is the oldest.
    for (int i = 0; i < folders; ++i) fs::create_directories(sessions / ("session-17000000" + std::to_string(10 + i)));
    // Numbered ones sort by number, not by text: -10 is newer than -9.
    fs::create_directories(sessions / "session-1800000000-9");
    fs::create_directories(sessions / "session-1800000000-10");
    // Entries the launcher did not make: never removed, never counted.
    velorum::test::write_text(sessions / "aaa-notes.txt", "mine");
    fs::create_directories(sessions / "000-my-folder");
    // By its name this would be the oldest session, but it is a plain file, so it must survive and
    // must not use up one of the 20 places.
    velorum::test::write_text(sessions / "session-1000000000", "a file by that name");
    prune_sessions(sessions);
    int left = 0;
    for (const auto& entry : fs::directory_iterator(sessions))
      if (fs::is_directory(entry) && is_session_folder_name(core::path_text(entry.path().filename()))) ++left;
    // With 18 folders the total is exactly 20 and all stay; with 21 it is 23, and 20 are left.
    EXPECT_EQ(left, std::min(20, folders + 2)) << folders;
    EXPECT_TRUE(fs::exists(sessions / "session-1800000000-10"));
    EXPECT_TRUE(fs::exists(sessions / "session-1800000000-9"));
    EXPECT_TRUE(fs::exists(sessions / "aaa-notes.txt"));
    EXPECT_TRUE(fs::exists(sessions / "000-my-folder"));
    EXPECT_TRUE(fs::exists(sessions / "session-1000000000"));
    // The oldest went first.
    if (folders + 2 > 20) {
      EXPECT_FALSE(fs::exists(sessions / "session-1700000010"));
    }
  }
  prune_sessions("/nonexistent/velorum/sessions");  // an unlistable folder stops nothing
}

// A link or junction named like an old session is not the launcher's folder
// and stays; one inside an old session folder goes with it, as itself. The
// player's folder either points at keeps every file.
TEST(SessionFolders, PruningNeverReachesThroughALinkAtOrInAnOldSession) {
  for (const auto kind : velorum::test::link_kinds()) {
    for (const bool in_folder : {false, true}) {
      SCOPED_TRACE(std::string(velorum::test::link_kind_name(kind)) + (in_folder ? " in" : " at") + " a session");
      TempDir dir;
      velorum::test::PlantedLinks links(dir.path());
      velorum::test::fill_player_folder(dir / "player");
      const auto before = velorum::test::tree_digest(dir / "player");
      const auto sessions = dir / "sessions";
      // The newer, real session takes the single place that the prune below allows, which makes
      // the entry ending in 1 the one due for removal.
      fs::create_directories(sessions / "session-1700000002");
      const fs::path old = sessions / "session-1700000001";
      const fs::path link = in_folder ? old / "logs" / "planted" : old;
      // For a link inside a session this makes the old session and its logs folder. For a link in
      // place of a session it makes only the sessions folder, because the link itself must take
      // the old session's name.
      fs::create_directories(link.parent_path());
      ASSERT_TRUE(links.plant(link, dir / "player", kind));

      prune_sessions(sessions, 1);
      // Checked first and in every case: an empty difference means that no file in the player's
      // folder was removed or changed through the link.
      EXPECT_EQ(velorum::test::tree_difference(before, velorum::test::tree_digest(dir / "player")), "");
      EXPECT_TRUE(fs::exists(sessions / "session-1700000002"));
      if (!in_folder) {
        EXPECT_EQ(platform::entry_kind(old), platform::EntryKind::Link);
      } else if (velorum::test::folder_links_removable()) {
        // Where such links can be removed, the old session goes completely, link included.
        // Elsewhere the link has to stay where it was, and the folder around it with it.
        EXPECT_EQ(platform::entry_kind(old), platform::EntryKind::Missing);
      } else {
        EXPECT_EQ(platform::entry_kind(link), platform::EntryKind::Link);
      }
    }
  }
}

TEST(ProcessPolls, OnlyAProcessKnownToHaveEndedIsReportedEnded) {
  using Status = std::expected<std::optional<int>, std::string>;
  using Ended = std::expected<bool, std::string>;
  struct Case {
    Status status;
    Ended ended;
    ProcessPoll expected;
  };
  // A status that was read decides alone: code 3 means ended, and no code means running even if
  // the second question says ended. Only when the status query fails does that answer count, and
  // then without a code. If both fail, the process is taken as still running, so that a live game
  // is not given up.
  const std::vector<Case> cases{
      {Status(std::optional<int>(3)), Ended(false), {true, 3}},
      {Status(std::optional<int>()), Ended(true), {false, std::nullopt}},
      {Status(std::unexpected("query failed")), Ended(true), {true, std::nullopt}},
      {Status(std::unexpected("query failed")), Ended(false), {false, std::nullopt}},
      {Status(std::unexpected("query failed")), Ended(std::unexpected("no answer")), {false, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_poll(c.status, [&] { return c.ended; }), c.expected);
  // A child that holds no process counts as ended with no code, so a loop that waits for the end
  // cannot hang on it.
  GameChild empty;
  EXPECT_EQ(empty.poll(), (ProcessPoll{true, std::nullopt}));
}

TEST(SessionStart, TheStandInGetsItsArgumentsEnvironmentFolderAndIni) {
  TempDir dir;
  // These go into the test's own environment, which the game inherits. One is set anew by the
  // plan, one is let through, and one must be removed. They are unset right after the start,
  // before the first assertion can leave the test, so that later tests do not inherit them.
  platform::set_env("KZ7_FULLSCREEN", "inherited");
  platform::set_env("KZ7_ASPECT_FOV_EXTRA", "7");
  platform::set_env("PS2_OTHER", "x");
  // The first name is also set by the plan and the second is one that the plan strips from the
  // inherited environment. Both must arrive with these values, so the extra variables are applied
  // last.
  auto start = stand_in_start(dir.path(), {{"KZ7_RENDERER", "extra-wins"}, {"KZ7_CONTROLS_FILE", "/c.toml"}});
  auto session = start_game_process(start);
  platform::unset_env("KZ7_FULLSCREEN");
  platform::unset_env("KZ7_ASPECT_FOV_EXTRA");
  platform::unset_env("PS2_OTHER");
  ASSERT_TRUE(session) << session.error();
  const auto record = wait_for_record(session->session);
  const auto exit = wait_game_exit(*session, std::chrono::milliseconds(20));
  EXPECT_EQ(exit.kind, Kind::NormalClose) << debug_text(exit);

  const auto data = dir / "data";
  EXPECT_EQ(session->session.parent_path(), data / "sessions");
  EXPECT_EQ(session->game_log, session->session / "game.log");
  // Both sides are resolved because the scratch folder may be reached through a link, while a
  // process sees its working folder by the real path.
  EXPECT_EQ(fs::canonical(record["cwd"].get<std::string>()), fs::canonical(session->session));
  const std::vector<std::string> args{core::path_text(start.elf_file),
                                      "--ntsc",
                                      "--disc",
                                      core::path_text(start.disc_image),
                                      "--frames",
                                      "0",
                                      "--memcard",
                                      core::path_text(data / "runtime" / "card.ps2"),
                                      "--misses",
                                      core::path_text(session->session / "misses.txt"),
                                      "--window"};
  EXPECT_EQ(record["argv"], nlohmann::json(args));
  const auto& env = record["env"];
  // The "1" comes from fullscreen being on in the start's settings and replaces the inherited
  // text.
  EXPECT_EQ(env["KZ7_FULLSCREEN"], "1");
  EXPECT_EQ(env["KZ7_ASPECT_FOV_EXTRA"], "7");
  EXPECT_FALSE(env.contains("PS2_OTHER"));
  EXPECT_EQ(env["PS2_GS"], "gpu");
  EXPECT_EQ(env["KZ7_PRESENT_MODE"], "mailbox");
  EXPECT_EQ(env["KZ7_RENDERER"], "extra-wins");
  EXPECT_EQ(env["KZ7_CONTROLS_FILE"], "/c.toml");
  EXPECT_EQ(env["KZ7_GS_PROCESS_SHA256"], std::string(64, 'b'));
  EXPECT_EQ(env["KZ7_GS_CONFIG"], core::path_text(session->session / "kz7-gs.ini"));
  EXPECT_FALSE(env.contains("KZ7_MONITOR"));
  const std::string ini = record["ini"];
  // The game reports the INI text that it read, so equality shows that the file was complete
  // before the game started.
  EXPECT_EQ(ini, platform::read_file(session->session / "kz7-gs.ini").value());
  EXPECT_NE(ini.find("Cache = " + core::path_text(data / "gs" / "cache")), std::string::npos) << ini;
  EXPECT_NE(ini.find("\r\n"), std::string::npos);
  const auto log = read_game_log(session->game_log);
  EXPECT_TRUE(log.starts_with("[stand-in] game started")) << log;
}

struct EndCase {
  const char* name;
  EnvPairs env;
  GameExit expected;
};

// Each case starts a real process and takes its end through the same watcher that a played game
// uses, so the exit status and the log are both real.
class StandInEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(StandInEnds, TheWatcherClassifiesTheEnd) {
  TempDir dir;
  auto session = start_game_process(stand_in_start(dir.path(), GetParam().env));
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(wait_game_exit(*session, std::chrono::milliseconds(20)), GetParam().expected);
}

#ifdef _WIN32
// An access violation, and what the C runtime's abort() exits with.
const GameExit kFault = crashed(std::nullopt, -1073741819);
const GameExit kAbort = crashed(std::nullopt, 3);
#else
// The signals themselves, not the Windows status that stands for them.
GameExit by_signal(int signal) {
  // An end by signal has no exit code; the signal number takes its place, and comparing whole
  // results fails if a code were made up for it.
  GameExit exit = crashed(std::nullopt, std::nullopt);
  exit.signal = signal;
  return exit;
}
const GameExit kFault = by_signal(SIGSEGV);
const GameExit kAbort = by_signal(SIGABRT);
#endif

// A clean close needs both code 0 and no bad reason. "window closed" with code 1 is a crash, and
// so is "tlb miss" with code 0; each keeps its reason and its code. Code 42 without a logged
// reason leaves the reason empty.
INSTANTIATE_TEST_SUITE_P(
    EachWay, StandInEnds,
    ::testing::Values(EndCase{"quit", {}, normal()},
                      EndCase{"quit_with_code",
                              {{"STAND_IN_GAME_END", "exit:1"}, {"STAND_IN_GAME_STOP", "window closed"}},
                              crashed("window closed", 1)},
                      EndCase{"stop_reason",
                              {{"STAND_IN_GAME_END", "exit:0"}, {"STAND_IN_GAME_STOP", "tlb miss"}},
                              crashed("tlb miss", 0)},
                      EndCase{"exit_code", {{"STAND_IN_GAME_END", "exit:42"}}, crashed(std::nullopt, 42)},
                      EndCase{"fault", {{"STAND_IN_GAME_END", "segv"}}, kFault},
                      EndCase{"abort", {{"STAND_IN_GAME_END", "abort"}}, kAbort}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionStart, AStopEndsAHangingGameWithCodeOneAndFreesTheLockOnlyWithTheSession) {
  TempDir dir;
  const auto start = stand_in_start(dir.path(), {{"STAND_IN_GAME_END", "hang"}});
  auto session = start_game_process(start);
  ASSERT_TRUE(session) << session.error();
  // Waits until the game is up and has written its record, so that the stop below reaches a
  // running game and not one still starting.
  wait_for_record(session->session);
  // A second start while the first holds the session: refused before any folder.
  auto second = start_game_process(start);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Trackfire is already running");
  // One entry proves that the refused start took the lock before it made a folder; in the other
  // order, each refused attempt would leave an empty session behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "data" / "sessions"), fs::directory_iterator()), 1);
  EXPECT_FALSE(session->child->poll().ended);
  ASSERT_TRUE(session->child->terminate(1));
  ASSERT_TRUE(session->child->terminate(1));  // again: the ended game is left alone
  // Stopped as asked, not crashed.
  EXPECT_EQ(wait_game_exit(*session, std::chrono::milliseconds(20)), (GameExit{Kind::Stopped, {}, {}}));
  EXPECT_FALSE(start_game_process(start));  // still held: the session lives on
  { GameSession done = std::move(*session); }
  // Moving the session into a short-lived scope destroyed it and so released the lock. This start
  // has no "hang" setting, so the game ends by itself.
  auto third = start_game_process(stand_in_start(dir.path()));
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(wait_game_exit(*third, std::chrono::milliseconds(20)).kind, Kind::NormalClose);
}

TEST(SessionStart, AMissingProgramFailsAfterTheFolderTheIniAndAnEmptyLog) {
  TempDir dir;
  auto start = stand_in_start(dir.path());
  start.program = dir / "game" / "kz7vulkan-missing";
  auto session = start_game_process(start);
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().starts_with("could not start " + core::path_text(start.program) + ": "))
      << session.error();
  // The scratch root is new and had a single start, so the first entry is that start's folder. It
  // stays after the failure, with the INI and an empty log.
  const auto folder = fs::directory_iterator(dir / "data" / "sessions")->path();
  EXPECT_TRUE(fs::exists(folder / "kz7-gs.ini"));
  EXPECT_EQ(platform::read_file(folder / "game.log").value(), "");
  // The lock was let go with the failure.
  EXPECT_TRUE(acquire_file_lock(dir / "data" / "runtime" / "launcher.lock"));
}

TEST(Watcher, HarvestsFreesTheSessionClearsAndTellsInThatOrder) {
  TempDir dir;
  auto session = start_game_process(stand_in_start(
      dir.path(),
      {{"STAND_IN_GAME_RESTART", "1"}, {"STAND_IN_GAME_END", "exit:0"}, {"STAND_IN_GAME_STOP", "window closed"}}));
  ASSERT_TRUE(session) << session.error();
  const auto lock_path = dir / "data" / "runtime" / "launcher.lock";
  // The shared state around the watch; the card was never written, so its
  // read-back finds nothing to bring in.
  GameState game{session->child, ""};
  saves::SavesState saves;
  saves.library = {dir / "player" / "Saves", dir / "player" / "Replays", dir / "player" / "backups"};
  const core::DataDirs data_dirs{dir / "data"};
  const core::UserDirs user_dirs;
  const settings::Settings settings;
  const disc::SetupState setup;
  const achievements::AchievementsState achievements;
  std::vector<std::string> steps;
  PlayHost host{
      .locked =
          [&](const std::function<void(PlayFields&)>& step) {
            // Probes the lock before the step runs. If it was free, the probe's own hold is a
            // temporary that ends with this statement, so it cannot get in the way of the step or
            // of a later probe.
            const std::string held = acquire_file_lock(lock_path) ? "lock free" : "lock held";
            const auto notice = game.notice;
            const bool running = game.child != nullptr;
            PlayFields fields{game, saves, data_dirs, user_dirs, settings, setup, achievements};
            step(fields);
            // The watcher's steps carry no names, so each is told by what it changed: a new
            // notice, a child that was cleared, or neither, which is the harvest.
            if (game.notice != notice)
              steps.push_back("notice: " + game.notice);
            else if (running && !game.child)
              steps.push_back("clear: " + held);
            else
              steps.push_back("harvest: " + held);
          },
      .tell = [&](const PlayReport& report) { steps.push_back("ended: " + std::get<GameEnded>(report).message); },
      .log = [&](std::string_view line) { steps.emplace_back(line); }};
  // Copied first, because the session is moved into the watcher on the next line and the expected
  // log text still needs this path.
  const auto game_log = session->game_log;
  watch_game(PlayedGame{std::move(*session), dir / "data" / "card.ps2", data_dirs}, host,
             std::chrono::milliseconds(20));
  const std::string restart = renderer_failure_message("GSdx stopped while playing", dir / "data" / "logs");
  // The card is harvested while the lock is held, so no second start can use the card meanwhile.
  // The lock is free by the time the child is cleared, so whoever sees no game running can start
  // one. The report comes last and carries the restart message although the exit itself counts as
  // a normal close.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "harvest: lock held",
                       R"(card harvested: Report { added: [], unchanged: [], skipped: [], replaced_active: false })",
                       "notice: " + restart,
                       "clear: lock free",
                       "game ended: NormalClose (log " + core::path_text(game_log) + ")",
                       "GSdx asked for a restart; the launcher does not start Facet 1.1",
                       "ended: " + restart,
                   }));
}

TEST(GameLog, OnlyItsEndIsReadFromItsFirstWholeLine) {
  TempDir dir;
  const fs::path log = dir / "game.log";
  // Both lines lie far before the part that is read. If they were seen, the log would speak of a
  // tlb miss and a restart that the end of the log does not show.
  std::string text = "[ee] stopped after 1 cycles: tlb miss\n[gs-ipc] restart requested: renderer donor (Facet 1.1)\n";
  const std::string filler = "[ee] frame \xc3\xa9t\xc3\xa9\n";  // two letters of two bytes each
  while (text.size() < 3 * kGameLogTail) text += filler;
  text += "[ee] stopped after 2 cycles: window closed\n";
  ASSERT_FALSE(platform::write_file_flushed(log, text));
  const std::string read = read_game_log(log);
  EXPECT_LE(read.size(), kGameLogTail);
  // A cut can fall inside a line or inside a two-byte letter, so the broken first line is dropped.
  // That costs at most one filler line of 17 bytes, and the text must therefore be longer than the
  // tail size less 18.
  EXPECT_GT(read.size(), kGameLogTail - filler.size() - 1);
  EXPECT_TRUE(read.starts_with(filler));
  EXPECT_TRUE(read.ends_with("window closed\n"));
  EXPECT_EQ(classify_game_exit(read, 0).kind, GameExit::Kind::NormalClose);
  // A small log is read whole.
  ASSERT_FALSE(platform::write_file_flushed(log, "[ee] stopped after 2 cycles: tlb miss"));
  // With nothing cut off, the first line is kept even though it is the only one and has no newline
  // at its end.
  EXPECT_EQ(read_game_log(log), "[ee] stopped after 2 cycles: tlb miss");
}

}  // namespace
}  // namespace velorum::game
