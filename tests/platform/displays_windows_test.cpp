// The real display list of the desktop the tests run on (under the test
// script: Wine's, on an Xvfb screen of 1920 x 1080).
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/displays.h"

namespace velorum::platform {
namespace {

TEST(WindowsDisplays, EveryMonitorWithItsDesktopSizeAmongItsModesLargestFirst) {
  auto monitors = list_displays();
  ASSERT_FALSE(monitors.empty());
  EXPECT_EQ(std::count_if(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; }), 1);
  for (const auto& m : monitors) {
    EXPECT_TRUE(m.device_name.starts_with("\\\\.\\DISPLAY")) << m.device_name;
    EXPECT_FALSE(m.friendly_name.empty()) << m.device_name;
    EXPECT_GT(m.desktop_width, 0u);
    EXPECT_GT(m.desktop_height, 0u);
    ASSERT_FALSE(m.modes.empty());
    EXPECT_NE(std::find(m.modes.begin(), m.modes.end(), DisplayMode{m.desktop_width, m.desktop_height}), m.modes.end());
    for (std::size_t i = 1; i < m.modes.size(); ++i) {
      auto before = std::pair(m.modes[i - 1].width, m.modes[i - 1].height);
      EXPECT_GT(before, std::pair(m.modes[i].width, m.modes[i].height)) << "largest first, each once";
    }
  }
}

}  // namespace
}  // namespace velorum::platform
