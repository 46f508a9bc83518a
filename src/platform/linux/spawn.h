#pragma once
// The process start with its error as the OS's error number, for callers
// that tell errors apart by number.
#include <expected>

#include "platform/process.h"

namespace velorum::platform::detail {

std::expected<ChildProcess, int> spawn(const ProcessStart& start, bool in_job);

}  // namespace velorum::platform::detail
