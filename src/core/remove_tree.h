#pragma once
// Removes a file or a folder with all it holds, in one pass that always ends.
// Used instead of std::filesystem::remove_all, whose Windows build spins
// without end when a file in the tree is held open with delete sharing (a
// game's log that a lingering child still writes, a scanner, an editor), and
// whose mingw-w64 build sees no links: it follows a junction or a symbolic
// link and empties what it points at.
#include <expected>
#include <filesystem>
#include <string>

namespace velorum::core {

// Each entry is judged by what the platform says it is, never by what a link
// points at: a symbolic link or a junction, at the path or anywhere below it,
// is removed itself and its target stays. What cannot be removed stays, with
// the folders above it; the answer is the first error met, as the system's
// text (none when nothing was there).
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

}  // namespace velorum::core
