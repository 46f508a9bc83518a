#pragma once
// Detached threads whose failures stay inside them.
#include <expected>
#include <functional>
#include <string>

#include "core/folders.h"

namespace velorum::launcher {

// Starts the body on a detached thread; "failed to spawn thread" when none
// can be started. An exception that escapes the body is logged with the
// thread's name and ends only that thread.
std::expected<void, std::string> spawn_detached(const core::DataDirs& data_dirs, std::string name,
                                                std::function<void()> body);

// The same for a thread the launcher cannot go on without: when none can be
// started, the program ends.
void spawn_detached_or_end(const core::DataDirs& data_dirs, std::string name, std::function<void()> body);

}  // namespace velorum::launcher
