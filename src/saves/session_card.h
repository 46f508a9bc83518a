#pragma once
// The memory card of a game session: built from the active save and every
// replay before the game starts, read back into the library after it ends.
// Callers hold the AppState lock for the whole of each call.
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "saves/library.h"
#include "saves/saves_state.h"

namespace velorum::saves {

// The card backups kept of each kind (copies of cards read back, copies of
// cards whose read-back failed); older ones are removed.
inline constexpr std::size_t kCardBackupsKept = 8;

inline constexpr std::string_view kCardFullText = "The memory card is full. Delete some replays on the Replays page.";

// The card holding the active save (when there is one) and the replays in order,
// checked by reading it back.
LibraryResult<Bytes> build_card_image(const LibraryFolders& library, std::span<const std::string> replay_names,
                                      const Clock& clock = system_clock());
// Copies an existing card to the backups, writes card.tmp and renames it over the card.
// The game start keeps the backups itself: once per content, a bounded number of them.
LibraryResult<void> write_card_file(const LibraryFolders& library, const fs::path& card, ByteView bytes,
                                    const Clock& clock = system_clock());
// Brings the card's game save and replays into the library. The card's game
// save replaces the active one, unless the card went out with `base` and the
// active save is no longer that one: the player chose another save while the
// game ran, which stays active, and the game's save is stored beside it.
LibraryResult<Report> harvest_card_image(const LibraryFolders& library, ByteView bytes,
                                         const Clock& clock = system_clock(), const CardBase* base = nullptr);
// The card file's read-back: an empty report when there is no card.
std::expected<Report, std::string> harvest_card(const LibraryFolders& library, const fs::path& card,
                                                const Clock& clock = system_clock(), const CardBase* base = nullptr);

// After a game: the read-back, and the card kept with the backups unless a
// backup already holds its content; on failure the card kept as an unread
// one, the failure noted in the state and beside the card (so the next game
// start is refused once with the message) and put into the saves status line.
// The error is the failure's own text, for the log. A read-back that worked
// leaves the card's mark in `state.harvested_mark`, for the caller to write
// with write_card_mark once it has let the AppState lock go.
std::expected<Report, std::string> harvest_card(SavesState& state, const fs::path& card,
                                                const Clock& clock = system_clock());

// Writes the mark of a read-back beside the card: a whole-file replace, so a
// pipe or anything else in its place is never opened. A mark that cannot be
// written only makes the next game start read the card back once more.
void write_card_mark(const CardMark& mark);

// At start-up: what the card was built with and a failed read-back of it, as
// an earlier run of the launcher left them beside the card.
void restore_card_records(SavesState& state, const fs::path& card);

// A game save by all that trees_equal compares of it, as SHA-256 text.
std::string save_digest(const SaveTree& save);

// Before a game: reads back a card left by an earlier game (one that the
// read-back after its game already took in and that nothing has written
// since is left alone), keeps it with the backups unless a backup already
// holds its content, then builds and writes the new one. A card whose
// read-back fails refuses the start once with a message naming its kept
// copy; the next start goes on and replaces it.
std::expected<void, std::string> build_play_card(SavesState& state, const fs::path& card,
                                                 const Clock& clock = system_clock());

}  // namespace velorum::saves
