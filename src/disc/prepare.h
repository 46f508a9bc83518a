#pragma once
// One setup run: check the chosen image again, copy and hash it into the disc
// folder, rebuild the main program from the copy, and put the prepared game
// files and the copy in place together. The whole flow: docs/architecture.md,
// "Disc setup".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folders.h"
#include "core/progress.h"
#include "disc/check.h"
#include "disc/copy.h"
#include "disc/copy_record.h"
#include "disc/identity.h"
#include "disc/receipt.h"
#include "platform/files.h"

namespace velorum::disc {

// The phases a preparation reports, in their order: the copy counts bytes, the
// check one step, the preparation two (program rebuilt, files in place).
inline constexpr std::string_view kPhaseCopying = kCopyingPhase;
inline constexpr std::string_view kPhaseChecking = "checking";
inline constexpr std::string_view kPhasePreparing = "preparing";

// Bytes free for the caller on the folder's volume, or none when the system gives no answer.
using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
// Exchanges two folders through a free name beside them (platform::exchange_paths).
using ExchangeFolders = std::function<std::expected<void, std::string>(
    const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&)>;

struct SetupJob {
  std::filesystem::path image_path;
  std::filesystem::path disc_dir;
  std::filesystem::path prepared_dir;
  std::filesystem::path staging_dir;
  PinnedIdentity pinned;
  std::string launcher_version;
  core::CancelToken cancel;
  FreeSpace free_space;
  FlushFile flush_file = platform::flush_file_to_disk;
  // How the new prepared folder and the one in use change places.
  ExchangeFolders exchange = platform::exchange_paths;
  // The setup lock of the data folder (copy_record.h), held for the whole
  // run; none when empty.
  std::filesystem::path lock_file;
  // Where the run's lines for the launcher log go (the leftovers it removes).
  std::function<void(std::string_view)> note;
};

inline constexpr std::uint64_t kFreeSpaceMargin = 512ull * 1024 * 1024;

// A run of this launcher on the image, with its folders in the writable data root.
SetupJob make_setup_job(const core::DataDirs& dirs, std::filesystem::path image, PinnedIdentity pinned,
                        core::CancelToken cancel, FreeSpace free_space);

std::expected<Receipt, SetupError> prepare_game_files(const SetupJob& job, const core::ProgressFn& progress);

// The copies of the disc in `disc_dir` that the setup's record lists (under
// the names it gives them for this serial: "{serial}.iso", "{serial}-{n}.iso",
// "{serial}.iso.tmp", "{serial}-{n}.iso.tmp") other than the one the prepared
// folder's receipt names: what stopped or replaced setups left. None unless
// the receipt can be read, has an image part and its copy is there: a missing
// prepared folder (a start-up move half-way), a damaged receipt or one from a
// version that kept no copy keeps every copy. The caller holds the setup lock.
std::vector<std::filesystem::path> spare_disc_copies(const std::filesystem::path& disc_dir,
                                                     const std::filesystem::path& prepared, std::string_view serial);

// Puts `staging` in the place of `prepared` in one step (an exchange of the
// two folders, or a rename when there is no `prepared`) and flushes their
// folder; afterwards `staging` holds the former prepared folder, if any.
std::expected<void, SetupError> swap_in_prepared(const std::filesystem::path& staging,
                                                 const std::filesystem::path& prepared,
                                                 const ExchangeFolders& exchange = platform::exchange_paths);

// Where a swap was cut short, a whole former prepared folder can stand moved
// aside as "prepared.old-{seconds}" with no `prepared` beside it: the newest
// such folder is put back. Called at start-up, and by every run before it
// removes anything. Answers a line for the log when it did (or failed to do)
// something.
std::optional<std::string> restore_prepared_folder(const std::filesystem::path& prepared);

}  // namespace velorum::disc
