#pragma once
// What proves a file in the disc folder the setup's own, and what keeps two
// launchers that share a data folder out of each other's setup files.
//
// The setup names every copy of the disc it makes, its temporary copy
// included, in "setup-copies.json" in the disc folder before the file is
// made. Clean-ups remove only names of that list: a file the player put in
// the folder, under whatever name, is never the launcher's. Older setups made
// no list; their copies stay until a setup's receipt names them (the receipt
// is the launcher's record too) and a later setup replaces them.
//
// The setup lock ("setup.lock" in the data root, a platform file lock) is
// held by a whole setup run and by every clean-up of the setup's files, so
// no clean-up, in this launcher or another one sharing the data folder, runs
// between a copy's naming and the exchange of the prepared folders.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/progress.h"
#include "platform/file_lock.h"

namespace velorum::disc {

inline constexpr const char* kCopyRecordName = "setup-copies.json";
inline constexpr std::uint64_t kCopyRecordLimit = 64ull * 1024;

// The names the record lists, in its order; empty when it is missing,
// unreadable or damaged (so nothing counts as the setup's).
std::vector<std::string> read_copy_record(const std::filesystem::path& disc_dir);

// Adds the names the record does not list yet, writing it whole.
std::expected<void, std::string> record_copies(const std::filesystem::path& disc_dir,
                                               const std::vector<std::string>& names);

// Drops the names whose file is gone, and the record itself once it names
// nothing; it is left alone when nothing changes or when it cannot be read.
void forget_removed_copies(const std::filesystem::path& disc_dir);

// The setup lock, taken at once; the error says why not (a setup of this or
// another launcher holds it: "the game files in {data folder} are held by a
// setup under way").
std::expected<platform::FileLock, std::string> try_setup_lock(const std::filesystem::path& lock_file);

// The setup lock, waiting up to `wait` for a clean-up or a setup of another
// launcher to end; none when the token was cancelled meanwhile.
inline constexpr std::chrono::seconds kSetupLockWait{10};
std::expected<platform::FileLock, std::string> wait_for_setup_lock(const std::filesystem::path& lock_file,
                                                                   const core::CancelToken& cancel,
                                                                   std::chrono::milliseconds wait = kSetupLockWait);

}  // namespace velorum::disc
