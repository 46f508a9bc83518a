/*
 * Turns the save library into what the launcher's lists show, and carries out the player's actions
 * on it: activating, deleting and importing. Listings are read from the folders each time, and an
 * action that goes through ends by building a fresh view, so the player sees the state after it.
 * The outcome of an action is written to the status line of one of the two lists before that view
 * is built, because the view copies the line. Importing is split into reading the chosen path,
 * which needs no library state, and storing what was read, which does.
 */
#include "saves/views.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/shell.h"
#include "saves/files.h"
#include "saves/psu.h"

namespace velorum::saves {

namespace {

// Doubles as the mark by which saves_activate recognises the active item, so the two uses must
// stay the same text.
constexpr std::string_view kActiveSaveName = "Active save";

// An unreadable time gives an empty text instead of an error, so one odd folder does not spoil the
// whole listing.
std::string modified_text(const fs::path& folder) {
  std::error_code error;
  const auto when = fs::last_write_time(folder, error);
  return error ? std::string() : iso_utc_time(when);
}

// Tells stored saves from replays by the prefix alone: "Save 3" counts as a stored save, "Save"
// without the space does not. delete_rules picks the parent folder by it.
bool is_stored_save_id(std::string_view id) { return id.size() >= 5 && id.starts_with("Save "); }

// The text after the file name's last dot, lower-cased; empty for none.
std::string extension_of(const fs::path& path) {
  // "Card.PS2" gives "ps2" and "a.b.psu" gives "psu". A name whose only dot comes first, such as
  // ".psu", counts as having no extension.
  const std::string name = name_text(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return core::ascii_lower(name.substr(dot + 1));
}

std::string& status_line(SavesState& state, LibraryKind kind) {
  return kind == LibraryKind::Saves ? state.saves_status : state.replays_status;
}

}  // namespace

// The active save comes first and carries its folder name as id with a fixed display name; stored
// saves use one text for both. Having no active save is normal and just leaves that entry out,
// while a failure to list the stored ones fails the whole call.
ViewResult<std::vector<LibraryItem>> list_save_items(const LibraryFolders& folders) {
  std::vector<LibraryItem> items;
  if (auto active = active_save_name(folders))
    items.push_back({*active, std::string(kActiveSaveName), true, modified_text(active_folder(folders) / *active)});
  auto names = list_saves(folders);
  if (!names) {
    return std::unexpected(fmt::format("Could not read the saves in {}: {}", core::path_text(folders.saves),
                                       library_error_text(names.error())));
  }
  // The time is that of the game save folder inside the stored save, not of the folder around it.
  for (const auto& name : *names)
    items.push_back({name, name, false, modified_text(stored_save_folder(folders, name) / kGameSaveName)});
  return items;
}

ViewResult<std::vector<LibraryItem>> list_replay_items(const LibraryFolders& folders) {
  auto names = list_replays(folders);
  if (!names) {
    return std::unexpected(fmt::format("Could not read the replays in {}: {}", core::path_text(folders.replays),
                                       library_error_text(names.error())));
  }
  std::vector<LibraryItem> items;
  for (const auto& name : *names) items.push_back({name, name, false, modified_text(folders.replays / name)});
  return items;
}

namespace {

// The saves' status line: saves that did not reach the library stay told
// of, ahead of the last action's text, until a card read-back succeeds.
std::string saves_status_line(const SavesState& state) {
  if (!state.harvest_problem) return state.saves_status;
  const std::string& problem = state.harvest_problem->message;
  // The same message may already be in the status line; without this comparison the player would
  // read it twice.
  if (state.saves_status.empty() || state.saves_status == problem) return problem;
  return problem + " " + state.saves_status;
}

}  // namespace

// A listing that fails replaces the view altogether, so the status line is not delivered in that
// case.
ViewResult<LibraryView> library_view(const SavesState& state, LibraryKind kind) {
  const bool saves = kind == LibraryKind::Saves;
  auto items = saves ? list_save_items(state.library) : list_replay_items(state.library);
  if (!items) return std::unexpected(items.error());
  return LibraryView{std::move(*items), saves ? saves_status_line(state) : state.replays_status,
                     core::path_text(saves ? state.library.saves : state.library.replays)};
}

ViewResult<LibraryView> saves_view(const SavesState& state) { return library_view(state, LibraryKind::Saves); }
ViewResult<LibraryView> replays_view(const SavesState& state) { return library_view(state, LibraryKind::Replays); }

ViewResult<void> activate_save_item(const LibraryFolders& folders, const std::string& id) {
  if (auto done = activate_save(folders, id); !done) {
    return std::unexpected(fmt::format("Could not make {} the save of the next play in {}: {}", id,
                                       core::path_text(folders.saves), library_error_text(done.error())));
  }
  return {};
}

// The id is checked against a fresh listing first, as the player may have clicked on an entry that
// is gone by now. A failed activation is returned as the error and leaves the status line as it
// was.
ViewResult<LibraryView> saves_activate(SavesState& state, const std::string& id) {
  auto items = list_save_items(state.library);
  if (!items) return std::unexpected(items.error());
  const auto item = std::find_if(items->begin(), items->end(), [&](const LibraryItem& i) { return i.id == id; });
  if (item == items->end()) return std::unexpected("That save is not in the library any more.");
  // Choosing the save that is already active changes nothing, not even the status line.
  if (item->name != kActiveSaveName) {
    if (auto done = activate_save_item(state.library, id); !done) return std::unexpected(done.error());
    state.saves_status = fmt::format("{} will be used the next time you play.", id);
  }
  return saves_view(state);
}

// Moves the item's folder to the wastebasket, so replays are expected to be folders just like
// saves. The active save is refused before any path is formed, since its id is a name inside the
// active folder and would not lead there from either parent used below.
ViewResult<void> delete_rules(const LibraryFolders& folders, const LibraryItem& item) {
  if (item.active) return std::unexpected("The active save cannot be deleted. Activate another save first.");
  const fs::path folder = is_stored_save_id(item.id) ? folders.saves / item.id : folders.replays / item.id;
  std::error_code error;
  // A folder that cannot be examined also ends up here, as the error code makes the check answer
  // false.
  if (!fs::is_directory(folder, error))
    return std::unexpected(fmt::format("{} is not in the library any more", item.name));
  return platform::move_to_recycle_bin(folder);
}

// `kind` says which list's status line and view to use; the item itself is looked up in both
// lists, saves first. Both listings must therefore succeed before anything is deleted.
ViewResult<LibraryView> delete_library_item(SavesState& state, const std::string& id, LibraryKind kind) {
  auto saves = list_save_items(state.library);
  if (!saves) return std::unexpected(saves.error());
  auto replays = list_replay_items(state.library);
  if (!replays) return std::unexpected(replays.error());
  const auto matches = [&](const LibraryItem& i) { return i.id == id; };
  // Points into one of the two listings above, which have to stay alive and unchanged until the
  // status text is made.
  const LibraryItem* item = nullptr;
  if (auto it = std::find_if(saves->begin(), saves->end(), matches); it != saves->end())
    item = &*it;
  else if (auto r = std::find_if(replays->begin(), replays->end(), matches); r != replays->end())
    item = &*r;
  if (!item) return std::unexpected("That item is not in the library any more.");
  auto deleted = delete_rules(state.library, *item);
  // A refused or failed deletion is shown in the status line, and the call still returns a view.
  status_line(state, kind) =
      deleted ? fmt::format("{} moved to the {}.", item->name, platform::wastebasket_name()) : deleted.error();
  return library_view(state, kind);
}

namespace {

// A failure of what was chosen (its content, not the reading of it).
std::unexpected<std::string> not_imported(std::string_view name, std::string_view why) {
  return std::unexpected(fmt::format("Could not import {}: {}.", name, why));
}

std::unexpected<std::string> not_read(const fs::path& path, std::string_view why) {
  return std::unexpected(fmt::format("Could not read {}: {}.", core::path_text(path), why));
}

// A read failure can be reported directly or wrapped in a folder error, so both layers are looked
// at. The answer chooses between "Could not read" and "Could not import".
bool is_io(const LibraryError& error) {
  return error.kind == LibraryError::Kind::Io ||
         (error.kind == LibraryError::Kind::Folder && error.folder.kind == FolderError::Kind::Io);
}

// Two entries "a" and "b" give "Skipped: a; b."; none give an empty text, which callers use to
// leave the sentence out.
std::string skipped_sentence(const Report& report) {
  std::string out;
  for (const auto& text : report.skipped) out += (out.empty() ? "" : "; ") + text;
  return out.empty() ? out : fmt::format("Skipped: {}.", out);
}

}  // namespace

// Touches neither the library nor the shared state, which is what lets a caller run it without the
// lock. A folder is read as save folders; a file is sorted by its extension alone, and its content
// is judged later by the import.
ViewResult<ImportSource> read_import_source(const fs::path& path) {
  const std::string name = name_text(path);
  std::error_code error;
  if (fs::is_directory(path, error)) {
    auto read = read_save_folders(path);
    if (!read) {
      if (is_io(read.error())) return not_read(path, library_error_text(read.error()));
      return not_imported(name, library_error_text(read.error()));
    }
    return ImportSource{ImportSource::Kind::Folder, name, std::move(*read), {}};
  }
  const std::string extension = extension_of(path);
  const bool card = extension == "card" || extension == "ps2" || extension == "mcd" || extension == "bin";
  const bool psu = extension == "psu";
  // Only what can be one of the two formats is read whole. The player chose
  // the file, and it is read off the lock: it may be a pipe.
  auto file = read_input_bytes(path, card ? kCardBytes : psu ? kPsuFileLimit : 0, platform::FileKinds::Any);
  // Tested before the extension is turned down, so a file that cannot be read is reported as such
  // whatever its type.
  if (!file) return not_read(path, io_text(file.error()));
  // Fewer bytes than the file's size mean the read stopped at the limit, so the file is larger
  // than a card. A file shorter than a card passes here and is left to the card import.
  if (card && file->bytes.size() != file->size)
    return not_imported(name, library_error_text(library_card({CardError::Kind::WrongSize, file->size, {}})));
  if (psu && file->bytes.size() != file->size)
    return not_imported(
        name, library_error_text(library_card(card_corrupt(fmt::format("psu: larger than {} bytes", kPsuFileLimit)))));
  if (!card && !psu) return std::unexpected(fmt::format("'.{}' is not a save or card file", extension));
  return ImportSource{card ? ImportSource::Kind::Card : ImportSource::Kind::Psu, name, {}, std::move(file->bytes)};
}

// Each kind of source fills only its own part, the folders or the bytes, and the switch hands that
// part to the matching import.
ViewResult<Report> import_source(const LibraryFolders& folders, const ImportSource& source, const Clock& clock) {
  LibraryResult<Report> report;
  switch (source.kind) {
    case ImportSource::Kind::Folder:
      report = import_save_trees(folders, source.folders, clock);
      break;
    case ImportSource::Kind::Card:
      report = import_card_image(folders, source.bytes, clock);
      break;
    case ImportSource::Kind::Psu:
      report = import_psu_file(folders, source.bytes, clock);
      break;
  }
  if (report) return std::move(*report);
  const std::string why = library_error_text(report.error());
  // An error that names a place gets that folder into the message, so the player can see where
  // storing failed.
  if (!report.error().place.empty())
    return std::unexpected(
        fmt::format("Could not import {} into {}: {}.", source.name, core::path_text(report.error().place), why));
  return not_imported(source.name, why);
}

ViewResult<Report> import_path(const LibraryFolders& folders, const fs::path& path, const Clock& clock) {
  auto source = read_import_source(path);
  if (!source) return std::unexpected(source.error());
  return import_source(folders, *source, clock);
}

// Added "Save 4" and "Save 5" with "x" skipped reads "Added Save 4, Save 5. Skipped: x." Unchanged
// items are mentioned without names, and a report with nothing in it still yields a sentence.
std::string import_summary(const Report& report) {
  std::vector<std::string> sentences;
  std::string added;
  for (const auto& name : report.added) added += (added.empty() ? "" : ", ") + name;
  if (!added.empty()) sentences.push_back(fmt::format("Added {}.", added));
  if (!report.unchanged.empty()) sentences.emplace_back("Already in the library.");
  if (auto skipped = skipped_sentence(report); !skipped.empty()) sentences.push_back(std::move(skipped));
  if (sentences.empty()) sentences.emplace_back("Nothing to import.");
  std::string out;
  for (const auto& sentence : sentences) out += (out.empty() ? "" : " ") + sentence;
  return out;
}

// Takes the result of the reading, failed or not, so a read error reaches the status line the same
// way as a failed import. The call itself fails only when the view cannot be built.
ViewResult<ImportedView> import_into_library(SavesState& state, const ViewResult<ImportSource>& source,
                                             LibraryKind kind, const Clock& clock) {
  auto report =
      source ? import_source(state.library, *source, clock) : ViewResult<Report>(std::unexpected(source.error()));
  ImportOutcome outcome;
  if (report) {
    // The message covers everything, and the skipped part is also passed on its own; a report that
    // added nothing still counts as a success with a count of 0.
    outcome = {false, report->added.size(), skipped_sentence(*report), import_summary(*report)};
  } else {
    outcome = {true, 0, {}, report.error()};
  }
  status_line(state, kind) = outcome.message;
  auto view = library_view(state, kind);
  if (!view) return std::unexpected(view.error());
  return ImportedView{std::move(*view), std::move(outcome)};
}

// Reads and stores in one call, so a caller holding the lock keeps it during the file read as
// well; the overload above avoids that.
ViewResult<ImportedView> import_into_library(SavesState& state, const fs::path& path, LibraryKind kind,
                                             const Clock& clock) {
  return import_into_library(state, read_import_source(path), kind, clock);
}

}  // namespace velorum::saves
