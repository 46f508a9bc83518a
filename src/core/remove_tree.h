#pragma once
// Removes a file or a folder with all it holds, in one pass that always ends.
// Used instead of std::filesystem::remove_all, whose Windows build spins
// without end when a file in the tree is held open with delete sharing (a
// game's log that a lingering child still writes, a scanner, an editor).
#include <filesystem>
#include <system_error>

namespace velorum::core {

// Links are removed, never followed. What cannot be removed stays, with the
// folders above it; the answer is the first error met (none when nothing was
// there).
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace velorum::core
