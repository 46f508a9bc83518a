// The real display list of the X server the tests run under (Xvfb with one
// 1920 x 1080 screen in the test script).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "platform/displays.h"
#include "platform/env.h"

namespace velorum::platform {
namespace {

TEST(RealDisplays, TheXServersMonitorsWithTheirDesktopSizeAmongTheModes) {
  // The skip returns from the test before the first call to list_displays, so a run without a
  // display reports a skip instead of a failure.
  if (!env_text("DISPLAY")) GTEST_SKIP() << "needs an X display (the test script runs the suite under Xvfb)";
  auto monitors = list_displays();
  ASSERT_FALSE(monitors.empty());
  EXPECT_EQ(std::count_if(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; }), 1);
  for (const auto& m : monitors) {
    EXPECT_FALSE(m.device_name.empty());
    EXPECT_GT(m.desktop_width, 0u);
    EXPECT_GT(m.desktop_height, 0u);
    ASSERT_FALSE(m.modes.empty());
    EXPECT_NE(std::find(m.modes.begin(), m.modes.end(), DisplayMode{m.desktop_width, m.desktop_height}), m.modes.end());
    // Pairs compare by width and then by height, and the comparison is strict, so one check
    // catches both a wrong order and a repeated size.
    for (std::size_t i = 1; i < m.modes.size(); ++i) {
      auto before = std::pair(m.modes[i - 1].width, m.modes[i - 1].height);
      EXPECT_GT(before, std::pair(m.modes[i].width, m.modes[i].height)) << "largest first, each once";
    }
  }
}

// Unsetting DISPLAY changes the whole process and is not undone here. A test that needs the
// display has to run earlier, as the one above does in definition order; run later in the same
// process, it would skip itself.
TEST(RealDisplays, NoDisplayGivesAnEmptyList) {
  ::unsetenv("DISPLAY");
  EXPECT_TRUE(list_displays().empty());
}

}  // namespace
}  // namespace velorum::platform
