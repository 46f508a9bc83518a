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
#include "launcher/command_glue.h"

namespace velorum::launcher {

class SharedAppState;

void log_not_built(const core::DataDirs& data_dirs, std::string_view step);

// First start-up thread, after the data relocation's steps: updates.
void run_launch_updates(const App& app, const std::shared_ptr<SharedAppState>& shared);

// The renderer install that follows a renderer switch in Settings.
void start_renderer_switch(const App& app, const std::shared_ptr<SharedAppState>& shared);

// The error answer of a command whose body is not in this build.
std::string command_not_built_text(std::string_view command);

}  // namespace velorum::launcher
