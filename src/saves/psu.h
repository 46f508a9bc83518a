#pragma once
// PSU files: the single-file export of one PS2 save folder (the folder's
// entry, "." and "..", then each file's entry and its data padded to 1 KiB).
#include "saves/card.h"

namespace velorum::saves {

// The largest PSU file an import reads: a save as large as a whole card,
// with every entry and padding, stays well below it.
inline constexpr std::uint64_t kPsuFileLimit = 16ull * 1024 * 1024;

struct PsuSave {
  SaveTree tree;
  // Names of the file entries marked deleted (no exists bit): a card shows
  // them to no one, so they are left out of the tree.
  std::vector<std::string> deleted;
};

// The folder as a tree. Failures are Corrupt "psu: {reason}", or DoesNotFit
// for a folder no card could hold, found before any of it is kept. Names are
// taken as they stand; whoever writes the tree holds them to the name rule.
CardResult<PsuSave> parse_psu_file(ByteView bytes);

}  // namespace velorum::saves
