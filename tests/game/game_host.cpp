// A launcher stand-in: makes the launcher job, starts the stand-in game
// through the session start (the game told to start a child of its own and
// hang, and given any NAME=VALUE arguments after the folder as further
// variables), writes the session folder to <folder>/session.txt and waits to
// be killed.
#include <unistd.h>

#include <fstream>

#include "game_test_support.h"
#include "platform/job.h"

int main(int argc, char** argv) {
  using namespace velorum;
  if (argc < 2) return 2;
  const std::filesystem::path folder = argv[1];
  game::EnvPairs env{{"STAND_IN_GAME_END", "hang"}, {"STAND_IN_GAME_CHILD", "1"}};
  for (int i = 2; i < argc; ++i) {
    const std::string pair = argv[i];
    const auto equals = pair.find('=');
    if (equals == std::string::npos) return 2;
    env.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
  }
  if (!platform::create_launcher_job()) return 3;
  auto session = game::start_game_process(game::test::stand_in_start(folder, std::move(env)));
  if (!session) return 4;
  std::ofstream(folder / "session.txt") << session->session.string();
  ::alarm(60);
  for (;;) ::pause();
}
