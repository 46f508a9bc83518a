#pragma once
// The process start under every Windows start of the launcher.
#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace velorum::platform::win {

// An argument quoted by the standard command-line rules, so the program's
// own parsing gives it back unchanged.
std::wstring quote_argument(std::wstring_view arg);

// CreateProcessW of the command line with the description's environment,
// folder and standard streams, plus the given creation flags. The error is
// the system's error code.
std::expected<ChildProcess, DWORD> create_process(const ProcessStart& start, std::wstring command_line, DWORD flags);

}  // namespace velorum::platform::win
