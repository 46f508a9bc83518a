#include <windows.h>

#include <mutex>

#include "platform/gamepads_os.h"

namespace velorum::platform::detail {

// SDL3's XInput driver loads the XInput library when the gamepads start and
// frees it when they stop. Wine's XInput runs a thread of its own that, when
// the library is freed, signals its end and only then returns through the
// library's code: if the freeing thread unmaps the library in between (a
// loaded machine makes that likely), the returning thread faults and the
// process hangs in the debugger Wine starts. Held here, SDL3's free no longer
// unloads it and that thread lives until the process ends. On Windows the
// hold only keeps a system library mapped. Same order of names as SDL3 tries.
void hold_gamepad_libraries() {
  static std::once_flag held;
  std::call_once(held, [] {
    for (const wchar_t* name : {L"XInput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"}) {
      if (::LoadLibraryW(name)) return;
    }
  });
}

}  // namespace velorum::platform::detail
