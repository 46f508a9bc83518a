/*
 * Moves player data from the old places by copy, check and rename, so that the sources are merely
 * read until the new copies stand. `relocate_user_data` gathers items, copies them into a staging
 * folder, copies again what changed meanwhile, flushes, and renames the copies into place; a
 * failure on the way removes what was placed and reports `Failed`. Then a marker is written and
 * the old player folders are renamed. The marker ends the move for good: later starts that find it
 * only retry the renames still pending.
 */
#include "relocation/user_data.h"

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/text.h"
#include "platform/files.h"
#include "relocation/markers.h"
#include "relocation/verified_copy.h"

namespace velorum::relocation {
namespace {

using Kind = RelocationOutcome::Kind;
using platform::EntryKind;

// One old entry that moves as a whole, a save folder for instance. Its index in the item list
// names its staged copy, so the list must not be reordered once copying began.
struct Item {
  fs::path from;
  fs::path target;  // relative to the user root
  bool stored_save = false;
};

// The two ends of a rename already made; the undo needs both to turn it round.
struct PlacedEntry {
  fs::path placed;
  fs::path staged;
};

RelocationOutcome failed(std::string reason) { return {.kind = Kind::Failed, .reason = std::move(reason)}; }

std::string name_text(const fs::path& path) { return core::path_text(path.filename()); }

// "Active", or "Save " followed by one or more ASCII digits.
bool is_stored_save_name(std::string_view name) {
  if (name == "Active") return true;
  // "Save " is five characters long, so a name of just that size has no digits. "Save 12" passes,
  // "Save 12b" and "save 12" do not.
  if (!name.starts_with("Save ") || name.size() == 5) return false;
  return std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `from_chars` takes no plus sign, so one is cut off first: "+7" gives 7. The whole text must be
// used up, so "7a" gives nothing, and neither does 4294967296, which is one too large.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The folder's direct entries sorted by path; nothing when it is not a folder.
std::expected<std::vector<platform::FolderEntry>, std::string> list_folder_entries(const fs::path& folder) {
  auto kind = platform::entry_kind(folder);
  // A missing place is normal and gives an empty list, as does a link, which is not followed. Only
  // a real folder whose listing fails is an error, as its contents would otherwise be left behind
  // unnoticed.
  if (!kind || *kind != EntryKind::Folder) return std::vector<platform::FolderEntry>{};
  auto entries = platform::list_folder(folder);
  if (!entries) return std::unexpected(fmt::format("{}: {}", display(folder), entries.error()));
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return entries;
}

// The order matters: items are placed in the order gathered, so when both folders hold a save of
// the same name, the one from Documents gets the name and the other becomes the conflict.
std::vector<fs::path> player_folder_candidates(const LegacyPlaces& legacy) {
  std::vector<fs::path> candidates;
  if (legacy.documents_folder) candidates.push_back(*legacy.documents_folder);
  if (legacy.local_root) candidates.push_back(*legacy.local_root / "Trackfire");
  return candidates;
}

// Each direct entry of a folder becomes an item of its own, so a clash over one save does not hold
// up the others. Two items can share a target; that is settled when they are placed.
std::expected<std::vector<Item>, std::string> gather_items(const LegacyPlaces& legacy) {
  std::vector<Item> items;
  auto add_folder = [&items](const fs::path& folder, const fs::path& target, bool saves) -> std::optional<std::string> {
    auto entries = list_folder_entries(folder);
    if (!entries) return entries.error();
    for (const auto& entry : *entries) {
      const std::string name = name_text(entry.path);
      items.push_back({entry.path, target / core::path_from_text(name), saves && is_stored_save_name(name)});
    }
    return std::nullopt;
  };
  if (legacy.local_root) {
    const fs::path& local = *legacy.local_root;
    if (auto error = add_folder(local / "config", "config", false)) return std::unexpected(*error);
    auto entries = list_folder_entries(local);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
      const std::string name = name_text(entry.path);
      // The prefix also catches copies beside the file, such as "Controls.toml.bak". Folders of
      // such a name are passed over.
      if (entry.kind != EntryKind::Folder && core::ascii_lower(name).starts_with("controls.toml"))
        items.push_back({entry.path, core::path_from_text(name), false});
    }
    if (auto error = add_folder(local / "library" / "backups", "backups", false)) return std::unexpected(*error);
  }
  for (const auto& candidate : player_folder_candidates(legacy)) {
    if (auto error = add_folder(candidate / "Saves", "Saves", true)) return std::unexpected(*error);
    if (auto error = add_folder(candidate / "Replays", "Replays", false)) return std::unexpected(*error);
  }
  return items;
}

// Undone in reverse, last placed first. A copy that cannot be renamed back is deleted where it
// stands; this loses nothing, as the sources still have their names and contents at this stage.
void roll_back_placements(const std::vector<PlacedEntry>& placed, const fs::path& staging, const RenameOp& rename) {
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (!rename(it->placed, it->staged)) remove_tree(it->placed);
  }
  remove_tree(staging);
}

std::expected<void, std::string> make_parent(const fs::path& path) { return make_folders(path.parent_path()); }

// The kept place of a stored save: the next "Save NN" above every number in
// the target Saves folder.
fs::path kept_save_path(const fs::path& saves) {
  // Counted in 64 bits so that one above the largest 32-bit number does not wrap to 0. With "Save
  // 01" and "Save 07" the result is "Save 08"; without numbered saves it is "Save 01".
  std::uint64_t n = 1;
  const auto numbers = stored_save_numbers(saves);
  if (!numbers.empty()) n = std::uint64_t{*std::max_element(numbers.begin(), numbers.end())} + 1;
  for (;;) {
    fs::path candidate = saves / fmt::format("Save {:02}", n);
    auto kind = platform::entry_kind(candidate);
    // A name is taken only when it is known to be free; one that cannot be looked at is passed
    // over.
    if (kind && *kind == EntryKind::Missing) return candidate;
    ++n;
  }
}

// Folders that the current layout uses: a legacy folder that is one of them,
// lies in one or holds one is never renamed away.
bool folder_in_use(const fs::path& folder, const core::UserDirs& target, const fs::path& data_root) {
  for (const fs::path& used : {target.root, target.saves, target.replays, target.config, target.backups,
                               target.controls_file.parent_path(), data_root}) {
    // An unset folder is no place to compare with.
    if (used.empty()) continue;
    // Both directions count: renaming a folder that holds one in use would move that one away too,
    // and renaming one inside it would take away part of what this run reads.
    if (same_real_folder(folder, used) || real_inside(used, folder) || real_inside(folder, used)) return true;
  }
  return false;
}

nlohmann::json text_array(const std::vector<std::string>& texts) {
  // Starts as an array, because a default JSON value is null and an empty list would be written as
  // that.
  nlohmann::json array = nlohmann::json::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

nlohmann::json path_array(const std::vector<fs::path>& paths) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& path : paths) array.push_back(display(path));
  return array;
}

// The files of the copied source as the copy found them, by relative path.
using CopiedFiles = std::map<fs::path, CopiedFile>;

// Keyed by relative path so that a later look at the source can find what the copy saw; a newer
// note replaces the older one.
void note_copied(CopiedFiles& files, const CopySummary& summary) {
  for (const auto& file : summary.copied) files[file.relative] = file;
}

// The plain files of the source that were written after their copy was made,
// or that appeared after the copy listed its folder.
std::vector<fs::path> written_since_copy(const fs::path& source, const CopiedFiles& copied) {
  std::vector<fs::path> changed;
  auto listed = list_entries(source);
  // A source that cannot be listed now reports no changes, and its first copy stands.
  if (!listed) return changed;
  auto kind = platform::entry_kind(source);
  const bool single = kind && *kind != EntryKind::Folder;
  for (const auto& entry : *listed) {
    if (entry.kind != EntryKind::File) continue;
    // An item that is a single file has no path below itself and goes by the empty path. The
    // callers check for that before joining.
    const fs::path relative = single ? fs::path() : entry.path.lexically_relative(source);
    const auto found = copied.find(relative);
    std::error_code ec;
    const auto size = fs::file_size(entry.path, ec);
    auto modified = platform::modified_time(entry.path);
    // Size and time must both match what the copy noted; without a noted time the size decides
    // alone. A size that cannot be read counts as a change. Files deleted since the copy are not
    // reported, as the loop sees what is there now.
    const bool same = found != copied.end() && !ec && size == found->second.size &&
                      (!found->second.modified || (modified && *modified == *found->second.modified));
    if (!same) changed.push_back(relative);
  }
  return changed;
}

// A program that writes a player file while the move copies the folders
// would leave its newest bytes behind in the old folder, which is renamed
// away: every file written since its copy is copied again, a few times over
// for a file that keeps changing. The files still changing are named.
std::expected<std::vector<std::string>, std::string> copy_again_what_changed(const Item& item, const fs::path& staged,
                                                                             CopiedFiles& copied,
                                                                             const SourceOpener& open,
                                                                             RelocationOutcome& moved,
                                                                             std::vector<fs::path>& flush_later) {
  // Three looks, but at most two further copies: the last round only names what still differs. A
  // file saved once during the move is copied in round 0 and found unchanged in round 1.
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    const auto changed = written_since_copy(item.from, copied);
    if (changed.empty()) return std::vector<std::string>{};
    if (round + 1 == kRounds) {
      std::vector<std::string> notes;
      notes.reserve(changed.size());
      for (const auto& relative : changed)
        notes.push_back(fmt::format("{} changed while it was moved; its newest bytes stay in the old folder",
                                    display(relative.empty() ? item.from : item.from / relative)));
      return notes;
    }
    for (const auto& relative : changed) {
      const fs::path from = relative.empty() ? item.from : item.from / relative;
      auto again = copy_verified(from, relative.empty() ? staged : staged / relative, open, {}, &flush_later);
      if (!again) return std::unexpected(again.error());
      // Keeps the totals true when a file is copied twice: from 100 to 140 bytes takes off 100 and
      // adds 140, with the file count unchanged. A file that is new since the first copy adds to
      // both.
      if (const auto before = copied.find(relative); before != copied.end()) {
        moved.bytes -= before->second.size;
      } else {
        moved.files += again->files;
      }
      moved.bytes += again->bytes;
      for (auto& file : again->copied) {
        // This copy was of one file, so its own relative path does not tell where it lies in the
        // item. Without the change the next round would not find the new size and time.
        file.relative = relative;
        copied[relative] = std::move(file);
      }
    }
  }
  return std::vector<std::string>{};
}

// The data was moved by an earlier run; what may be left is renaming old folders that were held up
// then. With none pending the marker is not written again.
RelocationOutcome retry_retirement(nlohmann::json marker, const fs::path& marker_path, const RelocationRequest& request,
                                   const RelocationOps& ops) {
  const auto folders = pending_folders(marker);
  if (!folders || folders->empty()) return {.kind = Kind::AlreadyMoved};
  auto retired = retire_old_data_folder(*folders, request.target, request.data_root, ops);
  // Folders that were held up again stay listed for the next start. If this write fails the old
  // list remains, which does no harm: a folder renamed by now is missing under its old name and is
  // skipped.
  marker["rename_pending"] = path_array(retired.pending);
  (void)write_migration_marker(marker_path, marker);
  return {.kind = Kind::AlreadyMoved, .notes = std::move(retired.notes)};
}

}  // namespace

std::vector<std::string> new_note_list() {
  std::vector<std::string> notes;
  notes.reserve(1);
  return notes;
}

// A taken "Saves" gives "Saves 2", then "Saves 3". The number goes after the whole name, so
// "controls.toml" becomes "controls.toml 2". A name that cannot be looked at counts as free, which
// keeps the loop from running on without end.
fs::path free_name(const fs::path& path) {
  auto taken = [](const fs::path& p) {
    auto kind = platform::entry_kind(p);
    return kind && *kind != EntryKind::Missing;
  };
  if (!taken(path)) return path;
  const std::string name = core::path_text(path.filename());
  for (std::uint64_t n = 2;; ++n) {
    fs::path candidate = path.parent_path() / core::path_from_text(fmt::format("{} {}", name, n));
    if (!taken(candidate)) return candidate;
  }
}

// Files count as well as folders, since either blocks the name. "Save 07" gives 7; "Active" and
// "Save 7b" give nothing. A folder that cannot be listed gives an empty list.
std::vector<std::uint32_t> stored_save_numbers(const fs::path& folder) {
  std::vector<std::uint32_t> numbers;
  auto entries = platform::list_folder(folder);
  if (!entries) return numbers;
  for (const auto& entry : *entries) {
    const std::string name = name_text(entry.path);
    if (!name.starts_with("Save ")) continue;
    if (auto n = parse_u32(std::string_view(name).substr(5))) numbers.push_back(*n);
  }
  return numbers;
}

// Every folder left in `pending` also has a note that says why. The list is meant for the marker,
// from which `retry_retirement` reads it at a later start.
Retirement retire_old_data_folder(const std::vector<fs::path>& folders, const core::UserDirs& target,
                                  const fs::path& data_root, const RelocationOps& ops) {
  Retirement result;
  for (const auto& folder : folders) {
    auto kind = platform::entry_kind(folder);
    if (!kind || *kind == EntryKind::Missing) continue;
    // Not put into `pending`: the folder is part of the present layout, and trying again would
    // have the same answer while that layout lasts.
    if (folder_in_use(folder, target, data_root)) {
      result.notes.push_back(fmt::format("{} is one of the folders in use; it keeps its name", display(folder)));
      continue;
    }
    // The new name is beside the old one, so the rename stays within one parent folder and no data
    // is copied.
    const fs::path renamed = free_name(core::sibling_path(folder, kRetiredName));
    std::string message;
    if (auto moved = ops.rename(folder, renamed); !moved) {
      message = fmt::format("{} was not renamed: {}", display(folder), moved.error().text);
    } else {
      const fs::path readme = renamed / "README.txt";
      if (auto written = platform::replace_file(readme, readme_text(target, data_root)); !written) {
        message = written.error();
      } else {
        result.notes.push_back(fmt::format("old folder {} renamed to {}", display(folder), display(renamed)));
        continue;
      }
    }
    result.notes.push_back(fmt::format("{}; it is no longer used and is renamed at a later start", message));
    result.pending.push_back(folder);
  }
  return result;
}

RelocationOutcome relocate_user_data(const RelocationRequest& request, const RelocationOps& ops) {
  const fs::path& root = request.target.root;
  const fs::path marker_path = request.target.config / kMarkerName;
  // A marker that is missing, unreadable or of another status lets the whole move run. Running it
  // twice is harmless for data that was placed before, since equal copies are recognised by their
  // hashes.
  if (auto marker = read_json_file(marker_path); marker && marker_status(*marker) == kMigrated)
    return retry_retirement(std::move(*marker), marker_path, request, ops);

  auto gathered = gather_items(request.legacy);
  if (!gathered) return failed(fmt::format("the 1.2.0 folders cannot be read: {}", gathered.error()));
  std::vector<Item> items;
  // Empty folders are dropped here, so old places with nothing but an empty "Saves" count as
  // nothing to move.
  for (auto& item : *gathered)
    if (has_files(item.from)) items.push_back(std::move(item));
  if (items.empty()) return {.kind = Kind::NothingToMove};
  // Asked once it is known that there is something to move, and before the first write, so that a
  // deferred move leaves no trace on the disk.
  if (request.game_running && request.game_running()) return {.kind = Kind::Deferred, .reason = "Trackfire is running"};

  const fs::path staging = root / kStagingName;
  // An interrupted run may have left its staging folder. Its numbered copies belong to another
  // item list and must not mix with the new ones.
  remove_tree(staging);
  if (auto made = make_folders(staging); !made) return failed(fmt::format("{}: {}", display(staging), made.error()));

  RelocationOutcome moved{.kind = Kind::Moved};
  std::vector<std::string> skipped;
  std::vector<CopiedFiles> copied_files(items.size());
  // Every copy goes down to the disk in one flush, before anything is placed.
  std::vector<fs::path> written;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Staged under the index instead of the name, as two items from different old folders can have
    // the same name.
    auto copied = copy_verified(items[i].from, staging / std::to_string(i), ops.open, {}, &written);
    if (!copied) {
      remove_tree(staging);
      return failed(copied.error());
    }
    // The totals cover what was copied, including copies dropped later because the target already
    // held the same.
    moved.files += copied->files;
    moved.bytes += copied->bytes;
    note_copied(copied_files[i], *copied);
    skipped.insert(skipped.end(), copied->skipped.begin(), copied->skipped.end());
  }
  // A second pass after the first has copied everything, so that it also sees files of early items
  // that were written while later ones were being copied.
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto again =
        copy_again_what_changed(items[i], staging / std::to_string(i), copied_files[i], ops.open, moved, written);
    if (!again) {
      remove_tree(staging);
      return failed(again.error());
    }
    skipped.insert(skipped.end(), again->begin(), again->end());
  }
  // A name in its final place must stand for bytes that are on the disk; otherwise a power cut
  // after the marker could leave empty files where the move is held to be done.
  if (auto flushed = platform::flush_files_to_disk(written); !flushed) {
    remove_tree(staging);
    return failed(fmt::format("write {}", flushed.error()));
  }

  std::vector<PlacedEntry> placed;
  std::vector<std::size_t> conflicts;
  // Renames a staged copy to its place and remembers it for the undo; why not.
  auto place = [&](const fs::path& staged, const fs::path& path) -> std::optional<std::string> {
    if (auto made = make_parent(path); !made) return made.error();
    if (auto renamed = ops.rename(staged, path); !renamed) return renamed.error().text;
    // Noted after the rename succeeded, so the undo touches nothing that this run did not place.
    placed.push_back({path, staged});
    return std::nullopt;
  };
  auto undo = [&](const fs::path& path, const std::string& why) {
    roll_back_placements(placed, staging, ops.rename);
    return failed(fmt::format("{}: {}", display(path), why));
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const fs::path staged = staging / std::to_string(i);
    const fs::path target = root / items[i].target;
    auto staged_kind = platform::entry_kind(staged);
    // An item of links alone copied nothing: there is nothing to place.
    if (!staged_kind || *staged_kind == EntryKind::Missing) continue;
    // A target without files may still exist as empty folders, which would block the rename; they
    // are cleared first. Either failure, clearing or placing, undoes the whole move.
    if (!has_files(target)) {
      auto cleared = remove_empty_tree(target);
      if (auto failure = cleared ? place(staged, target) : std::optional(cleared.error()))
        return undo(target, *failure);
      continue;
    }
    auto staged_hash = hash_tree(staged);
    auto target_hash = hash_tree(target);
    // An equal target needs no second copy: the staged one goes away with the staging folder. A
    // hash that could not be made counts as different, so in doubt both are kept.
    if (!(staged_hash && target_hash && *staged_hash == *target_hash)) conflicts.push_back(i);
  }

  // Conflicts wait until the others are placed, because `kept_save_path` numbers from what it
  // finds. With a different "Save 01" in the target and old saves 01 and 02, "Save 02" is placed
  // first and the old 01 becomes "Save 03". Handled at once, it would have taken the name "Save
  // 02".
  for (std::size_t i : conflicts) {
    const fs::path staged = staging / std::to_string(i);
    const fs::path target = root / items[i].target;
    const fs::path kept =
        items[i].stored_save ? kept_save_path(request.target.saves) : free_name(root / kKeptName / items[i].target);
    if (auto failure = place(staged, kept)) return undo(kept, *failure);
    moved.kept_both.push_back(fmt::format("{} already existed; the 1.2.0 copy from {} is in {}", display(target),
                                          display(items[i].from), display(kept)));
  }
  remove_tree(staging);

  std::vector<fs::path> old_folders;
  for (const auto& candidate : player_folder_candidates(request.legacy)) {
    // A folder is retired only when an item came from it; one without files keeps its name.
    const bool read_from = std::any_of(items.begin(), items.end(),
                                       [&](const Item& item) { return core::is_inside_folder(item.from, candidate); });
    if (read_from && !folder_in_use(candidate, request.target, request.data_root)) old_folders.push_back(candidate);
  }

  std::vector<std::string> sources;
  sources.reserve(items.size());
  for (const auto& item : items) sources.push_back(display(item.from));
  // Written before the renames, with every old folder listed as pending. If the run is cut off in
  // between, the next start finds the move done and takes up the renames.
  nlohmann::json marker = {{"schema", 1},
                           {"status", kMigrated},
                           {"at_utc", request.stamp},
                           {"files", moved.files},
                           {"bytes", moved.bytes},
                           {"kept_both", text_array(moved.kept_both)},
                           {"sources", text_array(sources)},
                           {"rename_pending", path_array(old_folders)}};
  if (auto written = write_migration_marker(marker_path, marker); !written) {
    // Without a marker the next start runs the move again and must find the old folders under
    // their names, so they are not renamed here. The outcome is still `Moved`, as the copies are
    // in place.
    moved.notes = new_note_list();
    moved.notes.push_back(fmt::format("marker not written: {}", written.error()));
  } else {
    auto retired = retire_old_data_folder(old_folders, request.target, request.data_root, ops);
    // The second write shortens the list to the folders that were held up.
    marker["rename_pending"] = path_array(retired.pending);
    (void)write_migration_marker(marker_path, marker);
    moved.notes = std::move(retired.notes);
  }
  // What the copies left out, and files that kept changing, come after the notes on the old
  // folders.
  moved.notes.insert(moved.notes.end(), skipped.begin(), skipped.end());
  return moved;
}

}  // namespace velorum::relocation
