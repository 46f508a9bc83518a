#pragma once
// The twenty actions of the PlayStation 2 pad that the controls file binds,
// the controls map and its built-in bindings.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velorum::controls {

// Action name -> its sources in order; the map keeps the names in byte order.
using Bindings = std::map<std::string, std::vector<std::string>, std::less<>>;

// All twenty actions in file order: the sixteen buttons, then the four stick axes.
inline constexpr std::array<std::string_view, 20> kActions = {
    "dpad_up",  "dpad_right", "dpad_down", "dpad_left", "cross",    "circle",   "square",
    "triangle", "l1",         "r1",        "l2",        "r2",       "l3",       "r3",
    "select",   "start",      "rstick_x",  "rstick_y",  "lstick_x", "lstick_y",
};

// The sixteen button actions in file order.
inline constexpr std::array<std::string_view, 16> kButtonActions = {
    "dpad_up", "dpad_right", "dpad_down", "dpad_left", "cross", "circle", "square", "triangle",
    "l1",      "r1",         "l2",        "r2",        "l3",    "r3",     "select", "start",
};

// Byte-for-byte tests.
bool is_action(std::string_view name);
bool is_button_action(std::string_view name);
bool is_stick_action(std::string_view name);

// A fresh map of the built-in bindings, all twenty actions.
Bindings default_bindings();

// The built-in list of one action; empty for a name that is no action.
const std::vector<std::string>& default_sources(std::string_view action);

}  // namespace velorum::controls
