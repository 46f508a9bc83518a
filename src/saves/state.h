#pragma once
// The save library's part of the launcher's shared state; AppState holds one
// and every use happens under the AppState lock.
#include <filesystem>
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
// with a game: none when the card had no game save.
struct CardBase {
  std::optional<SaveTree> active;
};

struct SavesState {
  LibraryFolders library;
  std::string saves_status;
  std::string replays_status;
  std::optional<HarvestProblem> harvest_problem;
  // Kept until the next card replaces it. Unknown (a card left by an earlier
  // run of the launcher) reads back as a card always did: its game save
  // becomes the active one.
  std::optional<CardBase> card_base;
};

}  // namespace velorum::saves
