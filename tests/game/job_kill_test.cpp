// The game runs inside the launcher's job: a launcher killed with SIGKILL
// takes the game and the game's own child with it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <fstream>

#include "platform/process.h"

#include "game_test_support.h"

namespace velorum::game {
namespace {

using namespace test;

bool process_gone(int pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(GameInTheLauncherJob, KillingTheLauncherEndsTheGameAndItsChild) {
  TempDir dir;
  auto host = platform::spawn_outside_job({.program = GAME_HOST, .args = {dir.path().string()}});
  ASSERT_TRUE(host) << host.error();
  fs::path session;
  for (int i = 0; i < 1000 && session.empty(); ++i) {
    if (auto text = platform::read_file(dir / "session.txt"); text && !text->empty()) session = *text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(session.empty()) << "the host started no game";
  const auto record = wait_for_record(session);
  const int game = record["pid"].get<int>();
  const int child = record["child"].get<int>();
  ASSERT_GT(game, 0);
  ASSERT_GT(child, 0);
  EXPECT_EQ(::kill(game, 0), 0);
  EXPECT_EQ(::kill(child, 0), 0);
  ASSERT_EQ(::kill(static_cast<int>(host->id()), SIGKILL), 0);
  EXPECT_TRUE(process_gone(game, std::chrono::seconds(10)));
  EXPECT_TRUE(process_gone(child, std::chrono::seconds(10)));
  // The session lock went with the launcher.
  EXPECT_TRUE(acquire_file_lock(dir / "data" / "runtime" / "launcher.lock"));
}

}  // namespace
}  // namespace velorum::game
