#pragma once
// The start-up move of large game data from the 1.2.0 data folder and from a
// previous install's data folder into the data root, on the launch-tasks
// thread, with its progress and outcome in the migration status the page
// polls. The shared state reaches it through its host and the disc setup's
// checks through the small tables below, so that it runs without the launcher.
// The whole flow: docs/architecture.md, "Data moves at start-up".
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/folders.h"
#include "core/host.h"
#include "core/progress.h"
#include "relocation/large_data.h"
#include "relocation/relocation_state.h"

namespace velorum::relocation {

// What the disc setup says of a pair of game folders.
struct SetupCheck {
  bool ready = false;
  std::string debug;  // the status's debug text, for messages
  fs::path image;     // the disc image the ready files were made from
};

struct ReceiptFacts {
  std::string image_sha256;  // empty when the receipt has no image record
  bool qualified_dump = false;
};

struct GameFilesChecks {
  std::function<SetupCheck(const fs::path& prepared, const fs::path& disc)> setup_status;
  std::function<std::optional<ReceiptFacts>(const fs::path& prepared)> read_receipt;
  std::string pinned_disc_sha256;
};

// Checks game files moved into `folder`; `source_ready` tells whether they
// passed the setup check before the move.
std::expected<void, std::string> verify_moved_game_files(const GameFilesChecks& checks, bool source_ready,
                                                         const fs::path& folder, const Digests& digests);

struct MigrationSource {
  fs::path folder;
  std::vector<fs::path> textures;
  fs::path marker;
  std::string label;
  bool previous_install = false;
};

// Each known folder joined with "Textures", in order.
std::vector<fs::path> textures_folders_of(const std::vector<std::optional<fs::path>>& folders);

// The 1.2.0 data folder, then a previous install's, each only when known and
// not the data root itself (compared as the disk sees them).
std::vector<MigrationSource> migration_sources(const fs::path& data_root, const std::optional<fs::path>& local_root,
                                               const std::optional<fs::path>& documents_folder,
                                               const std::optional<fs::path>& previous_data_dir);

struct SourceNotice {
  std::string notice;  // empty for none
  bool problem = false;
};
SourceNotice source_notice(const LargeDataReport& report, const MigrationSource& source, const fs::path& data_root);

// What the move reaches of the shared state while it holds the program's lock.
struct GameFilesFields {
  MigrationStatus& status;
  // The Textures folder in use when it is not the data root's (see core::textures_folder).
  std::optional<fs::path>& textures;
};

// The move tells the program nothing: the page follows it through the
// migration status.
using GameFilesHost = core::Host<GameFilesFields, std::monostate>;

// What else the move asks of the system around it.
struct GameFilesServices {
  std::function<bool()> game_running;
  std::function<std::string()> stamp;
  std::function<std::expected<int, std::string>(const fs::path&)> reset_permissions;
  RelocationOps ops;
};

struct GameFilesInput {
  core::DataDirs data_dirs;
  GameFilesChecks checks;
  std::optional<fs::path> local_root;
  std::optional<fs::path> documents_folder;
  std::optional<fs::path> previous_data_dir;
};

void relocate_game_files(const GameFilesInput& input, const GameFilesHost& host, const GameFilesServices& services);

// Stores a copy's progress in the migration status when its thousandths change.
class MoveProgressReporter {
 public:
  explicit MoveProgressReporter(const GameFilesHost& host) : host_(&host) {}
  void operator()(const core::Progress& progress);

 private:
  const GameFilesHost* host_;
  std::uint64_t last_permille_ = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace velorum::relocation
