#pragma once
// The one-time move of the player's data from the 1.2.0 places (config,
// controls and backups under the local root; Saves and Replays in the player
// folder) into the user folders of today's layout. Everything is copied and
// checked into a staging folder in the user root first and then placed by
// renames there, so a failure undoes the placements and leaves the 1.2.0
// places as they were; nothing in them is ever deleted.
// The whole flow: docs/architecture.md, "Data moves at start-up".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/folders.h"
#include "relocation/file_ops.h"

namespace velorum::relocation {

struct LegacyPlaces {
  std::optional<fs::path> local_root;
  std::optional<fs::path> documents_folder;  // the player folder in Documents
};

struct RelocationRequest {
  LegacyPlaces legacy;
  core::UserDirs target;  // every user folder directly under the user root
  fs::path data_root;     // named in README.txt only
  std::string stamp;      // YYYYMMDD-HHMMSS, UTC
  // Asked only when there is something to move: looking through every
  // running process is the dearest step of a start that moves nothing.
  std::function<bool()> game_running;
};

struct RelocationOutcome {
  enum class Kind { NothingToMove, AlreadyMoved, Deferred, Moved, Failed };
  Kind kind = Kind::NothingToMove;
  std::string reason;                  // Deferred, Failed
  std::vector<std::string> kept_both;  // Moved
  std::vector<std::string> notes;      // AlreadyMoved, Moved
  std::uint64_t files = 0;             // Moved
  std::uint64_t bytes = 0;             // Moved

  bool operator==(const RelocationOutcome&) const = default;
};

// Names on disk, under the user root.
inline constexpr const char* kStagingName = ".migrating-1.2.1";
inline constexpr const char* kKeptName = "Kept from 1.2.0";
inline constexpr const char* kRetiredName = "Trackfire (moved to AppData)";
inline constexpr const char* kMarkerName = "migration-1.2.1.json";

RelocationOutcome relocate_user_data(const RelocationRequest& request, const RelocationOps& ops);

// An empty list with room for the caller's one note.
std::vector<std::string> new_note_list();

// The path itself when nothing is there, else the first free "{name} 2",
// "{name} 3", ... beside it.
fs::path free_name(const fs::path& path);

// The n of every entry "Save n" of the folder (a decimal u32; leading zeros
// and a plus sign are read too).
std::vector<std::uint32_t> stored_save_numbers(const fs::path& folder);

struct Retirement {
  std::vector<std::string> notes;
  std::vector<fs::path> pending;  // still to be renamed at a later start
};

// Gives each old player folder the name "Trackfire (moved to AppData)" (or
// the first free one after it) and a README.txt. A folder that any current
// user folder or the data root is, lies in or holds keeps its name.
Retirement retire_old_data_folder(const std::vector<fs::path>& folders, const core::UserDirs& target,
                                  const fs::path& data_root, const RelocationOps& ops);

}  // namespace velorum::relocation
