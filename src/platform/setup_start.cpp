/*
 * Starts the setup program by the first of three routes that works, and builds its parameter text.
 * The order is elevated, direct, then Explorer, with each failure logged before the next attempt.
 * The routes come in through SetupStarter, so a caller can supply functions other than the
 * system's.
 */
#include "platform/setup_start.h"

#include <fmt/format.h>

#include "platform/command_line.h"

namespace velorum::platform {

SetupStarter system_setup_starter() { return {start_setup_elevated, start_setup_direct, start_setup_via_explorer}; }

std::expected<SetupStartMode, std::string> start_setup_with_fallbacks(
    const HeldProgram& setup, const std::vector<std::string>& arguments, const SetupStarter& starter,
    const std::function<void(std::string_view)>& log) {
  auto elevated = starter.start_setup_elevated(setup, arguments);
  if (elevated) return SetupStartMode::Elevated;
  // A refusal by the user is final; the other routes are only for starts that failed.
  if (elevated.error() == kElevationDeclined)
    return std::unexpected(std::string("The administrator prompt was declined, so Velorum was not updated."));
  if (elevated.error() == kElevatedSetupNotRun) {
    log("the elevated start of the setup failed (the system would not run the checked setup program from memory); "
        "trying a direct start");
  } else {
    log(fmt::format("the elevated start of the setup failed (Win32 error {}); trying a direct start",
                    elevated.error()));
  }

  auto direct = starter.start_setup_direct(setup.path(), arguments);
  if (direct) return SetupStartMode::OutsideJob;
  log(fmt::format("setup could not start directly ({}); asking Explorer to start it", direct.error()));
  if (!arguments.empty()) log("Explorer cannot pass the setup arguments, so this update shows the setup pages");

  auto explorer = starter.start_setup_via_explorer(setup.path());
  if (explorer) return SetupStartMode::Explorer;
  // Carries the last route's error alone; the two earlier ones are only in the log.
  return std::unexpected(fmt::format("could not start the setup: {}", explorer.error()));
}

std::string setup_parameter_text(const std::vector<std::string>& arguments) {
  std::string text;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += ' ';
    // "/D=C:\My Games" stays unquoted as the last argument, blank included; anywhere earlier it is
    // quoted like the rest.
    const bool folder = i + 1 == arguments.size() && arguments[i].starts_with("/D=");
    text += folder ? arguments[i] : quote_command_line_argument(std::string_view(arguments[i]));
  }
  return text;
}

}  // namespace velorum::platform
