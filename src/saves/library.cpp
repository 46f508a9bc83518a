/*
 * Keeps game saves and replays as folders: one active save, numbered stored saves and replays
 * under their own names. Card images, PSU files and plain folders are first turned into save trees
 * and then meet in import_trees, which checks the whole batch before import_save_tree stores or
 * skips each tree by its name. Nothing is cached between calls; the folders on disk are the state.
 * activate_save swaps saves by renames under a marker file, and finish_activation reads that
 * marker both at the end of a swap and during recover_library.
 */
#include "saves/library.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/clock.h"
#include "platform/files.h"
#include "saves/files.h"
#include "saves/psu.h"

namespace velorum::saves {

namespace {

constexpr std::string_view kActive = "Active";
constexpr std::string_view kBackup = ".backup";
constexpr std::string_view kSavePrefix = "Save ";
// The save an activation is putting in place, written before its first
// rename and removed after its last: a start after a kill in between finishes
// the activation, so the library is never left without its active save.
constexpr std::string_view kActivating = ".activating";
// It holds one save's name ("Save 01"); a longer text names no save.
constexpr std::size_t kActivatingLimit = 256;

bool is_stored_save_id(std::string_view id) {
  // The length 4 is given so that the zero character is part of the set; without it the literal
  // would end there. An id such as "Save /../x" is refused for its slash, which keeps the joined
  // path directly inside the saves folder.
  return id.starts_with(kSavePrefix) && id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

bool is_dir(const fs::path& path) {
  std::error_code ignored;
  // Follows links, and takes a failed query as no folder.
  return fs::is_directory(path, ignored);
}

// Unlike is_dir, this does not follow links and accepts any kind of entry, so it answers whether a
// name is taken.
bool exists_any(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// The names in a folder, as text. A failure to list the folder is returned.
LibraryResult<std::vector<std::pair<std::string, fs::directory_entry>>> list_folder(const fs::path& folder) {
  std::error_code error;
  std::vector<std::pair<std::string, fs::directory_entry>> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.emplace_back(name_text(it->path()), *it);
  if (error) return std::unexpected(library_io(error));
  return entries;
}

// "Save 07" and "Save +7" both give 7, while "Save 7b" and a bare "Save " give nothing.
std::optional<std::uint32_t> save_number(std::string_view name) {
  if (!name.starts_with(kSavePrefix)) return std::nullopt;
  std::string_view digits = name.substr(kSavePrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the value stays within 32 bits and the next multiplication
    // cannot overflow 64. "Save 4294967296" is one too many and gives no number.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

LibraryResult<std::vector<std::string>> sorted_names(const fs::path& folder,
                                                     const std::function<bool(const std::string&)>& keep) {
  auto entries = list_folder(folder);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> names;
  for (const auto& [name, entry] : *entries)
    if (keep(name)) names.push_back(name);
  // This is text order, not number order: "Save 100" comes before "Save 99".
  std::sort(names.begin(), names.end());
  return names;
}

LibraryResult<void> write_tree(const fs::path& parent, const SaveTree& tree, const Clock& clock) {
  if (auto written = write_save_folder(parent, tree, clock); !written)
    return std::unexpected(library_folder(written.error()));
  return {};
}

LibraryResult<SaveTree> read_tree(const fs::path& folder) {
  auto tree = read_save_folder(folder);
  if (!tree) return std::unexpected(library_folder(tree.error()));
  return std::move(*tree);
}

bool same_tree(const SaveTree& a, const SaveTree& b) { return trees_equal(std::span(&a, 1), std::span(&b, 1)); }

LibraryResult<void> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(library_io(error));
  return {};
}

// Stores the replay under its own name if that is free. If a folder has the name, equal content
// counts as unchanged, and other content goes under the first free number. Replays already stored
// are not overwritten.
LibraryResult<void> import_replay(const LibraryFolders& folders, const SaveTree& tree, const std::string& name,
                                  Report& report, const Clock& clock) {
  const fs::path destination = folders.replays / name;
  if (!is_dir(destination)) {
    if (auto ok = write_tree(folders.replays, tree, clock); !ok) return ok;
    report.added.push_back(name);
    return {};
  }
  // A stored replay that cannot be read stops the import, because without its content there is no
  // telling whether the two are the same.
  auto stored = read_tree(destination);
  if (!stored) return std::unexpected(stored.error());
  if (same_tree(*stored, tree)) {
    report.unchanged.push_back(name);
    return {};
  }
  // Same name, other content: kept beside the stored one under a free name,
  // unless an earlier import already keeps it under one.
  for (int i = 1; i <= 9999; ++i) {
    const std::string renamed = fmt::format("BASCUS-90000R{:04}", i);
    // The replay's own name was compared above and is known to differ.
    if (renamed == name || !is_dir(folders.replays / renamed)) continue;
    SaveTree copy = tree;
    // The name is part of the entry, so the copy must carry the new name before it is compared;
    // otherwise it could not equal the one stored under that name.
    set_entry_name(copy.entry, renamed);
    auto kept = read_tree(folders.replays / renamed);
    // A replay that cannot be read is passed over here, as it is merely one of many places where
    // an earlier copy might be.
    if (kept && same_tree(*kept, copy)) {
      report.unchanged.push_back(renamed);
      return {};
    }
  }
  for (int i = 1; i <= 9999; ++i) {
    // The number is padded to four digits: 7 gives BASCUS-90000R0007, 12 + 1 + 4 = 17 characters,
    // the form that is_replay_name accepts.
    const std::string renamed = fmt::format("BASCUS-90000R{:04}", i);
    // Any entry blocks the name, not just a folder, because write_save_folder would move aside
    // whatever stands in the target's place.
    if (exists_any(folders.replays / renamed)) continue;
    SaveTree copy = tree;
    if (auto ok = check_card_name(renamed); !ok) return std::unexpected(library_card(ok.error()));
    set_entry_name(copy.entry, renamed);
    if (auto ok = write_tree(folders.replays, copy, clock); !ok) return ok;
    report.added.push_back(renamed);
    return {};
  }
  return std::unexpected(library_card(card_does_not_fit()));
}

// Compares the save with the active one and each stored one, and adds it under a new number if
// none is equal. The active save is not replaced; that takes a call to activate_save.
LibraryResult<void> import_game_save(const LibraryFolders& folders, const SaveTree& tree, Report& report,
                                     const Clock& clock) {
  auto saves = list_saves(folders);
  if (!saves) return std::unexpected(saves.error());
  std::vector<fs::path> candidates{active_folder(folders) / kGameSaveName};
  for (const auto& s : *saves) candidates.push_back(stored_save_folder(folders, s) / kGameSaveName);
  for (const auto& candidate : candidates) {
    if (!is_dir(candidate)) continue;
    auto stored = read_tree(candidate);
    // An unreadable save ends the import, since it might be the very copy that would make this one
    // a duplicate.
    if (!stored) return std::unexpected(stored.error());
    if (same_tree(*stored, tree)) {
      report.unchanged.emplace_back(kGameSaveName);
      return {};
    }
  }
  auto name = next_save_name(folders);
  if (!name) return std::unexpected(name.error());
  if (auto ok = create_folder(stored_save_folder(folders, *name)); !ok) return ok;
  if (auto ok = write_tree(stored_save_folder(folders, *name), tree, clock); !ok) return ok;
  report.added.push_back(*name);
  return {};
}

LibraryResult<Report> import_trees(const LibraryFolders& folders, std::span<const SaveTree> trees, const Clock& clock) {
  // The whole batch is checked before the first write, so a save refused for its names or size
  // leaves the library as it was.
  if (auto ok = check_saves_to_write(trees); !ok) return std::unexpected(ok.error());
  Report report;
  for (const auto& tree : trees)
    if (auto ok = import_save_tree(folders, tree, report, clock); !ok) return std::unexpected(ok.error());
  return report;
}

void quote_list(std::string& out, std::string_view field, const std::vector<std::string>& texts) {
  out += field;
  out += ": [";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : texts[i]) {
      // Only quotes and backslashes are escaped, so a"b becomes a\"b.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  // Ends with a comma and a space, so another field has to follow; debug_report closes with
  // replaced_active.
  out += "], ";
}

}  // namespace

std::string library_error_text(const LibraryError& error) {
  switch (error.kind) {
    case LibraryError::Kind::Io:
      return error.text;
    case LibraryError::Kind::Card:
      return card_error_text(error.card);
    case LibraryError::Kind::Folder:
      return folder_error_text(error.folder);
    case LibraryError::Kind::NotInLibrary:
      return fmt::format("not in the library: {}", error.text);
  }
  return error.text;
}

LibraryError library_io(const std::error_code& error) { return library_io_text(io_text(error)); }
LibraryError library_io_text(std::string text) { return {LibraryError::Kind::Io, std::move(text), {}, {}}; }
LibraryError library_card(CardError error) { return {LibraryError::Kind::Card, {}, std::move(error), {}}; }
LibraryError library_folder(FolderError error) { return {LibraryError::Kind::Folder, {}, {}, std::move(error)}; }
LibraryError not_in_library(std::string id) { return {LibraryError::Kind::NotInLibrary, std::move(id), {}, {}}; }

std::string debug_report(const Report& report) {
  std::string out = "Report { ";
  quote_list(out, "added", report.added);
  quote_list(out, "unchanged", report.unchanged);
  quote_list(out, "skipped", report.skipped);
  out += fmt::format("replaced_active: {} }}", report.replaced_active);
  return out;
}

bool is_replay_name(std::string_view name) {
  // The length is tested first, which keeps the index 12 in range. BASCUS-90000R0042 passes with
  // its 17 characters, and BASCUS-90000R042 fails with 16.
  return name.size() == 17 && name.starts_with("BASCUS-90000") && (name[12] == 'R' || name[12] == 'B') &&
         std::all_of(name.begin() + 13, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Goes by the kind and name of the top entry alone; the content is not looked at.
SaveKind save_kind(const SaveTree& tree) {
  if (!is_folder(tree)) return SaveKind::Foreign;
  const std::string name = entry_name(tree.entry);
  if (name == kGameSaveName) return SaveKind::GameSave;
  return is_replay_name(name) ? SaveKind::Replay : SaveKind::Foreign;
}

std::string not_a_save_text(std::string_view name) { return fmt::format("{}: not a Trackfire save", printable(name)); }

LibraryResult<void> check_saves_to_write(std::span<const SaveTree> trees) {
  for (const auto& tree : trees) {
    // A foreign tree is not going to be written, so it must not fail the batch; import_save_tree
    // lists it as skipped.
    if (save_kind(tree) == SaveKind::Foreign) continue;
    const std::span<const SaveTree> one(&tree, 1);
    if (auto ok = check_tree_names(one); !ok) return std::unexpected(library_card(ok.error()));
    // A PSU file or a folder may hold more than a card: a save that could
    // never go onto a game's card is not taken.
    if (card_clusters(one) > kAllocClusters) return std::unexpected(library_card(card_does_not_fit()));
  }
  return {};
}

LibraryResult<LibraryFolders> open_library_folders(const LibraryFolders& folders) {
  // Creating a folder that is already there is no error, so a library can be opened this way again
  // and again.
  for (const auto& folder : {active_folder(folders), folders.saves / kBackup, folders.replays, folders.backups})
    if (auto ok = create_folder(folder); !ok) return std::unexpected(ok.error());
  return folders;
}

// Settles the cut-short folder writes, then the cut-short activation, then leftover card copies.
// open_library_folders has to come first, since a saves or .backup folder that cannot be listed
// ends the recovery with an error.
LibraryResult<std::vector<std::string>> recover_library(const LibraryFolders& folders) {
  std::vector<std::string> lines;
  // These are the folders that hold saves directly. Staging copies are made beside their target,
  // so they are looked for at this level.
  std::vector<fs::path> parents{active_folder(folders), folders.replays};
  for (const auto& root : {folders.saves, folders.saves / kBackup}) {
    auto entries = list_folder(root);
    if (!entries) return std::unexpected(entries.error());
    // In the saves root only names that begin with "Save " count, as the active folder is listed
    // already; in .backup every entry does. A plain file among them does no harm, because
    // finish_interrupted_writes returns at once for anything but a folder.
    for (const auto& [name, entry] : *entries)
      if (root != folders.saves || name.starts_with(kSavePrefix)) parents.push_back(entry.path());
  }
  for (const auto& parent : parents) {
    auto finished = finish_interrupted_writes(parent);
    if (!finished) return std::unexpected(library_folder(finished.error()));
    lines.insert(lines.end(), finished->begin(), finished->end());
    // A backup of a save cut short before its copy was whole is left empty:
    // gone, so that the read-back done again stores it under its own name.
    std::error_code ignored;
    if (parent.parent_path() == folders.saves / kBackup && fs::is_empty(parent, ignored)) fs::remove(parent, ignored);
  }
  // Comes after the loop, so it finds the save folders with their interrupted copies already
  // settled.
  if (auto ok = finish_activation(folders); !ok) return std::unexpected(ok.error());
  // A copy of a card cut short never became a backup.
  if (auto entries = list_folder(folders.backups)) {
    for (const auto& [name, entry] : *entries) {
      std::error_code ignored;
      // The result is ignored, so a leftover that cannot be removed does not fail the recovery.
      if (name.ends_with(".copying")) fs::remove(entry.path(), ignored);
    }
  }
  return lines;
}

fs::path active_folder(const LibraryFolders& folders) { return folders.saves / kActive; }

std::optional<std::string> active_save_name(const LibraryFolders& folders) {
  if (is_dir(active_folder(folders) / kGameSaveName)) return std::string(kGameSaveName);
  return std::nullopt;
}

fs::path stored_save_folder(const LibraryFolders& folders, std::string_view name) {
  return folders.saves / std::string(name);
}

fs::path library_replays_folder(const LibraryFolders& folders) { return folders.replays; }

LibraryResult<std::string> next_save_name(const LibraryFolders& folders) {
  auto entries = list_folder(folders.saves);
  if (!entries) return std::unexpected(entries.error());
  std::uint64_t largest = 0;
  // Any entry with a numbered name counts, even a folder without a save in it. Gaps are not
  // filled: with "Save 01" and "Save 07" the next is "Save 08".
  for (const auto& [name, entry] : *entries)
    if (auto n = save_number(name)) largest = std::max<std::uint64_t>(largest, *n);
  // The numbers never wrap: the next one must still read back as a number.
  if (largest >= std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(library_io_text(fmt::format("no save number is left after Save {}", largest)));
  return fmt::format("Save {:02}", largest + 1);
}

LibraryResult<std::vector<std::string>> list_saves(const LibraryFolders& folders) {
  return sorted_names(folders.saves, [&](const std::string& name) {
    // A "Save " folder without the game save inside is left out here, though its number still
    // counts in next_save_name.
    return name.size() >= kSavePrefix.size() && name.starts_with(kSavePrefix) &&
           is_dir(stored_save_folder(folders, name) / kGameSaveName);
  });
}

LibraryResult<std::vector<std::string>> list_replays(const LibraryFolders& folders) {
  return sorted_names(folders.replays,
                      [&](const std::string& name) { return is_replay_name(name) && is_dir(folders.replays / name); });
}

// Brings an activation to an end from whatever point it reached, and does nothing without a
// marker. activate_save calls it as its last step, when usually just the marker is left to remove.
LibraryResult<void> finish_activation(const LibraryFolders& folders) {
  const fs::path marker = folders.saves / kActivating;
  if (!exists_any(marker)) return {};
  // One byte past the limit is asked for, so a text that is too long shows as such. A marker that
  // cannot be read stays in place and the error is returned.
  const auto id = platform::read_regular_file(marker, kActivatingLimit + 1);
  if (!id) return std::unexpected(library_io_text(id.error()));
  // A marker that names no stored save moves nothing and is simply removed below.
  if (id->size() <= kActivatingLimit && is_stored_save_id(*id)) {
    const fs::path source = stored_save_folder(folders, *id) / kGameSaveName;
    const fs::path target = active_folder(folders) / kGameSaveName;
    std::error_code error;
    // No active save while the chosen one is still in its own folder means the stop came between
    // the two renames, so the second is done now. If an active save is there, either the swap was
    // complete or it had not begun, and no save is moved.
    if (!is_dir(target) && is_dir(source)) {
      if (auto ok = create_folder(active_folder(folders)); !ok) return ok;
      fs::rename(source, target, error);
      if (error) return std::unexpected(library_io(error));
    }
    // The chosen save's own folder, left empty by the move.
    if (is_dir(target)) fs::remove(stored_save_folder(folders, *id), error);
  }
  std::error_code error;
  // Removed last, so a stop in any step above lets the next call start over.
  fs::remove(marker, error);
  if (error) return std::unexpected(library_io(error));
  return {};
}

// The save that was active is kept under a new number. With "Save 01" and "Save 02" stored,
// activating "Save 01" moves the active save to "Save 03", moves the chosen one into its place and
// removes the empty "Save 01".
LibraryResult<void> activate_save(const LibraryFolders& folders, std::string_view id) {
  // The id names one stored save's folder of the saves root and nothing else.
  if (!is_stored_save_id(id)) return std::unexpected(not_in_library(std::string(id)));
  const fs::path source = stored_save_folder(folders, id) / kGameSaveName;
  if (!is_dir(source)) return std::unexpected(not_in_library(std::string(id)));
  const fs::path target = active_folder(folders) / kGameSaveName;
  // Must be on disk before the first rename; without it, a stop between the renames would leave no
  // record of which save was to become active.
  if (auto noted = platform::replace_file(folders.saves / kActivating, id); !noted)
    return std::unexpected(library_io_text(noted.error()));
  std::error_code error;
  if (is_dir(target)) {
    // The chosen save's folder is still there at this point, so its number is counted and the new
    // name cannot be the same.
    auto name = next_save_name(folders);
    if (!name) return std::unexpected(name.error());
    if (auto ok = create_folder(stored_save_folder(folders, *name)); !ok) return ok;
    fs::rename(target, stored_save_folder(folders, *name) / kGameSaveName, error);
    if (error) return std::unexpected(library_io(error));
  } else if (auto ok = create_folder(active_folder(folders)); !ok) {
    return ok;
  }
  fs::rename(source, target, error);
  // The marker stays on this failure, so a later finish_activation tries the same move again.
  if (error) return std::unexpected(library_io(error));
  // Done; a folder that holds a file of the player's besides the save stays.
  fs::remove(stored_save_folder(folders, id), error);
  auto finished = finish_activation(folders);
  if (error) return std::unexpected(library_io(error));
  return finished;
}

LibraryResult<void> import_save_tree(const LibraryFolders& folders, const SaveTree& tree, Report& report,
                                     const Clock& clock) {
  const std::string name = entry_name(tree.entry);
  const SaveKind kind = save_kind(tree);
  if (kind == SaveKind::Foreign) {
    // A foreign tree is not an error: it is noted in the report and the import goes on with the
    // rest.
    report.skipped.push_back(not_a_save_text(name));
    return {};
  }
  // import_trees has checked this already, but a direct caller may not have.
  if (auto ok = check_saves_to_write(std::span(&tree, 1)); !ok) return ok;
  const bool replay = kind == SaveKind::Replay;
  auto done =
      replay ? import_replay(folders, tree, name, report, clock) : import_game_save(folders, tree, report, clock);
  // A failure of the library's own folder, not of the save: the import says where.
  if (!done && (done.error().kind == LibraryError::Kind::Io ||
                (done.error().kind == LibraryError::Kind::Folder && done.error().folder.kind == FolderError::Kind::Io)))
    done.error().place = replay ? folders.replays : folders.saves;
  return done;
}

LibraryResult<Report> import_card_image(const LibraryFolders& folders, ByteView bytes, const Clock& clock) {
  auto card = load_card_image(bytes);
  if (!card) return std::unexpected(library_card(card.error()));
  auto trees = read_card_tree(*card);
  if (!trees) return std::unexpected(library_card(trees.error()));
  return import_trees(folders, *trees, clock);
}

LibraryResult<Report> import_psu_file(const LibraryFolders& folders, ByteView bytes, const Clock& clock) {
  auto psu = parse_psu_file(bytes);
  if (!psu) return std::unexpected(library_card(psu.error()));
  auto report = import_trees(folders, std::span(&psu->tree, 1), clock);
  // Files deleted on the card the PSU was made from are left out, and said so.
  if (report && save_kind(psu->tree) != SaveKind::Foreign)
    for (const auto& file : psu->deleted)
      report->skipped.push_back(fmt::format("{}/{}: marked deleted in the PSU file, not imported",
                                            printable(entry_name(psu->tree.entry)), file));
  return report;
}

// Only reads, and writes nothing to the library, which is left to import_save_trees. One matching
// folder that cannot be read fails the call, so no partial set is handed on.
LibraryResult<SaveFolders> read_save_folders(const fs::path& path) {
  auto entries = list_folder(path);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::pair<std::string, fs::path>> folders_found;
  for (const auto& [name, entry] : *entries) {
    std::error_code ignored;
    if (entry.is_directory(ignored)) folders_found.emplace_back(name, entry.path());
  }
  // Sorted by name, so trees and skipped names come in the same order whatever order the disk
  // lists them in.
  std::sort(folders_found.begin(), folders_found.end());
  SaveFolders read;
  for (const auto& [name, folder] : folders_found) {
    // Another game's folder is skipped unread: what is in it never blocks the import.
    if (name != kGameSaveName && !is_replay_name(name)) {
      read.skipped.push_back(not_a_save_text(name));
      continue;
    }
    auto tree = read_folder_tree(folder);
    if (!tree) return std::unexpected(library_folder(tree.error()));
    read.trees.push_back(std::move(*tree));
  }
  return read;
}

LibraryResult<Report> import_save_trees(const LibraryFolders& folders, const SaveFolders& read, const Clock& clock) {
  auto report = import_trees(folders, read.trees, clock);
  // The folders passed over while reading go in front of the trees that the import itself skipped.
  if (report) report->skipped.insert(report->skipped.begin(), read.skipped.begin(), read.skipped.end());
  return report;
}

LibraryResult<Report> import_save_folder(const LibraryFolders& folders, const fs::path& path, const Clock& clock) {
  auto read = read_save_folders(path);
  if (!read) return std::unexpected(read.error());
  return import_save_trees(folders, *read, clock);
}

std::string iso_utc_time(std::chrono::system_clock::time_point when) {
  // Rounds down, so half a second before 1970 gives -1, which the next line raises to 0 like any
  // earlier time.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count();
  return core::utc_iso(seconds < 0 ? 0 : seconds);
}

// The file clock may count from another epoch than the system clock, so the time is converted and
// not just reinterpreted.
std::string iso_utc_time(fs::file_time_type when) { return iso_utc_time(std::chrono::file_clock::to_sys(when)); }

}  // namespace velorum::saves
