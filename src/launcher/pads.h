#pragma once
// The gamepad service in the application: its thread sends its events to the
// page and its lines to the launcher log, and it is paused around a game.
#include <functional>
#include <memory>
#include <string_view>

#include "controls/pad_service.h"
#include "launcher/command_names.h"

namespace velorum::launcher {

// What the gamepad thread reads pads through: SDL3 in the launcher; the test
// build of the launcher stands a virtual pad it drives in.
using PadSourceMaker = std::function<std::unique_ptr<controls::PadSource>()>;

// Appends the line to the launcher log with the data folders of the managed
// AppState, copied under its lock and written without it.
void log_pad_line(const App& app, std::string_view line);

// Starts the gamepad thread and hands its PadService to the application as
// the state `pads`. Never fails: a thread that cannot start shows in the
// status.
void start_pad_service(App& app, const PadSourceMaker& make_source);

// The game runs (false) or the window is back (true); nothing without a
// managed gamepad service.
void set_pads_active(const App& app, bool active);

}  // namespace velorum::launcher
