#pragma once
// The Linux backend's temporaries beside a file, "<name>.<8 hex digits>.tmp",
// shared by the whole-file replace and the key file's first write.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

namespace velorum::platform::detail {

// Creates a temporary of a fresh name beside `file` with the given mode and
// returns it with its descriptor in `fd`, locked (flock) against the sweep of
// stale temporaries. The writer keeps the descriptor open until the
// temporary is renamed or removed.
std::expected<std::filesystem::path, std::string> create_locked_temporary(const std::filesystem::path& file,
                                                                          mode_t mode, int& fd);

}  // namespace velorum::platform::detail
