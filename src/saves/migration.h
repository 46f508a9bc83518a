#pragma once
// The one-time move of the save library of an older layout (under the local
// application-data root) into the current Saves and Replays folders: every
// file copied into staging folders and checked by size and SHA-256, the
// staging folders swapped in by renames, the old folders parked under a dated
// name, never deleted, and the outcome kept in library-migration.json.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace velorum::saves {

namespace fs = std::filesystem;

struct OldLibrary {
  fs::path memcard;
  fs::path saves;
  std::vector<std::pair<fs::path, std::string>> replays;  // (folder, part name)
};

struct CurrentFolders {
  fs::path saves;
  fs::path replays;
};

struct LibraryMigration {
  enum class Kind { NothingToMigrate, AlreadyMoved, Moved, Conflict, Failed };
  Kind kind = Kind::NothingToMigrate;
  fs::path parked;
  std::vector<std::string> park_problems;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t old_files = 0;
  std::uint64_t new_files = 0;
  std::string reason;
  // Log lines, one for each staging copy of an earlier run (which its record
  // names) that this one removed, or could not.
  std::vector<std::string> cleared;
};

// Copies one file over any existing one; gives the bytes copied.
using CopyFile = std::function<std::expected<std::uint64_t, std::error_code>(const fs::path&, const fs::path&)>;
CopyFile plain_file_copy();

using CopyPlan = std::vector<std::pair<fs::path, fs::path>>;

OldLibrary find_old_library(const fs::path& local_root);
std::vector<std::pair<fs::path, std::string>> old_library_parts(const OldLibrary& old);

LibraryMigration migrate_save_library(const OldLibrary& old, const CurrentFolders& current, const fs::path& local_root,
                                      const fs::path& marker, const std::string& stamp, const CopyFile& copy_file);

std::string library_migration_log_lines(const LibraryMigration& result, const CurrentFolders& current);
std::optional<std::string> read_library_migration(const fs::path& marker);
LibraryMigration library_migration_json(const fs::path& marker, LibraryMigration result, const OldLibrary& old,
                                        const CurrentFolders& current, const std::string& stamp);

std::string migration_status_text(LibraryMigration::Kind kind);

std::expected<std::vector<fs::path>, std::error_code> list_files_below(const fs::path& folder);
fs::path migrating_name(const fs::path& folder, const std::string& stamp);
std::expected<void, std::string> check_move_conflicts(const fs::path& folder);
std::expected<std::pair<std::uint64_t, std::array<std::uint8_t, 32>>, std::error_code> file_size_and_sha256(
    const fs::path& file);
std::expected<void, std::string> plan_tree_copies(CopyPlan& plan, const fs::path& source, const fs::path& target);

}  // namespace velorum::saves
