#include "platform/displays.h"

#include <algorithm>

namespace velorum::platform {

std::vector<MonitorInfo> list_displays() { return enumerate_displays(); }

std::vector<DisplayMode> collect_display_modes(const std::vector<DisplayMode>& driver_sizes, DisplayMode desktop) {
  auto offered = [](DisplayMode m) { return m.width >= 640 && m.height >= 480; };
  std::vector<DisplayMode> modes;
  std::copy_if(driver_sizes.begin(), driver_sizes.end(), std::back_inserter(modes), offered);
  if (offered(desktop)) modes.push_back(desktop);
  std::sort(modes.begin(), modes.end(),
            [](DisplayMode a, DisplayMode b) { return std::pair(a.width, a.height) > std::pair(b.width, b.height); });
  modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
  if (modes.empty()) modes.push_back(desktop);
  return modes;
}

}  // namespace velorum::platform
