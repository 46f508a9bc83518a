#pragma once
// The save library's part of the launcher's shared state; AppState holds one
// and every use happens under the AppState lock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "saves/folder.h"
#include "saves/library.h"

namespace velorum::saves {

// A memory card whose saves could not be brought into the library. The game
// does not start over it until the player has been told once; the card stays
// in place and a copy of it is kept with the card backups. The Saves tab
// shows the message until a read-back succeeds.
struct HarvestProblem {
  std::string error;                // why the read-back failed
  std::string message;              // what the player is shown
  std::filesystem::path kept_copy;  // empty when no copy could be made
  bool told = false;                // a game start was refused with the message
  bool replaced = false;            // a fresh card has taken the card's place since
};

// The active save a session card was built with, while that card is out
// with a game: its digest (save_digest), none when the card had no game save.
struct CardBase {
  std::optional<std::string> active;
  bool operator==(const CardBase&) const = default;
};

// A file to write beside the card once the AppState lock is let go.
struct CardMark {
  std::filesystem::path file;
  std::string text;
};

// A file as a later look can tell that nothing has written it since.
struct FileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  bool operator==(const FileStamp&) const = default;
};

// The card file as the read-back after its game left it, its content then
// kept with the card backups: a game start that finds it unchanged neither
// reads it back nor backs it up again.
struct HarvestedCard {
  std::filesystem::path file;
  FileStamp stamp;
};

// A card backup's SHA-256, known while the file keeps its stamp, so that a
// card is compared with the backups without reading them again.
struct KnownBackup {
  FileStamp stamp;
  std::string sha256;
};

struct SavesState {
  LibraryFolders library;
  std::string saves_status;
  std::string replays_status;
  // Both kept beside the card too (card.unread, card.base), so that a
  // launcher started again knows them.
  std::optional<HarvestProblem> harvest_problem;
  // Kept until the next card replaces it. Unknown (a card from before the
  // base was kept, or whose base was lost) reads back as a card always did:
  // its game save becomes the active one.
  std::optional<CardBase> card_base;
  std::optional<HarvestedCard> harvested_card;
  // The mark of the last read-back after a game (card.harvested), for its
  // caller to write once the AppState lock is let go.
  std::optional<CardMark> harvested_mark;
  std::map<std::filesystem::path, KnownBackup> known_backups;
};

}  // namespace velorum::saves
