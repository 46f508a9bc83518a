#pragma once
// The move of one older data folder's large data (disc copy, prepared game
// files, renderer, runtime files, sessions, logs, textures) into the data
// root: one rename per folder where the disk allows it, else a verified copy
// into a temporary folder beside the target that is renamed into place before
// the old copy goes. Data already at a target is never overwritten.
// The whole flow: docs/architecture.md, "Data moves at start-up".
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/progress.h"
#include "relocation/file_ops.h"

namespace velorum::relocation {

// Relative path -> lower-case hex SHA-256 of the source file (empty after a rename).
using Digests = std::map<fs::path, std::string>;
// Checks moved game files in the folder that received them.
using MovedFilesVerifier = std::function<std::expected<void, std::string>(const fs::path&, const Digests&)>;

struct LargeDataRequest {
  std::vector<fs::path> textures;  // candidate Textures folders, preferred first
  fs::path marker;
  fs::path source;
  fs::path data_root;
  std::string label;  // "from-1.2.0" or "from-previous-install"
  std::string stamp;  // YYYYMMDD-HHMMSS, UTC
  MovedFilesVerifier verifier;
  // Asked only when there is something to move (it looks through every
  // running process).
  std::function<bool()> game_running;
};

struct ItemOutcome {
  enum class Kind { Absent, Moved, LeftInPlace, NotMoved };
  Kind kind = Kind::Absent;
  fs::path to;                     // Moved
  std::vector<std::string> notes;  // Moved: old copies that could not be removed
  std::uint64_t bytes = 0;         // Moved: bytes copied; 0 after a rename
  bool renamed = false;            // Moved
  std::string reason;              // LeftInPlace, NotMoved
  bool operator==(const ItemOutcome&) const = default;
};

struct LargeDataItem {
  std::string name;
  ItemOutcome outcome;
  bool operator==(const LargeDataItem&) const = default;
};

struct LargeDataReport {
  enum class Kind { MovedBefore, NotMovedNow, Items };
  Kind kind = Kind::Items;
  std::string reason;                // NotMovedNow
  std::vector<LargeDataItem> items;  // Items: the six items in order, or none
};

inline constexpr const char* kGameFilesTemporary = ".game-files.migrating";

// Progress reports {item, bytes done, bytes total} while an item is copied.
LargeDataReport relocate_large_data(const LargeDataRequest& request, const RelocationOps& ops,
                                    const core::ProgressFn& progress);

std::vector<std::string> large_data_log_lines(const LargeDataReport& report);
bool any_moved(const LargeDataReport& report);
bool any_not_moved(const LargeDataReport& report);

}  // namespace velorum::relocation
