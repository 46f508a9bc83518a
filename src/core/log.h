#pragma once
// The launcher log: one line per entry, "[unix seconds] text", appended.
#include <string_view>

#include "core/folders.h"

namespace velorum::core {

// Never fails: a line that cannot be written is lost silently, so a read-only
// or full data root never changes what the launcher does.
void append_log_line(const DataDirs& dirs, std::string_view text);

}  // namespace velorum::core
