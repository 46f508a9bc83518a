#pragma once
// Changes of the controls map kept in step with the controls file: an edit is
// made on a copy, the copy is written to the file, and only a successful write
// replaces the map. The caller holds the shared state's lock throughout.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "controls/analog_options.h"
#include "controls/controls_state.h"
#include "controls/edits.h"
#include "settings/changes.h"

namespace velorum::controls {

inline constexpr std::string_view kReadOnlyText =
    "The controls file was written by a newer Velorum and is kept as it is. Update the launcher to change controls.";

using ChangeResult = std::expected<void, std::string>;
using Edit = std::function<ControlsResult<void>(Bindings&)>;

// Refused while the file is from a newer launcher; the edit's error text; or
// "The controls file could not be saved: {}". Nothing changes on a refusal.
ChangeResult change_controls(ControlsState& state, const std::filesystem::path& file, const Edit& edit);

std::expected<AssignOutcome, std::string> assign_binding(ControlsState& state, const std::filesystem::path& file,
                                                         std::string_view control, std::string_view source, bool swap);
// "unknown input '{}'" for an id outside the built-in bindings comes first,
// also while the controls are read-only.
ChangeResult reset_binding(ControlsState& state, const std::filesystem::path& file, std::string_view control);
ChangeResult reset_all_bindings(ControlsState& state, const std::filesystem::path& file);
ChangeResult save_trigger_options(ControlsState& state, const std::filesystem::path& file, std::string_view trigger,
                                  const TriggerOptions& options);
ChangeResult save_stick_deadzone(ControlsState& state, const std::filesystem::path& file, bool right_stick,
                                 float deadzone);
// The settings page's change of a trigger or stick row (`is_trigger_row`,
// `is_stick_row`): the value is checked first (`change_trigger_row`,
// `change_stick_row`), then saved as above; "unknown setting '{}'" for
// another id.
ChangeResult set_analog_row(ControlsState& state, const std::filesystem::path& file, std::string_view id,
                            const settings::PageValue& value);

}  // namespace velorum::controls
