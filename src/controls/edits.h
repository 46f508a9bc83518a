#pragma once
// Reading and changing one controls map. Every change goes through
// set_binding, so nothing the controls reader would refuse enters the map, and
// a failed operation leaves the map exactly as it was. None touches the file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controls/actions.h"
#include "controls/analog_options.h"
#include "controls/error.h"
#include "controls/sources.h"

namespace velorum::controls {

using controls::TriggerOptions;

struct AssignOutcome {
  bool unchanged = false;                   // the button had the input already
  std::optional<std::string> swapped_with;  // the other button that gave the input up
  bool operator==(const AssignOutcome&) const = default;
};

// The highest deadzone these operations write.
inline constexpr float kMaxWrittenDeadzone = 0.95f;

ControlsResult<void> set_binding(Bindings& bindings, std::string_view action, std::vector<std::string> sources);
const std::vector<std::string>* binding_sources(const Bindings& bindings, std::string_view action);
bool is_default_binding(const Bindings& bindings, std::string_view action);
void reset_bindings(Bindings& bindings);

// Puts a captured input on a button in place of its source of the same family.
// When another button holds the input: refused without `swap`; with it, that
// button gets this one's earlier source of the family (or loses the input).
ControlsResult<AssignOutcome> assign_source(Bindings& bindings, std::string_view action, std::string_view source,
                                            bool swap);
// The first other button, in file order, with a source of the same input part.
std::optional<std::string> find_bound_button(const Bindings& bindings, std::string_view source,
                                             std::string_view action);

TriggerOptions trigger_options(const Bindings& bindings, std::string_view action);
ControlsResult<void> set_trigger_options(Bindings& bindings, std::string_view action, float deadzone, Curve curve);
float stick_options(const Bindings& bindings, bool right_stick);
ControlsResult<void> set_stick_deadzone(Bindings& bindings, bool right_stick, float deadzone);

// The trigger and stick options as the settings table shows them.
controls::AnalogOptions analog_options(const Bindings& bindings);

}  // namespace velorum::controls
