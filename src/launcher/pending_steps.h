#pragma once
// Steps of neighbouring subsystems that this build does not have yet. Each is
// called where the finished launcher calls it, and says in the log that it
// did nothing; none of them pretends to have done its work.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folders.h"
#include "core/version.h"
#include "launcher/command_glue.h"

namespace velorum::launcher {

class SharedAppState;

void log_not_built(const core::DataDirs& data_dirs, std::string_view step);

// The error answer of a command whose body is not in this build.
std::string command_not_built_text(std::string_view command);

}  // namespace velorum::launcher
