#include "platform/gamepads_os.h"

namespace velorum::platform::detail {

// SDL3's Linux drivers load no library that must outlive them.
void hold_gamepad_libraries() {}

}  // namespace velorum::platform::detail
