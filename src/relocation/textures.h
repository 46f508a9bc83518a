#pragma once
// Moves the items of Textures\replacements up into Textures once the renderer
// in use reads them there (kz7-gs 1.2.1 and newer), keeping every name that
// already exists in Textures. Its only output is the launcher log.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/folders.h"
#include "core/version.h"
#include "relocation/file_ops.h"

namespace velorum::relocation {

struct FlattenOutcome {
  enum class Kind { NotNow, GameRunning, NoReplacements, Skipped, Flattened, Failed };
  Kind kind = Kind::NoReplacements;
  std::string reason;             // NotNow, Skipped, Failed
  std::vector<std::string> kept;  // Flattened: names left in replacements
  std::optional<std::string> stopped;
  std::uint64_t moved = 0;
  bool removed = false;
  bool operator==(const FlattenOutcome&) const = default;
};

struct FlattenOps {
  RenameOp rename;
  std::function<std::expected<void, std::string>(const fs::path&)> remove_empty_folder;
  // Whether the game runs: asked only once there is something to flatten, as
  // it looks through every running process. None: not asked.
  std::function<bool()> game_running;
};

// The file system's own: a rename that never replaces, and rmdir; with the
// check whether the game runs when one is given.
FlattenOps file_system_flatten_ops(std::function<bool()> game_running = {});

std::optional<core::Version> renderer_version_in_use(const fs::path& renderer_folder);

FlattenOutcome flatten_textures(const fs::path& textures, const fs::path& renderer_folder, const fs::path& data_root,
                                const FlattenOps& ops);

std::vector<std::string> flatten_log_lines(const FlattenOutcome& outcome);

// The start-up step on a copy of the data folders: the lines for the log.
std::vector<std::string> flatten_textures_lines(const core::DataDirs& dirs, const FlattenOps& ops);

}  // namespace velorum::relocation
