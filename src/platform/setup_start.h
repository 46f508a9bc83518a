#pragma once
// Starting a downloaded launcher setup program: elevated, else directly
// outside the job, else through the desktop's opener. The setup's arguments
// are a list, each handed over as one argument: no shell ever reads them
// (on Windows each is quoted as the C runtime splits a command line, but for
// the installer's folder argument, which goes last and unquoted).
//
// The elevated start is given the held program (platform/staging.h), never
// only a path that a program of the same user could change before the
// elevated side opens it: on Linux it runs the sealed copy, on Windows the
// file stays held until the elevated process has started.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/staging.h"

namespace velorum::platform {

// The error code of an elevation prompt that the user declined.
inline constexpr std::uint32_t kElevationDeclined = 1223;
// The error code of an elevated start that could not run the held program
// (Linux: a system that runs no program from memory). Bit 29 marks a code of
// the application's own, so it is never one of the system's.
inline constexpr std::uint32_t kElevatedSetupNotRun = 0x20000000U | 125U;

enum class SetupStartMode { Elevated, OutsideJob, Explorer };

struct SetupStarter {
  std::function<std::expected<void, std::uint32_t>(const HeldProgram&, const std::vector<std::string>&)>
      start_setup_elevated;
  std::function<std::expected<void, std::string>(const std::filesystem::path&, const std::vector<std::string>&)>
      start_setup_direct;
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> start_setup_via_explorer;
};

// The three ways of this system, for the launcher update.
SetupStarter system_setup_starter();

// Tries the three ways in order; each failed way is logged through the
// callback. A declined elevation prompt is final. No arguments: an empty list.
std::expected<SetupStartMode, std::string> start_setup_with_fallbacks(const HeldProgram& setup,
                                                                      const std::vector<std::string>& arguments,
                                                                      const SetupStarter& starter,
                                                                      const std::function<void(std::string_view)>& log);

std::expected<void, std::uint32_t> start_setup_elevated(const HeldProgram& setup,
                                                        const std::vector<std::string>& arguments);
std::expected<void, std::string> start_setup_direct(const std::filesystem::path& setup,
                                                    const std::vector<std::string>& arguments);
std::expected<void, std::string> start_setup_via_explorer(const std::filesystem::path& setup);

// The parameter text that the Windows starts hand the setup program: each
// argument quoted as the C runtime splits a command line, except a last
// "/D=" argument, which the installer takes verbatim to the end of the line
// (quotes would become part of its folder).
std::string setup_parameter_text(const std::vector<std::string>& arguments);

}  // namespace velorum::platform
