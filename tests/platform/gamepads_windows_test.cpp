// SDL3's gamepads started and stopped again and again in one process, as each
// pad service does: the XInput library SDL3 frees on each stop stays loaded,
// so no thread of that library is left returning into unmapped code.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/gamepads.h"

namespace velorum::platform {
namespace {

bool xinput_loaded() { return ::GetModuleHandleW(L"XInput1_4.dll") != nullptr; }

TEST(WindowsGamepads, TheXInputLibraryOutlivesEachStopOfTheGamepads) {
  for (int round = 0; round < 5; ++round) {
    {
      auto context = init_sdl_gamepads();
      ASSERT_TRUE(context) << context.error();
      EXPECT_TRUE(xinput_loaded()) << "round " << round;
      auto pad = VirtualPad::plug_in("Velorum Test Pad");
      ASSERT_TRUE(pad) << pad.error();
      pad->set_button(VirtualPad::Button::B, true);
      poll_gamepad_events(*context);
      ASSERT_EQ(list_gamepads(*context).size(), 1u) << "round " << round;
      const auto state = read_gamepad_state(*context, pad->instance_id());
      ASSERT_TRUE(state);
      EXPECT_TRUE(state->b);
    }
    EXPECT_TRUE(xinput_loaded()) << "after stop " << round;
  }
}

}  // namespace
}  // namespace velorum::platform
