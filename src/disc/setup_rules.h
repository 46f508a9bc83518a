#pragma once
// The rules of the page's setup commands: the requirement gate, the check of
// a chosen image, the start of a run and the cancel. The launcher's command
// bodies show the file dialog and start the thread around these.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "disc/setup_run.h"

namespace velorum::disc {

inline constexpr std::string_view kAlreadyRunning = "Setup is already running.";
inline constexpr std::string_view kChooseFirst = "Choose your disc image first.";

inline constexpr std::string_view kDialogTitle = "Choose your Trackfire disc image";
inline constexpr std::string_view kDialogFilterName = "PlayStation 2 disc image";
inline constexpr std::string_view kDialogExtension = "iso";

// The processor and Vulkan; an unmet one is logged and becomes the outcome.
std::expected<void, std::string> check_cpu_requirement(const SetupHost& host, const RequirementProbe& probe);

// Before the file dialog opens: refuses while a run goes on.
std::expected<void, std::string> check_can_choose(const SetupHost& host);

// Checks the chosen image against the pinned disc and, when it passes, keeps it
// as the chosen image.
std::expected<DiscInfo, std::string> check_chosen_disc(const SetupHost& host, const std::filesystem::path& image);

// The refusals and field changes of `setup_start`: the inputs of the run to
// start, or the refusal. The gate runs first.
std::expected<SetupRun, std::string> begin_setup(const SetupHost& host, const RequirementProbe& probe);

// Asks a running setup to stop; a flag set while none runs is dropped by the next start.
void cancel_setup(const SetupHost& host);

}  // namespace velorum::disc
