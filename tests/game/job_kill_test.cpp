// The game runs inside the launcher's job: a launcher killed with SIGKILL, or
// a SIGTERM to the job's guard, takes the game and the game's own child with
// it; a SIGKILL to the guard takes the game; a game that outlives them all
// still holds the session lock.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "platform/process.h"

#include "game_test_support.h"
#include "support/built_paths.h"

namespace velorum::game {
namespace {

using namespace test;

// The state letter and the parent in /proc/<pid>/stat; none when it is gone.
// A process that ends while its stat is read fails the read (ESRCH); read as
// plain bytes, that is a process gone, where a stream would throw.
std::optional<std::pair<char, int>> stat_of(int pid) {
  std::string text;
  if (std::FILE* stat = std::fopen(fmt::format("/proc/{}/stat", pid).c_str(), "r")) {
    std::array<char, 1024> bytes{};
    text.assign(bytes.data(), std::fread(bytes.data(), 1, bytes.size(), stat));
    std::fclose(stat);
  }
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  char state = 0;
  int parent = 0;
  rest >> state >> parent;
  return std::pair(state, parent);
}

int parent_of(int pid) {
  const auto stat = stat_of(pid);
  return stat ? stat->second : 0;
}

// Ended: gone, or a zombie that its parent has not collected yet.
bool process_gone(int pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    if (const auto stat = stat_of(pid); stat && stat->first == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A launcher stand-in that has started the stand-in game (which started a
// child of its own) in its job.
class LauncherWithGame : public ::testing::Test {
 protected:
  // More variables for the game, NAME=VALUE.
  virtual std::vector<std::string> game_settings() const { return {}; }

  void SetUp() override {
    std::vector<std::string> args{dir_.path().string()};
    for (auto& setting : game_settings()) args.push_back(setting);
    host_ = platform::spawn_outside_job({.program = GAME_HOST, .args = args});
    ASSERT_TRUE(host_) << host_.error();
    fs::path session;
    for (int i = 0; i < 1000 && session.empty(); ++i) {
      if (auto text = platform::read_file(dir_ / "session.txt"); text && !text->empty()) session = *text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(session.empty()) << "the host started no game";
    const auto record = wait_for_record(session);
    game_ = record["pid"].get<int>();
    child_ = record["child"].get<int>();
    ASSERT_GT(game_, 0);
    ASSERT_GT(child_, 0);
    EXPECT_EQ(::kill(game_, 0), 0);
    EXPECT_EQ(::kill(child_, 0), 0);
    guard_ = parent_of(game_);
    ASSERT_GT(guard_, 0);
    ASSERT_NE(guard_, static_cast<int>(host_->id())) << "the game is not in the launcher's job";
  }
  void TearDown() override {
    for (int pid : {child_, game_})
      if (pid > 0) ::kill(pid, SIGKILL);
    if (host_) ::kill(static_cast<int>(host_->id()), SIGKILL);
  }
  core::DataDirs dirs() const { return {.root = dir_.path() / "data"}; }
  std::expected<SessionLock, SessionLockError> lock() {
    return acquire_file_lock(dir_ / "data" / "runtime" / "launcher.lock");
  }
  // A killed process shows as a zombie once its first thread has ended; its
  // descriptors, and with them the lock, go when its last thread has (a
  // sanitizer's large address space takes a while on a loaded machine).
  bool lock_within(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!lock()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  TempDir dir_;
  std::expected<platform::ChildProcess, std::string> host_ = std::unexpected("not started");
  int game_ = 0;
  int child_ = 0;
  int guard_ = 0;
};

TEST_F(LauncherWithGame, KillingTheLauncherEndsTheGameAndItsChild) {
  ASSERT_EQ(::kill(static_cast<int>(host_->id()), SIGKILL), 0);
  // A killed process lets go of its files only once it has ended (a large
  // address space, as a sanitizer's, takes a while on a loaded machine).
  (void)host_->wait();
  EXPECT_TRUE(process_gone(game_, std::chrono::seconds(10)));
  EXPECT_TRUE(process_gone(child_, std::chrono::seconds(10)));
  // The session lock went with the launcher and the game.
  EXPECT_TRUE(lock_within(std::chrono::seconds(10)));
}

TEST_F(LauncherWithGame, SigtermToTheJobsGuardEndsTheGameAndItsChild) {
  ASSERT_EQ(::kill(guard_, SIGTERM), 0);
  EXPECT_TRUE(process_gone(game_, std::chrono::seconds(10)));
  EXPECT_TRUE(process_gone(child_, std::chrono::seconds(10)));
  EXPECT_TRUE(process_gone(guard_, std::chrono::seconds(10)));
}

TEST_F(LauncherWithGame, SigkillToTheJobsGuardEndsTheGame) {
  // The guard gets no chance to end the job: the game's parent-death signal does.
  ASSERT_EQ(::kill(guard_, SIGKILL), 0);
  EXPECT_TRUE(process_gone(game_, std::chrono::seconds(10)));
  // The launcher still holds the session lock until it has seen the game end.
  EXPECT_TRUE(session_lock_held(dirs()));
  ASSERT_EQ(::kill(static_cast<int>(host_->id()), SIGKILL), 0);
  (void)host_->wait();
  EXPECT_TRUE(lock_within(std::chrono::seconds(10)));
}

// A game that drops the parent-death signal the job gave it.
class LauncherWithSurvivingGame : public LauncherWithGame {
 protected:
  std::vector<std::string> game_settings() const override { return {"STAND_IN_GAME_SURVIVE=1"}; }
};

TEST_F(LauncherWithSurvivingGame, AGameThatOutlivesItsLauncherKeepsOtherStartsOffItsCard) {
  ASSERT_EQ(::kill(guard_, SIGKILL), 0);
  ASSERT_TRUE(process_gone(guard_, std::chrono::seconds(10)));
  ASSERT_EQ(::kill(static_cast<int>(host_->id()), SIGKILL), 0);
  (void)host_->wait();
  ASSERT_EQ(::kill(game_, 0), 0) << "the game should have outlived its job here";
  // The game holds the session lock: the next launcher sees it running, and
  // a second start on its card is refused.
  EXPECT_TRUE(session_lock_held(dirs()));
  auto held = lock();
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().would_block) << held.error().text;
  auto second = start_game_process(stand_in_start(dir_.path()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Trackfire is already running");
  // Once the game has ended, the lock is free.
  ASSERT_EQ(::kill(game_, SIGKILL), 0);
  EXPECT_TRUE(process_gone(game_, std::chrono::seconds(10)));
  EXPECT_TRUE(lock_within(std::chrono::seconds(10)));
  EXPECT_FALSE(session_lock_held(dirs()));
}

}  // namespace
}  // namespace velorum::game
