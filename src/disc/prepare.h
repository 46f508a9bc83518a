#pragma once
// One setup run: check the chosen image again, copy and hash it into the disc
// folder, rebuild the main program from the copy, and put the prepared game
// files and the copy in place together.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/folders.h"
#include "disc/check.h"
#include "disc/copy.h"
#include "disc/identity.h"
#include "disc/receipt.h"
#include "platform/files.h"

namespace velorum::disc {

enum class SetupPhase { Copying = 0, Checking = 1, Preparing = 2 };

// Bytes free for the caller on the folder's volume, or none when the system gives no answer.
using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
using SetupProgressFn = std::function<void(SetupPhase, float)>;

struct SetupJob {
  std::filesystem::path image_path;
  std::filesystem::path disc_dir;
  std::filesystem::path prepared_dir;
  std::filesystem::path staging_dir;
  PinnedIdentity pinned;
  std::string launcher_version;
  std::shared_ptr<std::atomic<bool>> cancel;
  FreeSpace free_space;
  FlushFile flush_file = platform::flush_file_to_disk;
};

inline constexpr std::uint64_t kFreeSpaceMargin = 512ull * 1024 * 1024;

// A run of this launcher on the image, with its folders in the writable data root.
SetupJob make_setup_job(const core::DataDirs& dirs, std::filesystem::path image, PinnedIdentity pinned,
                        std::shared_ptr<std::atomic<bool>> cancel, FreeSpace free_space);

std::expected<Receipt, SetupError> prepare_game_files(const SetupJob& job, const SetupProgressFn& progress);

// Puts `staging` in the place of `prepared`. The older folder is kept aside
// until `after_swap` (when given) has succeeded too; any failure puts it back,
// so a working setup is never lost. Leftovers of interrupted swaps are removed.
std::expected<void, SetupError> swap_in_prepared(
    const std::filesystem::path& staging, const std::filesystem::path& prepared,
    const std::function<std::expected<void, SetupError>()>& after_swap = {});

}  // namespace velorum::disc
