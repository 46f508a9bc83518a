// play and stop_game through the launcher's dispatcher with the real pieces:
// game files prepared from the reference disc, a renderer installed from the
// stand-in release service, the stand-in game program as the game, the real
// memory card and save library, and the requirement check answered by the
// stand-in Vulkan driver the loader is pointed at.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "core/digest.h"
#include "core/paths.h"
#include "core/text.h"
#include "disc/prepare.h"
#include "game/session.h"
#include "launcher/app_state.h"
#include "launcher/commands.h"
#include "launcher/launch_tasks.h"
#include "launcher/lifecycle.h"
#include "platform/env.h"
#include "platform/job.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "saves/library.h"
#include "saves_test_support.h"
#include "support/renderer_site.h"

#include "launcher_test_support.h"
#include "support/built_paths.h"
#ifndef _WIN32
#include "support/crash_runner.h"
#endif

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test_support;

const std::vector<std::string> kStandInSwitches{"STAND_IN_GAME_END",   "STAND_IN_GAME_STOP",    "STAND_IN_GAME_SAVE",
                                                "STAND_IN_GAME_CHILD", "STAND_IN_GAME_RESTART", "STAND_IN_GAME_WAIT"};

class GameCommands : public ::testing::Test {
 protected:
  GameCommands() {
    platform::set_env("VK_ICD_FILENAMES", VELORUM_VULKAN_STAND_IN);
    auto state = state_in(temp_.path());
    state.user_dirs.config = temp_.path() / "player" / "config";
    state.setup.identity = disc::load_pinned_identity().value();
    state.saves.library = saves::test::library_in(temp_.path() / "player");
    state.settings.game_dir = temp_.path() / "game";
    state.settings.values["fullscreen"] = "on";
    shared_ = std::make_shared<SharedAppState>(std::move(state));
    EXPECT_TRUE(app_.manage(shared_));
    EXPECT_TRUE(app_.manage(lifecycle_));
  }
  void SetUp() override {
    if (!vulkan_answers()) GTEST_SKIP() << "no Vulkan device answers here: play stops at the requirement check";
  }
  ~GameCommands() override {
    // A game a failed test left running ends here, not with the test run.
    (void)call("stop_game");
    wait_for_game_end();
    platform::unset_env("VK_ICD_FILENAMES");
    for (const auto& name : kStandInSwitches) platform::unset_env(name);
  }

  std::pair<bool, std::string> call(std::string command, json args = json::object()) {
    return Call(app_, std::move(command), std::move(args)).answer();
  }
  json saves_view() {
    const auto [ok, text] = call("saves_list");
    EXPECT_TRUE(ok) << text;
    return json::parse(text);
  }
  fs::path go_on() const { return temp_.path() / "go-on"; }
  // The game set up, an active save and Save 03 in the library, and a game
  // started that writes a save from the seed and ends once go_on() exists.
  void start_waiting_game(const std::string& seed) {
    set_up_game();
    const auto library = shared_->lock()->saves.library;
    ASSERT_TRUE(saves::write_save_folder(saves::active_folder(library), saves::test::game_save(1)));
    ASSERT_TRUE(saves::write_save_folder(library.saves / "Save 03", saves::test::game_save(3)));
    platform::set_env("STAND_IN_GAME_SAVE", seed);
    platform::set_env("STAND_IN_GAME_WAIT", go_on().string());
    ASSERT_EQ(call("play"), std::pair(true, std::string("null")));
  }
  // The stored saves' game files by save name.
  std::map<std::string, std::string> stored_saves() {
    const auto library = shared_->lock()->saves.library;
    std::map<std::string, std::string> out;
    const auto names = saves::list_saves(library);
    EXPECT_TRUE(names);
    for (const auto& name : names.value_or(std::vector<std::string>{}))
      out[name] = read_text(library.saves / name / saves::kGameSaveName / "BASCUS-90000");
    return out;
  }

  core::DataDirs data() { return shared_->lock()->data_dirs; }

  // The state as the program loads it at its start, on the folders of `root`.
  void load_state(const fs::path& root) {
    auto loaded = load_app_state({.root = root / "data"}, player_dirs(root), std::nullopt);
    ASSERT_TRUE(loaded) << loaded.error();
    *shared_->lock() = std::move(*loaded);
  }
  // The launcher started again on the same folders: it knows what it kept on
  // disk and nothing else.
  void restart() {
    ASSERT_TRUE(save_settings(*shared_->lock()));
    ASSERT_NO_FATAL_FAILURE(load_state(temp_.path()));
  }

  // Game files from the reference disc, a renderer and the stand-in game.
  void set_up_game() {
    prepare_game_files_in(data());
    install_renderer_and_game();
  }
  void prepare_game_files_in(const core::DataDirs& dirs) {
    auto job = disc::make_setup_job(dirs, fs::path(VELORUM_REFERENCE_DISC_DIR) / "reference.iso",
                                    disc::load_pinned_identity().value(), core::CancelToken{},
                                    [](const fs::path&) { return std::optional<std::uint64_t>(); });
    auto prepared = disc::prepare_game_files(job, [](const core::Progress&) {});
    ASSERT_TRUE(prepared);
  }
  void install_renderer_and_game() {
    const auto dirs = data();
    site_.publish({1, 2, 5}, velorum::test::renderer_package());
    auto installed = updates::install_renderer_from(site_.source(), dirs, temp_.path() / "launcher", {});
    ASSERT_TRUE(installed) << installed.error();
    fs::create_directories(temp_.path() / "game");
    fs::copy_file(GAME_STAND_IN, temp_.path() / "game" / platform::program_file_name("kz7vulkan"));
  }

  // Whether `done` holds within the limit, asked every 20 ms.
  static bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  bool running() { return shared_->lock()->game.child != nullptr; }
  bool wait_for_game_end(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // The watcher frees the game slot first and tells the life cycle after.
      if (!running() && !lifecycle_running()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool lifecycle_running() {
    std::lock_guard lock(lifecycle_->mutex);
    return lifecycle_->running;
  }
  std::string notice() { return shared_->lock()->game.notice; }
  fs::path only_session() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(core::sessions_folder(data()))) found.push_back(entry.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
  }

  TempFolder temp_;
  velorum::test::TempDir site_dir_;
  velorum::test::ReleaseStandIn server_{site_dir_ / "site"};
  velorum::test::RendererSite site_{server_};
  std::shared_ptr<SharedAppState> shared_;
  std::shared_ptr<LifecycleState> lifecycle_ = std::make_shared<LifecycleState>();
  App app_;
};

TEST_F(GameCommands, RefusalsComeInOrderAreKeptAsTheNoticeAndMakeNothing) {
  EXPECT_EQ(call("play"), std::pair(false, json("Set up the game first.").dump()));
  EXPECT_EQ(notice(), "Set up the game first.");
  shared_->lock()->migration_status.running = true;
  const std::string moving = "Velorum is moving its game files to the install folder. Wait until it has finished.";
  EXPECT_EQ(call("play"), std::pair(false, json(moving).dump()));
  EXPECT_EQ(notice(), moving);
  shared_->lock()->migration_status.running = false;
  set_up_game();
  fs::remove(temp_.path() / "game" / platform::program_file_name("kz7vulkan"));
  EXPECT_EQ(call("play").second, json("The game program is missing. Reinstall Velorum.").dump());
  fs::remove_all(data().root / "gs");
  fs::copy_file(GAME_STAND_IN, temp_.path() / "game" / platform::program_file_name("kz7vulkan"));
  const auto no_renderer = call("play");
  EXPECT_FALSE(no_renderer.first);
  EXPECT_TRUE(json::parse(no_renderer.second)
                  .get<std::string>()
                  .starts_with("GSdx could not run the game: GSdx is not installed yet."))
      << no_renderer.second;
  // Nothing of a start was made by any refusal.
  EXPECT_FALSE(fs::exists(core::runtime_folder(data())));
  EXPECT_FALSE(fs::exists(core::sessions_folder(data())));
  EXPECT_FALSE(lifecycle_running());
}

TEST_F(GameCommands, AnUnmetRequirementIsAnsweredLoggedAndKept) {
  platform::set_env("VK_ICD_FILENAMES", "/nonexistent/icd.json");
#ifdef _WIN32
  // Under Wine the host's loader took its drivers from the environment this
  // program started with, and the change above does not reach it.
  if (vulkan_answers()) GTEST_SKIP() << "the loader still finds the driver it started with";
#endif
  set_up_game();
  const auto [ok, text] = call("play");
  EXPECT_FALSE(ok);
  const std::string message = json::parse(text);
  EXPECT_TRUE(message.starts_with("Vulkan did not start on this PC")) << message;
  EXPECT_EQ(notice(), message);
  EXPECT_EQ(log_texts(data()).back(), "system requirement not met: " + message);
  EXPECT_FALSE(fs::exists(core::runtime_folder(data())));
}

TEST_F(GameCommands, APlayedGameQuitsCleanlyAndItsSaveComesBackIntoTheLibrary) {
  set_up_game();
  write_text(core::controls_file_path(shared_->lock()->user_dirs), "# controls\n");
  platform::set_env("STAND_IN_GAME_SAVE", "lap record");
  platform::set_env("KZ7_PERF", "inherited");
  EXPECT_EQ(call("play"), std::pair(true, std::string("null")));
  platform::unset_env("KZ7_PERF");
  EXPECT_TRUE(lifecycle_running());
  EXPECT_EQ(notice(), "");
  ASSERT_TRUE(wait_for_game_end());
  EXPECT_FALSE(lifecycle_running());
  EXPECT_EQ(notice(), "");

  const auto session = only_session();
  const auto record = json::parse(read_text(session / "stand-in-record.json"));
  EXPECT_EQ(record["argv"][7], core::path_text(core::memory_card_path(data())));
  EXPECT_EQ(record["env"]["KZ7_FULLSCREEN"], "1");
  EXPECT_EQ(record["env"]["KZ7_CONTROLS_FILE"], core::path_text(core::controls_file_path(shared_->lock()->user_dirs)));
  EXPECT_FALSE(record["env"].contains("KZ7_PERF"));
  EXPECT_EQ(record["env"]["KZ7_GS_PROCESS_SHA256"].get<std::string>().size(), 64u);
  EXPECT_TRUE(record["saved"].get<bool>());
  EXPECT_NE(record["ini"].get<std::string>().find("upscale_multiplier = "), std::string::npos);
  EXPECT_TRUE(fs::exists(core::textures_folder(data())));

  // The card's game save is now the library's active save.
  const auto library = shared_->lock()->saves.library;
  ASSERT_TRUE(saves::active_save_name(library));
  const auto stored = platform::read_file(saves::active_folder(library) / saves::kGameSaveName / "BASCUS-90000");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("lap recordlap record"));
  const auto log = log_texts(data());
  const auto has = [&](std::string_view start) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.starts_with(start); });
  };
  EXPECT_TRUE(has("game started, session " + core::path_text(session)));
  EXPECT_TRUE(has("card harvested: Report { added: "));
  EXPECT_TRUE(has("game ended: NormalClose (log " + core::path_text(session / "game.log") + ")"));
  EXPECT_TRUE(has("display: "));
  // The session lock is free again: the next start goes ahead.
  platform::unset_env("STAND_IN_GAME_SAVE");
  EXPECT_EQ(call("play"), std::pair(true, std::string("null")));
  ASSERT_TRUE(wait_for_game_end());
}

TEST_F(GameCommands, StopEndsARunningGameAndASecondPlayIsRefusedMeanwhile) {
  set_up_game();
  EXPECT_EQ(call("stop_game"), std::pair(true, std::string("null")));  // no game: nothing to do
  platform::set_env("STAND_IN_GAME_END", "hang");
  ASSERT_EQ(call("play"), std::pair(true, std::string("null")));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(running());
  EXPECT_EQ(call("play"), std::pair(false, json("The game is already running.").dump()));
  EXPECT_EQ(notice(), "The game is already running.");
  EXPECT_TRUE(running());
  EXPECT_EQ(call("stop_game"), std::pair(true, std::string("null")));
  EXPECT_EQ(call("stop_game"), std::pair(true, std::string("null")));
  ASSERT_TRUE(wait_for_game_end());
  // The player asked for the stop: it reads as such, never as a crash.
  EXPECT_EQ(notice(), "");
  const auto log = log_texts(data());
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.starts_with("game ended: Stopped (log ");
  })) << log.back();
  EXPECT_FALSE(lifecycle_running());
}

// Each end's message, naming the session folder of that game; a fault on
// Linux is told as its signal in words, in the message and the log, never as
// the Windows status the game never returned.
TEST_F(GameCommands, EachEndGivesItsMessage) {
  set_up_game();
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string message;  // "{}" stands for the game's session folder
    std::string ended;    // what the "game ended: " line says, when checked
  };
  const std::string details = " The session folder has the details: {}.";
  const std::vector<Case> cases{
      {{{"STAND_IN_GAME_END", "hang"}}, "", "Stopped"},
      {{{"STAND_IN_GAME_END", "exit:1"}},
       "Trackfire stopped unexpectedly (exit code 1)." + details,
       "Crashed { reason: None, exit_code: Some(1) }"},
#ifdef _WIN32
      {{{"STAND_IN_GAME_END", "segv"}},
       "Trackfire stopped unexpectedly (exit code -1073741819)." + details,
       "Crashed { reason: None, exit_code: Some(-1073741819) }"},
#else
      {{{"STAND_IN_GAME_END", "segv"}},
       "Trackfire stopped unexpectedly (it was ended by signal 11, a memory access fault)." + details,
       "Crashed { reason: None, ended_by: \"signal 11, a memory access fault\" }"},
#endif
      {{{"STAND_IN_GAME_END", "exit:0"}, {"STAND_IN_GAME_STOP", "tlb miss"}},
       "Trackfire stopped unexpectedly (tlb miss)." + details,
       ""},
      {{{"STAND_IN_GAME_END", "exit:0"}, {"STAND_IN_GAME_STOP", "window closed"}, {"STAND_IN_GAME_RESTART", "1"}},
       "GSdx could not run the game: GSdx stopped while playing. Check your internet connection and try again. "
       "Details are in the log folder: " +
           core::path_text(core::logs_folder(data())) + ".",
       ""},
      {{}, "", "NormalClose"},
  };
  const auto sessions = [this] {
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator(core::sessions_folder(data()))) found.insert(entry.path());
    return found;
  };
  for (const auto& c : cases) {
    for (const auto& name : kStandInSwitches) platform::unset_env(name);
    for (const auto& [name, value] : c.env) platform::set_env(name, value);
    const auto before = fs::exists(core::sessions_folder(data())) ? sessions() : std::set<fs::path>{};
    ASSERT_EQ(call("play"), std::pair(true, std::string("null")));
    if (c.env.size() == 1 && c.env[0].second == "hang") {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(call("stop_game"), std::pair(true, std::string("null")));
    }
    ASSERT_TRUE(wait_for_game_end());
    std::vector<fs::path> made;
    std::ranges::set_difference(sessions(), before, std::back_inserter(made));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(notice(), fmt::format(fmt::runtime(c.message), core::path_text(made[0])));
    if (!c.ended.empty()) {
      const auto log = log_texts(data());
      const std::string line = fmt::format("game ended: {} (log {})", c.ended, core::path_text(made[0] / "game.log"));
      EXPECT_TRUE(std::find(log.begin(), log.end(), line) != log.end()) << line << "\n" << log.back();
    }
  }
}

TEST_F(GameCommands, AHeldSessionLockRefusesPlayBeforeTheCardIsTouched) {
  set_up_game();
  ASSERT_EQ(call("play"), std::pair(true, std::string("null")));
  ASSERT_TRUE(wait_for_game_end());
  const fs::path card = core::memory_card_path(data());
  const std::string card_before = read_text(card);
  const auto backups_before = std::distance(fs::directory_iterator(shared_->lock()->saves.library.backups), {});
  // A game from this data folder whose launcher was killed still holds the lock.
  auto held = game::take_session_lock(data());
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(call("play"), std::pair(false, json("Trackfire is already running").dump()));
  EXPECT_FALSE(running());
  EXPECT_EQ(read_text(card), card_before);
  EXPECT_EQ(std::distance(fs::directory_iterator(shared_->lock()->saves.library.backups), {}), backups_before);
}

TEST_F(GameCommands, ASaveChosenDuringAGameStaysActiveAndTheGamesSaveIsStoredBesideIt) {
  ASSERT_NO_FATAL_FAILURE(start_waiting_game("during the race"));
  const auto library = shared_->lock()->saves.library;
  const auto chosen = call("saves_activate", {{"id", "Save 03"}});
  ASSERT_TRUE(chosen.first) << chosen.second;
  EXPECT_EQ(json::parse(chosen.second)["status"], "Save 03 will be used the next time you play.");
  write_text(go_on(), "");
  ASSERT_TRUE(wait_for_game_end());

  // The choice holds: Save 03 is the active save, and nothing is lost.
  EXPECT_TRUE(saves::test::same(saves::read_save_folder(saves::active_folder(library) / saves::kGameSaveName).value(),
                                saves::test::game_save(3)));
  const auto stored = stored_saves();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(saves::test::same(saves::read_save_folder(library.saves / "Save 04" / saves::kGameSaveName).value(),
                                saves::test::game_save(1)));
  ASSERT_TRUE(stored.contains("Save 05"));
  EXPECT_TRUE(stored.at("Save 05").starts_with("during the raceduring the race"));
  // Nothing the player chose, and nothing the game wrote, is only in .backup.
  EXPECT_EQ(std::distance(fs::directory_iterator(library.saves / ".backup"), {}), 0);
  EXPECT_EQ(saves_view()["status"], "The last game's save was stored as Save 05; the save you chose stays active.");

  // The next game starts with the chosen save, and its save replaces it as ever.
  platform::unset_env("STAND_IN_GAME_WAIT");
  platform::set_env("STAND_IN_GAME_SAVE", "next race");
  ASSERT_EQ(call("play"), std::pair(true, std::string("null")));
  ASSERT_TRUE(wait_for_game_end());
  EXPECT_TRUE(
      read_text(saves::active_folder(library) / saves::kGameSaveName / "BASCUS-90000").starts_with("next race"));
  EXPECT_EQ(stored_saves().size(), 2u);
}

TEST_F(GameCommands, ASaveThatDidNotReachTheLibraryIsToldAtTheEndAndInTheSavesTabUntilAReadBackWorks) {
  ASSERT_NO_FATAL_FAILURE(start_waiting_game("lost lap"));
  const auto library = shared_->lock()->saves.library;
  // The library cannot take the game's save: its .backup cannot be written to.
  fs::remove_all(library.saves / ".backup");
  write_text(library.saves / ".backup", "in the way");
  write_text(go_on(), "");
  ASSERT_TRUE(wait_for_game_end());

  fs::path kept;
  {
    auto state = shared_->lock();
    ASSERT_TRUE(state->saves.harvest_problem);
    kept = state->saves.harvest_problem->kept_copy;
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.parent_path(), library.backups);
  const std::string told = notice();
  EXPECT_TRUE(told.starts_with("The saves of the last game could not be brought into the library: ")) << told;
  EXPECT_TRUE(
      told.ends_with(fmt::format("A copy of the card is kept at {}: Import save on the Saves tab brings its "
                                 "saves back.",
                                 core::path_text(kept))))
      << told;
  EXPECT_EQ(saves_view()["status"], told);
  const auto log = log_texts(data());
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("card not harvested: "); }));
  // With the library writable again, the launcher started again still tells
  // where the card's copy is.
  fs::remove(library.saves / ".backup");
  fs::create_directories(library.saves / ".backup");
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_EQ(saves_view()["status"], told);
  // Another action's text comes after it; the failure stays in view.
  const auto chosen = call("saves_activate", {{"id", "Save 03"}});
  ASSERT_TRUE(chosen.first) << chosen.second;
  EXPECT_EQ(json::parse(chosen.second)["status"], told + " Save 03 will be used the next time you play.");

  // The card reaches the library before the next game starts: its save went
  // out before the choice, so it is stored beside the chosen one, and the
  // status line says so. The next game's read-back ends the notice.
  platform::unset_env("STAND_IN_GAME_WAIT");
  platform::unset_env("STAND_IN_GAME_SAVE");
  ASSERT_EQ(call("play"), std::pair(true, std::string("null")));
  const std::string stored_as = "The last game's save was stored as Save 05; the save you chose stays active.";
  EXPECT_EQ(saves_view()["status"], told + " " + stored_as);
  ASSERT_TRUE(wait_for_game_end());
  EXPECT_FALSE(shared_->lock()->saves.harvest_problem);
  EXPECT_EQ(saves_view()["status"], stored_as);
  EXPECT_TRUE(saves::test::same(saves::read_save_folder(saves::active_folder(library) / saves::kGameSaveName).value(),
                                saves::test::game_save(3)));
  EXPECT_TRUE(read_text(library.saves / "Save 05" / saves::kGameSaveName / "BASCUS-90000").starts_with("lost lap"));
}

#ifndef _WIN32
// A game set up in the older layout (its disc and prepared folders in the
// 1.2.0 data folder) whose move to the data root a kill cut short between the
// renames of its two folders: the only copy of the disc is in the new disc
// folder, the prepared folder still in the old one. The next start keeps the
// copy, finishes the move, and Play starts the game.
TEST_F(GameCommands, AGameFilesMoveKilledBetweenItsRenamesKeepsTheCopyAndPlayStarts) {
  const fs::path local = temp_.path() / "local", player = temp_.path() / "player";
  const core::DataDirs dirs = data();
  const core::UserDirs user =
      core::user_dirs_for_folder({.config = player / "config", .controls_file = player / "controls.toml"}, player, {});
  const velorum::test::CrashCommand command{
      .argv = {START_CHILD, core::path_text(dirs.root), core::path_text(player), core::path_text(local)},
      .watched = temp_.path()};
  const auto old_layout = [&] {
    for (const auto& folder : {local, dirs.root, player}) fs::remove_all(folder);
    prepare_game_files_in({.root = local});
  };
  // The kill point: the move's second rename, found in a whole start.
  old_layout();
  const auto whole = velorum::test::run_with_kill_point(command, 0);
  ASSERT_EQ(whole.exit_code, 0) << whole.output;
  const auto second_rename = std::find_if(whole.calls.begin(), whole.calls.end(), [&](const std::string& call) {
    return call.find(core::path_text(local / "prepared") + " -> " + core::path_text(dirs.root / "prepared")) !=
           std::string::npos;
  });
  ASSERT_NE(second_rename, whole.calls.end()) << ::testing::PrintToString(whole.calls);

  old_layout();
  const auto pinned = disc::load_pinned_identity().value();
  const auto killed = velorum::test::run_with_kill_point(command, std::stoi(*second_rename));
  ASSERT_TRUE(killed.killed) << killed.output;
  const fs::path copy = core::setup_disc_folder(dirs) / "SCUS-90000.iso";
  ASSERT_TRUE(fs::is_regular_file(copy)) << "the disc folder was moved";
  ASSERT_FALSE(fs::exists(dirs.root / "prepared"));
  ASSERT_TRUE(fs::exists(local / "prepared"));

  // The next start, as the program makes it.
  auto loaded = load_app_state(dirs, user, local);
  ASSERT_TRUE(loaded) << loaded.error();
  {
    auto state = shared_->lock();
    *state = std::move(*loaded);
    state->settings.game_dir = temp_.path() / "game";
    state->settings.values["fullscreen"] = "on";
  }
  run_start_up_moves({.local_root = local}, shared_);
  EXPECT_EQ(core::file_sha256_hex(copy).value_or(""), pinned.disc.sha256);
  const auto status = disc::current_setup_status(dirs, pinned);
  EXPECT_EQ(status.kind, disc::SetupStatus::Kind::Ready) << status.reason;
  for (const auto& line : log_texts(dirs)) EXPECT_FALSE(line.starts_with("leftover ")) << line;

  install_renderer_and_game();
  EXPECT_EQ(call("play"), std::pair(true, std::string("null")));
  EXPECT_TRUE(wait_for_game_end());
  EXPECT_EQ(notice(), "");
}
#endif

// The launcher that the restart case kills: started on that case's folders,
// it plays (the game saves at once, then waits) and waits to be killed.
constexpr const char* kKilledLauncherRoot = "VELORUM_TEST_KILLED_LAUNCHER";

TEST_F(GameCommands, KilledLauncherPlaysAndWaitsToBeKilled) {
  const auto root = platform::env_folder(kKilledLauncherRoot);
  if (!root) GTEST_SKIP() << "runs only as the launcher the restart case starts and kills";
  ASSERT_TRUE(platform::create_launcher_job());
  ASSERT_NO_FATAL_FAILURE(load_state(*root));
  // Its own folders go now: nothing removes them after the kill.
  std::error_code ignored;
  fs::remove_all(temp_.path(), ignored);
  fs::remove_all(site_dir_.path(), ignored);
  ASSERT_EQ(call("play"), std::pair(true, std::string("null")));
  const fs::path record = only_session() / "stand-in-record.json";
  ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return fs::exists(record); }));
  ASSERT_TRUE(json::parse(read_text(record))["saved"].get<bool>());
  write_text(*root / "playing.tmp", "");
  fs::rename(*root / "playing.tmp", *root / "playing.txt");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(GameCommands, ASaveChosenAfterALauncherKilledDuringAGameStaysActiveAtTheNextPlay) {
  // Active C, Save 01 A; a launcher plays, its game writes a save B, and the
  // launcher is killed (its job ends the game): no read-back.
  set_up_game();
  const auto library = shared_->lock()->saves.library;
  ASSERT_TRUE(saves::write_save_folder(saves::active_folder(library), saves::test::game_save(3)));
  ASSERT_TRUE(saves::write_save_folder(library.saves / "Save 01", saves::test::game_save(1)));
  ASSERT_TRUE(save_settings(*shared_->lock()));
  auto host = platform::start_process({.program = platform::current_program_path().value(),
                                       .args = {"--gtest_filter=GameCommands.KilledLauncherPlaysAndWaitsToBeKilled"},
                                       .env_set = {{kKilledLauncherRoot, core::path_text(temp_.path())},
                                                   {"STAND_IN_GAME_SAVE", "killed lap"},
                                                   {"STAND_IN_GAME_WAIT", core::path_text(go_on())}}});
  ASSERT_TRUE(host) << host.error();
  ASSERT_TRUE(within(std::chrono::seconds(90), [&] {
    return fs::exists(temp_.path() / "playing.txt") || host->try_wait().value_or(std::nullopt);
  }));
  ASSERT_TRUE(fs::exists(temp_.path() / "playing.txt")) << "the launcher ended before its game saved";
  ASSERT_TRUE(host->terminate(1));
  (void)host->wait();
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return game::take_session_lock(data()).has_value(); }))
      << "the game outlived its launcher";

  // Started again, the player makes Save 01 active and plays.
  ASSERT_NO_FATAL_FAILURE(restart());
  const auto chosen = call("saves_activate", {{"id", "Save 01"}});
  ASSERT_TRUE(chosen.first) << chosen.second;
  EXPECT_EQ(json::parse(chosen.second)["status"], "Save 01 will be used the next time you play.");
  ASSERT_EQ(call("play"), std::pair(true, std::string("null")));
  ASSERT_TRUE(wait_for_game_end());

  // A went out and stays active; C and B are stored; nothing is only in .backup.
  const auto read = [](const fs::path& folder) { return saves::read_save_folder(folder).value(); };
  EXPECT_TRUE(saves::test::same(read(saves::active_folder(library) / saves::kGameSaveName), saves::test::game_save(1)));
  EXPECT_TRUE(saves::test::same(read(library.saves / "Save 02" / saves::kGameSaveName), saves::test::game_save(3)));
  EXPECT_TRUE(read_text(library.saves / "Save 03" / saves::kGameSaveName / "BASCUS-90000").starts_with("killed lap"));
  EXPECT_EQ(saves::list_saves(library)->size(), 2u);
  EXPECT_EQ(std::distance(fs::directory_iterator(library.saves / ".backup"), {}), 0);
  EXPECT_EQ(saves_view()["status"], "The last game's save was stored as Save 03; the save you chose stays active.");
}

#ifndef _WIN32
TEST_F(GameCommands, AGameThatOutlivedItsLauncherRunsForTheNextOneAndHoldsOffTheRendererUpdate) {
  // A launcher stand-in plays on this data folder; its game keeps running
  // when the job's guard and the launcher are killed outright.
  auto host = platform::start_process(
      {.program = GAME_HOST, .args = {core::path_text(temp_.path()), "STAND_IN_GAME_SURVIVE=1"}});
  ASSERT_TRUE(host) << host.error();
  fs::path session;
  ASSERT_TRUE(within(std::chrono::seconds(20), [&] {
    if (auto text = platform::read_file(temp_.path() / "session.txt"); text && !text->empty()) session = *text;
    return !session.empty() && fs::exists(session / "stand-in-record.json");
  })) << "the launcher stand-in started no game";
  const auto record = json::parse(read_text(session / "stand-in-record.json"));
  const int game = record["pid"].get<int>(), child = record["child"].get<int>();
  const std::string stat = read_text(fs::path("/proc") / std::to_string(game) / "stat");
  const int guard = std::atoi(stat.c_str() + stat.rfind(") ") + 4);
  ASSERT_GT(guard, 1);
  ASSERT_NE(guard, static_cast<int>(host->id()));
  ASSERT_EQ(::kill(guard, SIGKILL), 0);
  ASSERT_EQ(::kill(static_cast<int>(host->id()), SIGKILL), 0);
  (void)host->wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(game, 0), 0) << "the game should have outlived its job here";

  const auto game_running = [&] { return json::parse(call("app_state").second)["game_running"].get<bool>(); };
  EXPECT_TRUE(game_running());
  EXPECT_EQ(call("apply_update", {{"stream", "renderer"}}),
            std::pair(false, json("Close the game before updating the renderer.").dump()));
  for (int pid : {game, child}) ::kill(pid, SIGKILL);
  EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return !game_running(); }));
}
#endif

#ifdef _WIN32
// The killed launcher's game, on Windows: the launcher's job, made as the
// program makes it at start-up, holds the game a real play started, and ends
// it with the launcher. The launcher is a copy of this program running the
// case below, which the kill test starts with the folder it reports to.
constexpr const char* kPlayHostFolder = "VELORUM_TEST_PLAY_HOST";

TEST_F(GameCommands, PlayHostStartsAGameAndWaitsToBeKilled) {
  const auto folder = platform::env_folder(kPlayHostFolder);
  if (!folder) GTEST_SKIP() << "runs only as the launcher the kill test starts";
  ASSERT_TRUE(platform::create_launcher_job());
  set_up_game();
  // The game waits for the kill, or for the test to let it end.
  platform::set_env("STAND_IN_GAME_WAIT", core::path_text(*folder / "go-on"));
  ASSERT_EQ(call("play"), std::pair(true, std::string("null")));
  ASSERT_TRUE(running());
  write_text(*folder / "temp.txt", core::path_text(temp_.path()));
  fs::rename(*folder / "temp.txt", *folder / "playing.txt");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(GameCommands, AKilledLauncherTakesTheGameItStartedAlong) {
  const std::vector<std::string> game{platform::program_file_name("kz7vulkan")};
  ASSERT_FALSE(platform::any_process_running(game));
  const fs::path folder = temp_.path() / "host";
  fs::create_directories(folder);
  auto host = platform::start_process({.program = platform::current_program_path().value(),
                                       .args = {"--gtest_filter=GameCommands.PlayHostStartsAGameAndWaitsToBeKilled"},
                                       .env_set = {{kPlayHostFolder, core::path_text(folder)}}});
  ASSERT_TRUE(host) << host.error();
  const auto playing = folder / "playing.txt";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!fs::exists(playing) && std::chrono::steady_clock::now() < deadline) {
    ASSERT_FALSE(host->try_wait().value_or(std::nullopt)) << "the launcher ended before its game started";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(playing));
  EXPECT_TRUE(platform::any_process_running(game));

  ASSERT_TRUE(host->terminate(1));
  ASSERT_TRUE(host->wait());
  bool ended = false;
  for (int tries = 0; tries < 300 && !ended; ++tries) {
    ended = !platform::any_process_running(game);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ended) << "the game outlived its launcher";
  // A game that outlived it ends here, not with the test run.
  write_text(folder / "go-on", "");
  std::error_code ignored;
  fs::remove_all(fs::path(read_text(playing)), ignored);
}
#endif

}  // namespace
}  // namespace velorum::launcher
