// A launcher stand-in: makes the launcher job, starts the stand-in game
// through the session start (the game told to start a child of its own and
// hang), writes the session folder to <folder>/session.txt and waits to be
// killed.
#include <unistd.h>

#include <fstream>

#include "game_test_support.h"
#include "platform/job.h"

int main(int argc, char** argv) {
  using namespace velorum;
  if (argc != 2) return 2;
  const std::filesystem::path folder = argv[1];
  if (!platform::create_launcher_job()) return 3;
  auto session = game::start_game_process(
      game::test::stand_in_start(folder, {{"STAND_IN_GAME_END", "hang"}, {"STAND_IN_GAME_CHILD", "1"}}));
  if (!session) return 4;
  std::ofstream(folder / "session.txt") << session->session.string();
  ::alarm(60);
  for (;;) ::pause();
}
