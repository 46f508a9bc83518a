// Times the start-up move of the player's data as the player gets it: the
// 1.2.0 player folder (its Saves and Replays) copied and checked into the
// user root, placed, flushed to the disk, and the old folder renamed away;
// prints the seconds. Used by bench/verified_copy, which times rsync -a
// --checksum of the same folder followed by sync.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "relocation/user_data.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: verified_copy_bench PLAYER_FOLDER USER_ROOT\n");
    return 2;
  }
  using namespace velorum::relocation;
  const fs::path player = argv[1], user = argv[2];
  const RelocationRequest request{.legacy = {.local_root = std::nullopt, .documents_folder = player},
                                  .target = {.origin = {},
                                             .root = user,
                                             .saves = user / "Saves",
                                             .replays = user / "Replays",
                                             .config = user / "config",
                                             .controls_file = user / "controls.toml",
                                             .backups = user / "backups"},
                                  .data_root = user / "data",
                                  .stamp = "20260101-000000",
                                  .game_running = {}};
  const auto start = std::chrono::steady_clock::now();
  const auto moved = relocate_user_data(request, file_system_ops());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (moved.kind != RelocationOutcome::Kind::Moved) {
    fmt::print(stderr, "the move did not happen: {}\n", moved.reason);
    return 1;
  }
  fmt::print(stderr, "{} files, {} bytes\n", moved.files, moved.bytes);
  fmt::print("{:.3f}\n", took.count());
  return 0;
}
