#pragma once
// The monitors of the desktop, with the sizes each can be driven at.
#include <cstdint>
#include <string>
#include <vector>

namespace velorum::platform {

struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

struct MonitorInfo {
  std::string device_name;
  std::string friendly_name;
  std::vector<DisplayMode> modes;  // largest first, each once
  std::uint32_t desktop_width = 0;
  std::uint32_t desktop_height = 0;
  bool primary = false;
};

// Taken fresh on every call; empty when the desktop cannot be enumerated.
std::vector<MonitorInfo> list_displays();
std::vector<MonitorInfo> enumerate_displays();

// The sizes offered for one monitor: those at least 640 x 480 among the
// driver's sizes and the desktop size, largest first, each once; the desktop
// size alone when none is left.
std::vector<DisplayMode> collect_display_modes(const std::vector<DisplayMode>& driver_sizes, DisplayMode desktop);

}  // namespace velorum::platform
