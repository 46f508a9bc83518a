#pragma once
// The elevated start of a held setup program on Linux, through a given
// pkexec: the launcher's is the system's own, found at a fixed place and never
// looked up on PATH (which any program of the user can change); the tests
// hand theirs a stand-in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/staging.h"

namespace velorum::platform::detail {

// The system's pkexec: the first of its fixed places that holds a program.
std::optional<std::filesystem::path> system_pkexec();

// Runs the held program as root through `pkexec`. Succeeds once the setup
// program itself runs (or has ended well); a dismissed password prompt is
// kElevationDeclined, a held copy that the system would not run is
// kElevatedSetupNotRun, anything else pkexec's own exit code or an errno.
std::expected<void, std::uint32_t> start_setup_elevated_through(const std::filesystem::path& pkexec,
                                                                const HeldProgram& setup,
                                                                const std::vector<std::string>& arguments);

}  // namespace velorum::platform::detail
