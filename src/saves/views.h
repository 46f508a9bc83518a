#pragma once
// What the Saves and Replays tabs show and do: the lists, activation, deletion
// to the wastebasket and import of a chosen file, each answered with the
// fresh list. The callers hold the AppState lock; the launcher's command
// bodies only add the lock, the file dialog and the JSON.
#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "saves/library.h"
#include "saves/saves_state.h"

namespace velorum::saves {

enum class LibraryKind { Saves, Replays };

struct LibraryItem {
  std::string id;
  std::string name;
  bool active = false;
  std::string modified;
  bool operator==(const LibraryItem&) const = default;
};

struct LibraryView {
  std::vector<LibraryItem> items;
  std::string status;
  std::string folder;
};

template <class T>
using ViewResult = std::expected<T, std::string>;

ViewResult<std::vector<LibraryItem>> list_save_items(const LibraryFolders& folders);
ViewResult<std::vector<LibraryItem>> list_replay_items(const LibraryFolders& folders);
ViewResult<LibraryView> saves_view(const SavesState& state);
ViewResult<LibraryView> replays_view(const SavesState& state);
ViewResult<LibraryView> library_view(const SavesState& state, LibraryKind kind);

ViewResult<void> activate_save_item(const LibraryFolders& folders, const std::string& id);
ViewResult<LibraryView> saves_activate(SavesState& state, const std::string& id);

// Nothing, or the message that stands in the status line instead.
ViewResult<void> delete_rules(const LibraryFolders& folders, const LibraryItem& item);
ViewResult<LibraryView> delete_library_item(SavesState& state, const std::string& id, LibraryKind kind);

// A chosen folder or file as read for an import, before the library is
// touched: the reading needs no lock, so a slow or stalled file (a pipe, a
// network share) holds up nothing but the import itself.
struct ImportSource {
  enum class Kind { Folder, Card, Psu };
  Kind kind = Kind::Folder;
  std::string name;     // the chosen item's name, as the failure names it
  SaveFolders folders;  // Folder: its save folders, read
  Bytes bytes;          // Card, Psu: the file
};
// Folders, card images (card, ps2, mcd, bin) and PSU files. A failure is one
// sentence for the player: what could not be read or imported, and why.
ViewResult<ImportSource> read_import_source(const std::filesystem::path& path);
ViewResult<Report> import_source(const LibraryFolders& folders, const ImportSource& source,
                                 const Clock& clock = system_clock());

// The file's report: read_import_source, then import_source.
ViewResult<Report> import_path(const LibraryFolders& folders, const std::filesystem::path& path,
                               const Clock& clock = system_clock());
std::string import_summary(const Report& report);

// How an import ended, for the notice the page shows at its end.
struct ImportOutcome {
  bool failed = false;    // nothing could be brought in; `message` says why
  std::size_t added = 0;  // items that came in
  std::string skipped;    // "Skipped: {}." when anything was, else empty
  std::string message;    // the import's own status line
  bool operator==(const ImportOutcome&) const = default;
};
struct ImportedView {
  LibraryView view;
  ImportOutcome outcome;
};
// The source (or why it could not be read) brought in, the outcome in the kind's status line.
ViewResult<ImportedView> import_into_library(SavesState& state, const ViewResult<ImportSource>& source,
                                             LibraryKind kind, const Clock& clock = system_clock());
ViewResult<ImportedView> import_into_library(SavesState& state, const std::filesystem::path& path, LibraryKind kind,
                                             const Clock& clock = system_clock());

inline constexpr std::string_view kImportDialogTitle = "Import from a memory card or save file";
inline constexpr std::string_view kImportFilterName = "Save or card";
inline constexpr std::array<std::string_view, 5> kImportExtensions{"psu", "ps2", "mcd", "bin", "card"};

}  // namespace velorum::saves
