/*
 * Checks collect_display_modes against a table of driver lists and desktop sizes, comparing whole
 * lists so that order and repeats count too. Each row supplies its own input, so no display is
 * needed.
 */
#include "platform/displays.h"

#include <gtest/gtest.h>

namespace velorum::platform {
namespace {

using Modes = std::vector<DisplayMode>;

struct ModesCase {
  const char* what;
  Modes driver;
  DisplayMode desktop;
  Modes expected;
};

TEST(CollectDisplayModes, KeepsOfferedSizesLargestFirstEachOnce) {
  // In the bounds row, 639 x 480 and 640 x 479 each fall one short and are dropped, while 640 x
  // 480 stays. The desktop size is exempt: 600 x 400 is still listed.
  const std::vector<ModesCase> cases = {
      {"one size at several refresh rates", {{1920, 1080}, {1920, 1080}, {1920, 1080}}, {1920, 1080}, {{1920, 1080}}},
      {"an unlisted desktop size takes its sorted place",
       {{1920, 1080}, {1280, 720}},
       {1366, 768},
       {{1920, 1080}, {1366, 768}, {1280, 720}}},
      {"by width, then by height",
       {{1920, 1200}, {1920, 1080}, {2560, 1440}},
       {1920, 1080},
       {{2560, 1440}, {1920, 1200}, {1920, 1080}}},
      {"bounds are inclusive", {{800, 480}, {639, 480}, {640, 479}, {640, 480}}, {800, 480}, {{800, 480}, {640, 480}}},
      {"nothing offered: the desktop alone", {{320, 240}, {600, 400}}, {600, 400}, {{600, 400}}},
      {"no driver sizes at all", {}, {1024, 768}, {{1024, 768}}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_display_modes(c.driver, c.desktop), c.expected) << c.what;
}

}  // namespace
}  // namespace velorum::platform
