// Times Play (the launcher's play command: requirement check, gathering, the
// memory card, the session folder and INI, the start in the launcher job) up
// to the first line the stand-in game writes into its game log, beside
// starting the same stand-in directly with its output in a file, and the
// card build alone; prints the medians of 10 and the ratio. Used by
// bench/play_first_line.
//   play_first_line_bench <stand-in game> <reference disc image> <stand-in Vulkan manifest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/paths.h"
#include "disc/prepare.h"
#include "launcher/app_state.h"
#include "launcher/game_commands.h"
#include "launcher/lifecycle.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/job.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "saves/session_card.h"

namespace fs = std::filesystem;
using namespace velorum;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kFirstLine = "[stand-in] game started";
constexpr int kRounds = 10;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Averages the two middle values, so the input must hold an even number of at least two: with 10
// rounds these are sorted indexes 4 and 5. The argument is a copy, which leaves the caller's order
// alone.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
}

// Polls the file, since another process writes it. A log that cannot be read yet counts as empty
// and is tried again. The pause is short because this wait is part of both measured starts. After
// 20 seconds the answer is false.
bool wait_for_first_line(const fs::path& log) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (platform::read_file(log, 64).value_or("").starts_with(kFirstLine)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// A folder that does not exist yet gives an empty set, because the error code replaces an
// exception. The set is sorted, as `set_difference` in main requires.
std::set<fs::path> sessions_in(const fs::path& folder) {
  std::set<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
    found.insert(it->path());
  return found;
}

// The game files, a renderer and the stand-in as the game in a fresh root.
std::shared_ptr<launcher::SharedAppState> set_up(const fs::path& root, const fs::path& stand_in, const fs::path& iso) {
  launcher::AppState state;
  state.data_dirs.root = root / "data";
  state.user_dirs.root = root / "player";
  state.user_dirs.config = root / "player" / "config";
  state.user_dirs.controls_file = root / "player" / "controls.toml";
  state.setup.identity = disc::load_pinned_identity().value();
  state.saves.library =
      saves::open_library_folders({root / "player" / "Saves", root / "player" / "Replays", root / "player" / "backups"})
          .value();
  state.settings.game_dir = root / "game";
  auto job = disc::make_setup_job(state.data_dirs, iso, state.setup.identity, core::CancelToken{},
                                  [](const fs::path&) { return std::optional<std::uint64_t>(); });
  // A failed preparation becomes a null pointer, which main turns into exit code 1; the `.value()`
  // calls throw instead.
  if (!disc::prepare_game_files(job, [](const core::Progress&) {})) return nullptr;
  const fs::path version = state.data_dirs.root / "gs" / "1.2.5";
  fs::create_directories(version);
  // The program is written first because the digest beside it is computed from the file on disk;
  // current.txt then names the version folder.
  const fs::path renderer = version / platform::program_file_name("kz7-gs");
  (void)platform::write_file_flushed(renderer, "renderer program");
  (void)platform::write_file_flushed(version / "sha256.txt", core::file_sha256_hex(renderer).value());
  (void)platform::write_file_flushed(state.data_dirs.root / "gs" / "current.txt", "1.2.5\n");
  fs::create_directories(root / "game");
  fs::copy_file(stand_in, root / "game" / platform::program_file_name("kz7vulkan"));
  return std::make_shared<launcher::SharedAppState>(std::move(state));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fmt::print(stderr, "usage: play_first_line_bench <stand-in game> <reference disc image> <Vulkan manifest>\n");
    return 2;
  }
  const fs::path stand_in = argv[1];
  // Set before any program is started, so that children can inherit it: the Vulkan loader takes
  // its driver manifests from this variable.
  platform::set_env("VK_ICD_FILENAMES", argv[3]);
  // As the launcher does at start-up: its programs start inside its job.
  if (auto job = platform::create_launcher_job(); !job) fmt::print(stderr, "no launcher job: {}\n", job.error());
  // The process id keeps simultaneous runs apart. Leftovers under the same name are removed before
  // set-up, whose file copy fails on an existing target.
  const fs::path root =
      fs::temp_directory_path() / fmt::format("velorum-play-bench-{}", platform::current_process_id());
  fs::remove_all(root);
  auto shared = set_up(root, stand_in, argv[2]);
  if (!shared) {
    fmt::print(stderr, "the game could not be set up\n");
    return 1;
  }
  launcher::App app;
  (void)app.manage(shared);
  (void)app.manage(std::make_shared<launcher::LifecycleState>());
  const fs::path sessions = core::sessions_folder(shared->lock()->data_dirs);

  std::vector<double> play_ms, direct_ms, card_ms;
  // Eleven rounds run and the first is dropped, which leaves the 10 values the median needs.
  for (int round = 0; round < kRounds + 1; ++round) {
    const auto before = sessions_in(sessions);
    auto start = Clock::now();
    if (auto played = launcher::play(app, shared); !played) {
      fmt::print(stderr, "play failed: {}\n", played.error());
      return 1;
    }
    auto after = sessions_in(sessions);
    std::vector<fs::path> made;
    // The session folder is found by comparing the listings from before and after play; anything
    // but exactly one new folder ends the run. The second listing falls inside the timed span.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(made));
    if (made.size() != 1 || !wait_for_first_line(made.front() / "game.log")) {
      fmt::print(stderr, "the stand-in game wrote no first line\n");
      return 1;
    }
    // Read before the wait for the game to end, so the rest of its run is not counted and the next
    // start finds no game running.
    const double played = ms_since(start);
    while (shared->lock()->game.child) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // A new name each round, so a line left by an earlier round cannot end the wait early.
    const fs::path direct_log = root / fmt::format("direct-{}.log", round);
    start = Clock::now();
    auto output = platform::OutputFile::create(direct_log);
    auto child = output ? platform::start_process({.program = stand_in, .working_dir = root, .output = &*output})
                        : std::unexpected(output.error());
    if (!child || !wait_for_first_line(direct_log)) {
      fmt::print(stderr, "the stand-in did not start directly\n");
      return 1;
    }
    const double direct = ms_since(start);
    (void)child->wait();

    start = Clock::now();
    {
      // The lock is held while the build works on the shared saves and released before the time is
      // read; waiting for it counts as card time.
      auto state = shared->lock();
      if (!saves::build_play_card(state->saves, core::memory_card_path(state->data_dirs))) return 1;
    }
    const double card = ms_since(start);
    if (round == 0) continue;  // the first round warms the caches and the Vulkan check
    play_ms.push_back(played);
    direct_ms.push_back(direct);
    card_ms.push_back(card);
  }
  const double play = median(play_ms), direct = median(direct_ms), card = median(card_ms);
  fmt::print("Play to the stand-in game's first line: {:.2f} ms (median of {})\n", play, play_ms.size());
  fmt::print("the stand-in started directly to its first line: {:.2f} ms\n", direct);
  fmt::print("the memory card build alone: {:.2f} ms\n", card);
  fmt::print("ratio: {:.2f}\n", play / direct);
  // The verdict uses this sum, not the ratio: with 10 ms direct and 20 ms for the card, Play may
  // take 35 ms. A miss is only printed; the exit code stays 0.
  fmt::print("target: at most 1.5 x direct + card build ({:.2f} ms): {}\n", 1.5 * direct + card,
             play <= 1.5 * direct + card ? "met" : "MISSED");
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
