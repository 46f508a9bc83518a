/*
 * Holds the built-in bindings in one table and answers from it, next to the name tests for
 * actions. A new ControlsState starts with a full copy of the table, while a single action's
 * defaults are handed out as a reference into it. The name tests go by the arrays in the header,
 * so an action added there needs a table entry here as well.
 */
#include "controls/actions.h"

#include <algorithm>

#include "controls/controls_state.h"
#include "controls/error.h"

namespace velorum::controls {

namespace {

// The action is a view, which works because the table fills it from string literals that live as
// long as the program.
struct DefaultBinding {
  std::string_view action;
  std::vector<std::string> sources;
};

// Each list puts the pad source first and the keyboard sources after it.
const std::vector<DefaultBinding>& default_table() {
  // Built once, on the first call, and never changed after that, so references into it stay valid.
  static const std::vector<DefaultBinding> table = {
      {"dpad_up", {"xinput:DpadUp", "key:Up", "key:E"}},
      {"dpad_right", {"xinput:DpadRight", "key:D", "key:Right"}},
      {"dpad_down", {"xinput:DpadDown", "key:Down"}},
      {"dpad_left", {"xinput:DpadLeft", "key:A", "key:Left"}},
      {"cross", {"xinput:A", "key:W", "key:Enter"}},
      {"circle", {"xinput:B", "key:Space"}},
      {"square", {"xinput:X", "key:S"}},
      {"triangle", {"xinput:Y", "key:Backspace", "key:Esc"}},
      {"l1", {"xinput:LB", "key:Q"}},
      {"r1", {"xinput:RB", "key:Shift"}},
      {"l2", {"xinput:LT", "key:F"}},
      {"r2", {"xinput:RT", "key:R"}},
      {"l3", {"xinput:LThumb"}},
      {"r3", {"xinput:RThumb"}},
      {"select", {"xinput:Back", "key:C", "key:Tab"}},
      {"start", {"xinput:Start", "key:P"}},
      {"rstick_x", {"xinput:RX"}},
      {"rstick_y", {"xinput:RY | invert=true"}},
      {"lstick_x", {"xinput:LX"}},
      {"lstick_y", {"xinput:LY | invert=true"}},
  };
  return table;
}

}  // namespace

std::string format_controls_error(const ControlsError& error) {
  return error.line == 0 ? error.message : "line " + std::to_string(error.line) + ": " + error.message;
}

bool is_action(std::string_view name) { return std::ranges::find(kActions, name) != kActions.end(); }

bool is_button_action(std::string_view name) { return std::ranges::find(kButtonActions, name) != kButtonActions.end(); }

bool is_stick_action(std::string_view name) {
  return name == "rstick_x" || name == "rstick_y" || name == "lstick_x" || name == "lstick_y";
}

ControlsState::ControlsState() : bindings(default_bindings()) {}

Bindings default_bindings() {
  Bindings bindings;
  // The source lists are copied, so later edits of the map leave the table alone.
  for (const auto& entry : default_table()) bindings.emplace(entry.action, entry.sources);
  return bindings;
}

const std::vector<std::string>& default_sources(std::string_view action) {
  // The function returns a reference, so the empty list for an unknown name has to outlive the
  // call.
  static const std::vector<std::string> none;
  const auto& table = default_table();
  const auto it = std::ranges::find(table, action, &DefaultBinding::action);
  return it == table.end() ? none : it->sources;
}

}  // namespace velorum::controls
