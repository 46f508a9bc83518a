#pragma once
// The launcher log: one line per entry, "[unix seconds] text", appended.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/folders.h"

namespace velorum::core {

// The log moves to "launcher.log.1" (replacing the one before) once it has
// reached this size, so it never grows past about twice this on disk.
inline constexpr std::uint64_t kLogRotateBytes = std::uint64_t{4} * 1024 * 1024;
inline constexpr std::string_view kLogFileName = "launcher.log";
inline constexpr std::string_view kPreviousLogFileName = "launcher.log.1";

// Never fails: a line that cannot be written is lost silently, so a read-only
// or full data root never changes what the launcher does.
void append_log_line(const DataDirs& dirs, std::string_view text);

// The text with its control characters escaped (a line feed as "\n", others as
// "\xHH" or "\uHHHH"), so that one entry is always one line.
std::string log_safe_text(std::string_view text);

}  // namespace velorum::core
