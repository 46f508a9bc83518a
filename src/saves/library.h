#pragma once
// The save library: the player's saves and replays as stored save folders.
// <saves>/Active/BASCUS-90000GAMEDATA is the save the game gets next,
// <saves>/Save NN/BASCUS-90000GAMEDATA the stored ones, <saves>/.backup the
// active saves a card read-back replaced, <replays>/<name> one replay each.
// All of the library's state is on disk; callers hold the AppState lock.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "saves/card.h"
#include "saves/folder.h"

namespace velorum::saves {

namespace fs = std::filesystem;

inline constexpr std::string_view kGameSaveName = "BASCUS-90000GAMEDATA";

struct LibraryFolders {
  fs::path saves;
  fs::path replays;
  fs::path backups;
  bool operator==(const LibraryFolders&) const = default;
};

struct LibraryError {
  enum class Kind { Io, Card, Folder, NotInLibrary };
  Kind kind = Kind::Io;
  std::string text;  // Io: the system's text; NotInLibrary: the id
  CardError card;
  FolderError folder;
  // The library folder (Saves or Replays) a failed import was working in,
  // when the failure came from that folder and not from what was imported.
  fs::path place;
};

std::string library_error_text(const LibraryError& error);
LibraryError library_io(const std::error_code& error);
LibraryError library_io_text(std::string text);
LibraryError library_card(CardError error);
LibraryError library_folder(FolderError error);
LibraryError not_in_library(std::string id);

template <class T>
using LibraryResult = std::expected<T, LibraryError>;

// What an import or a card read-back did.
struct Report {
  std::vector<std::string> added;
  std::vector<std::string> unchanged;
  std::vector<std::string> skipped;
  bool replaced_active = false;
  bool operator==(const Report&) const = default;
};

// Report { added: ["a"], unchanged: [], skipped: [], replaced_active: false }
std::string debug_report(const Report& report);

// "BASCUS-90000", R or B, four digits.
bool is_replay_name(std::string_view name);

// What a top-level tree of a card, a PSU file or a chosen folder is to the
// library: a folder named exactly as the game's save or as a replay is taken,
// anything else (a file of such a name too) is skipped and never written.
enum class SaveKind { Foreign, GameSave, Replay };
SaveKind save_kind(const SaveTree& tree);
// "{name}: not a Trackfire save", the skipped line of a foreign tree.
std::string not_a_save_text(std::string_view name);
// The name rule over every tree the library would take from these, and room
// for each on a card of its own, all before the first is written; foreign
// trees are not looked at.
LibraryResult<void> check_saves_to_write(std::span<const SaveTree> trees);

// Creates <saves>/Active, <saves>/.backup, <replays> and <backups>.
LibraryResult<LibraryFolders> open_library_folders(const LibraryFolders& folders);
// Finishes or clears the folder writes a crash cut short anywhere in the
// library; the lines for the launcher log.
LibraryResult<std::vector<std::string>> recover_library(const LibraryFolders& folders);

fs::path active_folder(const LibraryFolders& folders);
std::optional<std::string> active_save_name(const LibraryFolders& folders);
fs::path stored_save_folder(const LibraryFolders& folders, std::string_view name);
fs::path library_replays_folder(const LibraryFolders& folders);
LibraryResult<std::string> next_save_name(const LibraryFolders& folders);
LibraryResult<std::vector<std::string>> list_saves(const LibraryFolders& folders);
LibraryResult<std::vector<std::string>> list_replays(const LibraryFolders& folders);

LibraryResult<void> activate_save(const LibraryFolders& folders, std::string_view id);
// Puts in place the save of an activation that a kill cut short between its
// renames (recover_library does it at start-up).
LibraryResult<void> finish_activation(const LibraryFolders& folders);
LibraryResult<void> import_save_tree(const LibraryFolders& folders, const SaveTree& tree, Report& report,
                                     const Clock& clock = system_clock());
LibraryResult<Report> import_card_image(const LibraryFolders& folders, ByteView bytes,
                                        const Clock& clock = system_clock());
LibraryResult<Report> import_psu_file(const LibraryFolders& folders, ByteView bytes,
                                      const Clock& clock = system_clock());
LibraryResult<Report> import_save_folder(const LibraryFolders& folders, const fs::path& path,
                                         const Clock& clock = system_clock());
// The two halves of import_save_folder: the folder's save folders read (no
// library involved; another game's folder is named in `skipped`, unread, so
// nothing in it blocks the import), then brought in.
struct SaveFolders {
  std::vector<SaveTree> trees;
  std::vector<std::string> skipped;
};
LibraryResult<SaveFolders> read_save_folders(const fs::path& path);
LibraryResult<Report> import_save_trees(const LibraryFolders& folders, const SaveFolders& read,
                                        const Clock& clock = system_clock());

// YYYY-MM-DDTHH:MM:SSZ; a time before 1970 counts as 1970.
std::string iso_utc_time(std::chrono::system_clock::time_point when);
// The same for a file's modification time.
std::string iso_utc_time(fs::file_time_type when);

}  // namespace velorum::saves
