// The child program of the kill tests: runs one start-up move on the folders
// it is given, as the launcher would, so that the crash harness can kill it
// before any of its renames and removals. Exit 0 when the move finished (or
// had nothing left to do), 1 when it reported a failure, 2 on bad arguments.
//   crash_child user-data LOCAL_ROOT DOCUMENTS_PLAYER_FOLDER USER_ROOT DATA_ROOT
//   crash_child large-data SOURCE DATA_ROOT
//   crash_child game-files SOURCE DATA_ROOT   the same, with game files that
//       pass their check only when both of their folders are there
#include <cstdio>
#include <string_view>

#include "relocation/large_data.h"
#include "relocation/user_data.h"
#include "relocation/verified_copy.h"

using namespace velorum::relocation;

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "user-data" && argc == 6) {
    const fs::path user = argv[4];
    const RelocationRequest request{.legacy = {fs::path(argv[2]), fs::path(argv[3])},
                                    .target = {.root = user,
                                               .saves = user / "Saves",
                                               .replays = user / "Replays",
                                               .config = user / "config",
                                               .controls_file = user / "controls.toml",
                                               .backups = user / "backups"},
                                    .data_root = argv[5],
                                    .stamp = "20240102-030405"};
    const auto outcome = relocate_user_data(request, file_system_ops());
    std::printf("outcome %d %s\n", static_cast<int>(outcome.kind), outcome.reason.c_str());
    return outcome.kind == RelocationOutcome::Kind::Failed ? 1 : 0;
  }
  if ((mode == "large-data" || mode == "game-files") && argc == 4) {
    const fs::path source = argv[2];
    const fs::path data = argv[3];
    LargeDataRequest request{.textures = {source / "Textures"},
                             .marker = data / "migration-1.2.1.json",
                             .source = source,
                             .data_root = data,
                             .label = "from-1.2.0",
                             .stamp = "20240102-030405"};
    if (mode == "game-files") {
      request.verifier = [](const fs::path& folder, const Digests&) -> std::expected<void, std::string> {
        if (has_files(folder / "disc") && has_files(folder / "prepared")) return {};
        return std::unexpected(std::string("the game files are not whole"));
      };
    }
    const auto report = relocate_large_data(request, file_system_ops(), {});
    for (const auto& line : large_data_log_lines(report)) std::printf("%s\n", line.c_str());
    return any_not_moved(report) ? 1 : 0;
  }
  std::fprintf(stderr, "usage: crash_child user-data LOCAL DOCS USER DATA | large-data|game-files SOURCE DATA\n");
  return 2;
}
