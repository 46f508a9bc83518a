#pragma once
// A save folder stored on disk as an ordinary folder the player can see and
// copy, keeping every byte of its PS2 directory entries: "_item.hex" holds the
// folder's own entry, "_children.txt" one line per child (kind, name, entry),
// and each child is a plain file or a sub-folder stored the same way.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "saves/card.h"

namespace velorum::saves {

namespace fs = std::filesystem;

struct FolderError {
  enum class Kind { Io, Card, Layout };
  Kind kind = Kind::Io;
  std::string text;  // Io: the system's text; Layout: the reason
  CardError card;    // Card
};

std::string folder_error_text(const FolderError& error);

template <class T>
using FolderResult = std::expected<T, FolderError>;

FolderError folder_io(const std::error_code& error);
FolderError folder_layout(std::string reason);
FolderError folder_card(CardError error);

// In each staging folder the library makes, first of all: it proves the
// folder a copy the library writes (a player's folder may carry any name) and
// holds the name the copy is for. Longer than any card name, so no child can
// ever carry it.
inline constexpr std::string_view kStagingMarkerName = "_staging-copy-of-the-save-library";

// Stores the tree as <parent>/<its name>, replacing an earlier copy, which
// moves to <parent>/.replaced/<name>-<UTC stamp>. The new copy is complete
// under ".staging-<name>" (a free name beside it when a folder that is not
// the library's holds that one) before anything else changes.
FolderResult<fs::path> write_save_folder(const fs::path& parent, const SaveTree& tree,
                                         const Clock& clock = system_clock());

// One level of the stored form into an existing folder, recursing into sub-folders.
FolderResult<void> write_folder_files(const fs::path& folder, const SaveTree& tree);

FolderResult<SaveTree> read_save_folder(const fs::path& folder);

// A plain folder of files (never from a card) as a tree with fresh entries.
FolderResult<SaveTree> read_folder_tree(const fs::path& folder);

// Finishes, or clears, the folder writes in `parent` that a crash cut short:
// a complete staging copy without its target is moved into place, any other
// staging copy is removed. Only a folder whose marker proves it a staging
// copy of the library counts; the lines for the launcher log, one each.
FolderResult<std::vector<std::string>> finish_interrupted_writes(const fs::path& parent);

std::string hex_encode(ByteView bytes);

}  // namespace velorum::saves
