#pragma once
// PSU files: the single-file export of one PS2 save folder (the folder's
// entry, "." and "..", then each file's entry and its data padded to 1 KiB).
#include "saves/card.h"

namespace velorum::saves {

// The largest PSU file an import reads: a save as large as a whole card,
// with every entry and padding, stays well below it.
inline constexpr std::uint64_t kPsuFileLimit = 16ull * 1024 * 1024;

// The folder as a tree; failures are Corrupt "psu: {reason}", or BadName.
CardResult<SaveTree> parse_psu_file(ByteView bytes);

}  // namespace velorum::saves
