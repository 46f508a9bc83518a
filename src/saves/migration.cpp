/*
 * Moves an old save library into the current saves and replays folders by copying, checking and
 * renaming. Files are first planned as source and target pairs, copied into staging folders beside
 * the targets and compared by size and SHA-256. Two renames then put the staging folders in place,
 * and the old folders are renamed into a park folder. A JSON marker carries the run's state and
 * stamp between starts, so the next start can clear or finish what a crash cut short. That
 * recovery depends on the order: marker, staging, marker, Saves rename, replays rename, parking,
 * final marker.
 */
#include "saves/migration.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/remove_tree.h"
#include "core/text.h"
#include "platform/file_moves.h"
#include "platform/sha256.h"
#include "saves/files.h"
#include "saves/library.h"

namespace velorum::saves {

namespace {

// Written before the staging folders are swapped in: a start that finds it
// finishes the swap of that stamp, or clears it when it never began.
constexpr std::string_view kSwapping = "swapping";
// Written before the staging folders are made: the copies of that stamp are
// the migration's own, and a start that finds it removes them. Staging folders
// no record names (a player's, an older launcher's) are never touched.
constexpr std::string_view kCopying = "copying";
// Given to read_bytes as its limit, 1,048,576 bytes. A marker that cannot be read counts as no
// marker at all.
constexpr std::uint64_t kMarkerLimit = 1024ull * 1024;

std::string display(const fs::path& path) { return core::path_text(path); }

// Looks at the entry itself and not at what a link points to, so a dangling link still counts as
// something in the way. A failed query gives false.
bool exists_any(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// Best effort: the result is dropped because undo already has an earlier failure to report.
void remove_tree(const fs::path& path) { (void)core::remove_tree(path); }

// Builds the result in memory and writes no marker. Callers that want the failure recorded pass it
// through library_migration_json; finish_interrupted_swap does not, so its "swapping" record stays
// for another try.
LibraryMigration failed(std::string reason) {
  LibraryMigration result;
  result.kind = LibraryMigration::Kind::Failed;
  result.reason = std::move(reason);
  return result;
}

// What a later start needs from the marker. at_utc is the stamp of the run that wrote it and stays
// empty when the field is missing or no string; the recovery functions then touch nothing.
struct Marker {
  std::string status;
  std::string at_utc;
};

// Gives nullopt for a marker that is unreadable, malformed or without a string status, and migrate
// then behaves as if no earlier run had left a record.
std::optional<Marker> read_marker(const fs::path& marker) {
  auto bytes = read_bytes(marker, kMarkerLimit);
  if (!bytes) return std::nullopt;
  // The last argument turns parse exceptions off. Broken JSON yields a discarded value, which
  // fails the is_object test below.
  const auto doc = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (!doc.is_object() || !doc.contains("status") || !doc["status"].is_string()) return std::nullopt;
  Marker result{doc["status"].get<std::string>(), {}};
  if (doc.contains("at_utc") && doc["at_utc"].is_string()) result.at_utc = doc["at_utc"].get<std::string>();
  return result;
}

// The fields shared by all states of the marker. The stamp stored as at_utc is the one in the
// staging folder names, so migrating_name can rebuild those names on a later start.
nlohmann::json marker_object(std::string_view status, const OldLibrary& old, const CurrentFolders& current,
                             const std::string& stamp) {
  nlohmann::json doc = nlohmann::json::object();
  doc["at_utc"] = stamp;
  doc["from"] = nlohmann::json::array({display(old.memcard), display(old.saves)});
  doc["schema"] = 1;
  doc["status"] = status;
  doc["to"] = {{"replays", display(current.replays)}, {"saves", display(current.saves)}};
  return doc;
}

std::error_code write_marker(const fs::path& marker, const nlohmann::json& doc) {
  std::error_code error;
  // A bare file name has no parent, and creating an empty path would be an error.
  if (marker.has_parent_path()) fs::create_directories(marker.parent_path(), error);
  if (error) return error;
  // Invalid UTF-8 in a path or message is replaced here; the default handler would throw.
  const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  fs::path temporary = marker;
  // For a marker named m.json this gives m.json.tmp in the same folder.
  temporary.replace_extension("json.tmp");
  return write_bytes_replacing(marker, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                               temporary);
}

// The park folder and one line for each part that could not go there. Problems do not turn the
// move into a failure, since the copies are already in place by then.
struct Parked {
  fs::path folder;
  std::vector<std::string> problems;
};

// Each old part that is still there goes into the park folder by one rename.
Parked park_old_parts(const OldLibrary& old, const fs::path& local_root, const std::string& stamp) {
  Parked parked{local_root / ("library.migrated-" + stamp), {}};
  std::error_code error;
  // An existing park folder is no error, so a resumed run can use the one an interrupted run made.
  // If it cannot be created, no part is renamed.
  fs::create_directories(parked.folder, error);
  if (error) {
    parked.problems.push_back(fmt::format("{}: {}", display(parked.folder), io_text(error)));
    return parked;
  }
  for (const auto& [folder, name] : old_library_parts(old)) {
    // Parts that never existed, or that an interrupted run already parked, are passed over. This
    // makes parking repeatable.
    if (!exists_any(folder)) continue;
    fs::rename(folder, parked.folder / name, error);
    if (error)
      parked.problems.push_back(
          fmt::format("{} was not renamed ({}); it keeps its data", display(folder), io_text(error)));
  }
  return parked;
}

// Only fills in the result; the renames have been done by the time it is called.
LibraryMigration moved(const Parked& parked, std::uint64_t files, std::uint64_t bytes) {
  LibraryMigration result;
  result.kind = LibraryMigration::Kind::Moved;
  result.parked = parked.folder;
  result.park_problems = parked.problems;
  result.files = files;
  result.bytes = bytes;
  return result;
}

// The staging folders of the run of `stamp`, which the marker names, that a
// crash stopped before their swap: copies only. One line each for the log.
void remove_recorded_staging(const CurrentFolders& current, const std::string& stamp, std::vector<std::string>& lines) {
  // Without a stamp the names built below would belong to no recorded run.
  if (stamp.empty()) return;
  for (const auto& folder : {migrating_name(current.saves, stamp), migrating_name(current.replays, stamp)}) {
    if (!exists_any(folder)) continue;
    if (auto removed = core::remove_tree(folder); !removed)
      lines.push_back(fmt::format("save library: leftover {} not removed: {}", display(folder), removed.error()));
    else
      lines.push_back(fmt::format("save library: leftover {} removed", display(folder)));
  }
}

// A start after a crash in the middle of a swap: before the Saves rename,
// the copies are cleared and the move starts over; after it, the swap and
// the parking are finished.
std::optional<LibraryMigration> finish_interrupted_swap(const OldLibrary& old, const CurrentFolders& current,
                                                        const fs::path& local_root, const fs::path& marker,
                                                        const std::string& stamp, std::vector<std::string>& lines) {
  // nullopt tells migrate to go on with a fresh move; a value, success or failure, ends the run.
  if (stamp.empty()) return std::nullopt;
  const fs::path staged_saves = migrating_name(current.saves, stamp);
  const fs::path staged_replays = migrating_name(current.replays, stamp);
  // Saves is renamed first, so its staging folder still being there means the swap did not take
  // hold. Both staging folders can go, because the old parts are parked only after both renames.
  if (exists_any(staged_saves)) {
    remove_recorded_staging(current, stamp, lines);
    return std::nullopt;
  }
  // Saves is in place but the replays are not: the crash fell between the two renames. A failure
  // here leaves the marker at "swapping", so the next start comes back to this step.
  if (exists_any(staged_replays)) {
    if (auto room = check_move_conflicts(current.replays); !room)
      return failed(fmt::format("{}: {}", display(current.replays), room.error()));
    std::error_code error;
    fs::rename(staged_replays, current.replays, error);
    if (error) return failed(fmt::format("{}: {}", display(current.replays), io_text(error)));
  }
  // The copy plan of the interrupted run is gone, so the totals are counted from the folders now
  // in place. A folder that cannot be listed is left out, and a file whose size cannot be read
  // counts as a file of 0 bytes.
  std::uint64_t files = 0, bytes = 0;
  for (const auto& folder : {current.saves, current.replays}) {
    auto list = list_files_below(folder);
    if (!list) continue;
    for (const auto& file : *list) {
      std::error_code error;
      const auto size = fs::file_size(file, error);
      ++files;
      bytes += error ? 0 : size;
    }
  }
  // Parking runs before the "migrated" marker is written. A crash between them leaves "swapping",
  // and the next start parks whatever remains.
  return library_migration_json(marker, moved(park_old_parts(old, local_root, stamp), files, bytes), old, current,
                                stamp);
}

}  // namespace

// The default copy step. migrate looks only at whether it failed and does its own size and hash
// comparison, so the returned size is not relied on there.
CopyFile plain_file_copy() {
  return [](const fs::path& from, const fs::path& to) -> std::expected<std::uint64_t, std::error_code> {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) return std::unexpected(error);
    const auto size = fs::file_size(to, error);
    if (error) return std::unexpected(error);
    return size;
  };
}

// There are two old replay folders, both called replays. The second gets its own park name so that
// they do not collide in the park folder.
OldLibrary find_old_library(const fs::path& local_root) {
  return {local_root / "library" / "memcard",
          local_root / "library" / "saves",
          {{local_root / "library" / "replays", "replays"}, {local_root / "replays", "replays-data-folder"}}};
}

// Each string is the part's name inside the park folder, so the names have to differ from one
// another.
std::vector<std::pair<fs::path, std::string>> old_library_parts(const OldLibrary& old) {
  std::vector<std::pair<fs::path, std::string>> parts{{old.memcard, "memcard"}, {old.saves, "saves"}};
  parts.insert(parts.end(), old.replays.begin(), old.replays.end());
  return parts;
}

// AlreadyMoved and Moved share "migrated", the exact text migrate compares against to stop.
// Changing it here alone would make finished libraries go through the move again.
std::string migration_status_text(LibraryMigration::Kind kind) {
  switch (kind) {
    case LibraryMigration::Kind::NothingToMigrate:
      return "nothing-to-migrate";
    case LibraryMigration::Kind::AlreadyMoved:
    case LibraryMigration::Kind::Moved:
      return "migrated";
    case LibraryMigration::Kind::Conflict:
      return "conflict";
    case LibraryMigration::Kind::Failed:
      return "failed";
  }
  return "failed";
}

// Walks with an explicit stack instead of recursion. A path that is missing or is no folder gives
// an empty list, which lets callers pass optional parts without checking them first.
std::expected<std::vector<fs::path>, std::error_code> list_files_below(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::vector<fs::path>{};
  std::vector<fs::path> files, stack{folder};
  // Links are followed, but a folder is never walked twice, so a link loop ends.
  std::set<fs::path> walked;
  while (!stack.empty()) {
    const fs::path current = stack.back();
    stack.pop_back();
    // Resolving links gives one key per real folder. If b links to its sibling a, whichever is
    // popped second is skipped, and the files appear under one of the two routes.
    const fs::path real = fs::weakly_canonical(current, error);
    if (error) return std::unexpected(error);
    if (!walked.insert(real).second) continue;
    for (fs::directory_iterator it(current, error), end; !error && it != end; it.increment(error)) {
      const bool is_folder = it->is_directory(error);
      if (error) return std::unexpected(error);
      (is_folder ? stack : files).push_back(it->path());
    }
    // An iteration error also ends the loop above, so it has to be told apart here from a normal
    // end; otherwise a partial list would pass as complete.
    if (error) return std::unexpected(error);
  }
  // Directory order is unspecified; sorting makes the copy order repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// With stamp S, /docs/Saves becomes /docs/.Saves.migrating-S. The staging folder is a sibling of
// its target, so the swap can be a rename instead of a second copy.
fs::path migrating_name(const fs::path& folder, const std::string& stamp) {
  fs::path base = folder;
  // A trailing separator leaves the path without a file name: /docs/Saves/ is cut to /docs/Saves
  // first. A root still has none and takes the name "library".
  if (!base.has_filename() && base.has_parent_path()) base = base.parent_path();
  const std::string last = base.has_filename() ? name_text(base) : std::string("library");
  return base.parent_path() / fmt::format(".{}.migrating-{}", last, stamp);
}

// More than a check: a folder holding nothing but empty folders is deleted, to make way for the
// rename. It works depth first, so empty subfolders may already be gone when a later entry stops
// it. A missing folder is a success.
std::expected<void, std::string> check_move_conflicts(const fs::path& folder) {
  if (!exists_any(folder)) return {};
  auto entries = platform::list_folder(folder);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    // A file, a link or a junction (wherever it points) is the player's.
    if (entry.kind != platform::EntryKind::Folder)
      return std::unexpected(fmt::format("{} is not empty", display(folder)));
    if (auto inner = check_move_conflicts(entry.path); !inner) return inner;
  }
  std::error_code error;
  // Removes an empty folder only, so a file that arrived after the listing makes this fail and is
  // not lost.
  fs::remove(folder, error);
  if (error) return std::unexpected(io_text(error));
  return {};
}

std::expected<std::pair<std::uint64_t, std::array<std::uint8_t, 32>>, std::error_code> file_size_and_sha256(
    const fs::path& file) {
  // Streams need not set errno, so EIO stands in for 0; an error code of 0 would read as success.
  const auto failure = [] { return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category())); };
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return failure();
  platform::Sha256 hash;
  std::vector<char> block(65536);
  std::uint64_t size = 0;
  // The last short read sets end of file but its bytes still count: 70,000 bytes arrive as 65,536
  // and 4,464. An empty file breaks out at once with size 0.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    hash.update(std::string_view(block.data(), n));
    size += n;
  }
  // End of file also fails the stream; only bad() marks a real read error.
  if (in.bad()) return failure();
  auto digest = hash.finish();
  if (!digest) return std::unexpected(std::make_error_code(std::errc::io_error));
  return std::pair{size, *digest};
}

// Appends to the plan without touching the disk; source/a/b maps to target/a/b. Only files are
// planned, so empty folders are not carried over, and a missing source adds nothing.
std::expected<void, std::string> plan_tree_copies(CopyPlan& plan, const fs::path& source, const fs::path& target) {
  auto files = list_files_below(source);
  if (!files) return std::unexpected(fmt::format("{}: {}", display(source), io_text(files.error())));
  for (const auto& file : *files) plan.emplace_back(file, target / file.lexically_relative(source));
  return {};
}

std::optional<std::string> read_library_migration(const fs::path& marker) {
  if (auto read = read_marker(marker)) return read->status;
  return std::nullopt;
}

// Writes the marker for a finished attempt and hands the result back, so callers can return it
// directly.
LibraryMigration library_migration_json(const fs::path& marker, LibraryMigration result, const OldLibrary& old,
                                        const CurrentFolders& current, const std::string& stamp) {
  nlohmann::json doc = marker_object(migration_status_text(result.kind), old, current, stamp);
  switch (result.kind) {
    case LibraryMigration::Kind::Moved:
      doc["bytes"] = result.bytes;
      doc["files"] = result.files;
      doc["park_problems"] = result.park_problems;
      doc["parked"] = display(result.parked);
      break;
    case LibraryMigration::Kind::Conflict:
      doc["new_files"] = result.new_files;
      doc["old_files"] = result.old_files;
      break;
    case LibraryMigration::Kind::Failed:
      doc["error"] = result.reason;
      break;
    default:
      break;
  }
  // The move has already happened, so a marker that could not be written is added as a problem and
  // the result stays Moved.
  if (auto error = write_marker(marker, doc); error && result.kind == LibraryMigration::Kind::Moved)
    result.park_problems.push_back(fmt::format("marker not written: {}", io_text(error)));
  return result;
}

std::string library_migration_log_lines(const LibraryMigration& result, const CurrentFolders& current) {
  switch (result.kind) {
    case LibraryMigration::Kind::NothingToMigrate:
      return "save library: nothing to move from the old AppData library";
    case LibraryMigration::Kind::AlreadyMoved:
      return "save library: already moved to the Documents library";
    case LibraryMigration::Kind::Moved: {
      std::string line = fmt::format(
          "save library: moved {} files ({} bytes, size and sha256 checked) to {} and {}; old folders kept in {}",
          result.files, result.bytes, display(current.saves), display(current.replays), display(result.parked));
      // Park problems are joined to the same line, so the log gets one line per result. Lines
      // about cleared staging folders travel separately, in result.cleared.
      for (const auto& problem : result.park_problems) line += "; " + problem;
      return line;
    }
    case LibraryMigration::Kind::Conflict:
      return fmt::format(
          "save library: WARNING both the old AppData library ({} files) and {} / {} ({} files) hold saves; nothing "
          "was merged or overwritten, the Documents library is used and the old folders are left as they are",
          result.old_files, display(current.saves), display(current.replays), result.new_files);
    case LibraryMigration::Kind::Failed:
      return fmt::format(
          "save library: WARNING the move to Documents failed and was undone; the old library is untouched: {}",
          result.reason);
  }
  return {};
}

namespace {

LibraryMigration migrate(const OldLibrary& old, const CurrentFolders& current, const fs::path& local_root,
                         const fs::path& marker, const std::string& stamp, const CopyFile& copy_file,
                         std::vector<std::string>& lines) {
  // Outcomes returned without this, such as NothingToMigrate, leave the marker as it was.
  const auto write = [&](LibraryMigration result) {
    return library_migration_json(marker, std::move(result), old, current, stamp);
  };
  const auto earlier = read_marker(marker);
  // Only "migrated" ends the matter. After "failed" or "conflict" the attempt is made again from
  // the start.
  if (earlier && earlier->status == "migrated") return LibraryMigration{LibraryMigration::Kind::AlreadyMoved};
  if (earlier && earlier->status == kCopying) remove_recorded_staging(current, earlier->at_utc, lines);
  if (earlier && earlier->status == kSwapping)
    if (auto finished = finish_interrupted_swap(old, current, local_root, marker, earlier->at_utc, lines))
      return *finished;

  LibraryMigration counts;
  for (const auto& [folder, name] : old_library_parts(old)) {
    auto files = list_files_below(folder);
    if (!files) return write(failed(fmt::format("old library unreadable: {}", io_text(files.error()))));
    counts.old_files += files->size();
  }
  // Files are what counts: old folders that are all empty mean there is nothing to move.
  if (counts.old_files == 0) return LibraryMigration{LibraryMigration::Kind::NothingToMigrate};
  for (const auto& folder : {current.saves, current.replays}) {
    auto files = list_files_below(folder);
    if (!files) return write(failed(fmt::format("new library unreadable: {}", io_text(files.error()))));
    counts.new_files += files->size();
  }
  // One file in either new folder is enough. With 40 old files and 1 new one, nothing is copied
  // and both counts go into the marker.
  if (counts.new_files > 0) {
    counts.kind = LibraryMigration::Kind::Conflict;
    return write(counts);
  }

  const fs::path staged_saves = migrating_name(current.saves, stamp);
  const fs::path staged_replays = migrating_name(current.replays, stamp);

  CopyPlan plan;
  std::error_code error;
  if (fs::is_directory(old.memcard, error)) {
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(old.memcard, error), end; !error && it != end; it.increment(error))
      entries.push_back(it->path());
    if (error) return write(failed(fmt::format("{}: {}", display(old.memcard), io_text(error))));
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      const std::string name = name_text(entry);
      // Card entries are sorted by name: replays go to the replays folder, .backup to the top of
      // Saves, the rest under Active. BASCUS-90000GAMEDATA thus lands in
      // Active/BASCUS-90000GAMEDATA.
      const fs::path destination = is_replay_name(name) ? staged_replays / name
                                   : name == ".backup"  ? staged_saves / name
                                                        : staged_saves / "Active" / name;
      if (fs::is_directory(entry, error)) {
        if (auto ok = plan_tree_copies(plan, entry, destination); !ok) return write(failed(ok.error()));
      } else {
        plan.emplace_back(entry, destination);
      }
    }
  }
  if (auto ok = plan_tree_copies(plan, old.saves, staged_saves); !ok) return write(failed(ok.error()));
  for (const auto& [folder, name] : old.replays)
    if (auto ok = plan_tree_copies(plan, folder, staged_replays); !ok) return write(failed(ok.error()));

  // Several sources feed the same staging folders. A file f in memcard/X and one in saves/Active/X
  // would both land on Active/X/f, and the second copy could replace the first and still match its
  // own source. Sorting puts equal targets side by side.
  std::vector<fs::path> destinations;
  for (const auto& step : plan) destinations.push_back(step.second);
  std::sort(destinations.begin(), destinations.end());
  if (auto twice = std::adjacent_find(destinations.begin(), destinations.end()); twice != destinations.end())
    return write(failed(fmt::format("two old files would land on {}; nothing was moved", display(*twice))));

  // From here on every failure takes the copies away again.
  const auto undo = [&](std::string reason) {
    remove_tree(staged_saves);
    remove_tree(staged_replays);
    return write(failed(std::move(reason)));
  };
  // Named by no record yet: a folder of that name is none of this run's.
  for (const auto& folder : {staged_saves, staged_replays})
    if (exists_any(folder)) return write(failed(fmt::format("{} is in the way; nothing was moved", display(folder))));
  (void)write_marker(marker, marker_object(kCopying, old, current, stamp));
  // Both are made even if the plan puts nothing in one of them, because both are renamed later and
  // a missing folder would fail the swap.
  for (const auto& folder : {staged_saves, staged_replays}) {
    fs::create_directories(folder, error);
    if (error) return undo(fmt::format("{}: {}", display(folder), io_text(error)));
  }
  std::uint64_t bytes = 0;
  for (const auto& [source, destination] : plan) {
    fs::create_directories(destination.parent_path(), error);
    if (error) return undo(fmt::format("{}: {}", display(destination.parent_path()), io_text(error)));
    if (auto copied = copy_file(source, destination); !copied)
      return undo(fmt::format("copy {} -> {}: {}", display(source), display(destination), io_text(copied.error())));
    // Source and copy are both read back in full, so the comparison does not depend on what
    // copy_file reported.
    auto from = file_size_and_sha256(source);
    if (!from) return undo(fmt::format("{}: {}", display(source), io_text(from.error())));
    auto to = file_size_and_sha256(destination);
    if (!to) return undo(fmt::format("{}: {}", display(destination), io_text(to.error())));
    if (*from != *to)
      return undo(fmt::format("{} does not match its source after the copy (size or sha256)", display(destination)));
    bytes += from->first;
  }
  // Left until the copies are verified. It removes empty target folders, which would stand in the
  // way of the renames, and catches files that appeared while copying.
  for (const auto& folder : {current.saves, current.replays})
    if (auto room = check_move_conflicts(folder); !room)
      return undo(fmt::format("{}: {}", display(folder), room.error()));

  (void)write_marker(marker, marker_object(kSwapping, old, current, stamp));
  // Saves must go first: finish_interrupted_swap tells how far a swap came by whether the Saves
  // staging folder is still there.
  fs::rename(staged_saves, current.saves, error);
  if (error) return undo(fmt::format("{}: {}", display(current.saves), io_text(error)));
  fs::rename(staged_replays, current.replays, error);
  if (error) {
    std::error_code ignored;
    // Saves goes back to its staging name before undo, which deletes by staging name and would
    // otherwise leave the copies in the current folder. The old parts are not parked yet and still
    // hold the data.
    fs::rename(current.saves, staged_saves, ignored);
    return undo(fmt::format("{}: {}", display(current.replays), io_text(error)));
  }
  // The argument is evaluated first, so the old parts are parked before the marker says
  // "migrated".
  return write(moved(park_old_parts(old, local_root, stamp), plan.size(), bytes));
}

}  // namespace

// Keeps the log lines outside migrate, so they reach the caller whichever way migrate returns,
// including after a failure.
LibraryMigration migrate_save_library(const OldLibrary& old, const CurrentFolders& current, const fs::path& local_root,
                                      const fs::path& marker, const std::string& stamp, const CopyFile& copy_file) {
  std::vector<std::string> lines;
  auto result = migrate(old, current, local_root, marker, stamp, copy_file, lines);
  result.cleared = std::move(lines);
  return result;
}

}  // namespace velorum::saves
