#pragma once
// What the gamepad reader needs of the system itself, beside SDL3.

namespace velorum::platform::detail {

// Loads, once for the process's life, the system libraries SDL3's joystick
// drivers load and free again each time the gamepads start and stop; called
// before SDL3 starts them. Nothing to hold on Linux.
void hold_gamepad_libraries();

}  // namespace velorum::platform::detail
