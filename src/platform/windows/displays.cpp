/*
 * Lists the desktop's monitors with their names, current sizes and modes. enumerate_displays
 * collects the monitor handles, reads the product names of the active display paths once, and
 * joins the two by GDI device name. A monitor whose basic information cannot be read is left out,
 * while a missing product name or current mode only leads to a second source.
 */
#include "platform/displays.h"

#include <windows.h>

#include <map>

#include "platform/windows/wide.h"

namespace velorum::platform {
namespace {

// Bounds the mode loop in case a driver never reports the end of its list.
constexpr DWORD kMaxModes = 4096;

// Stops at the terminator or at the array's size, so a completely filled array is not read past
// its end.
std::string fixed_text(const wchar_t* chars, std::size_t size) { return win::narrow({chars, wcsnlen(chars, size)}); }

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// GDI device name -> monitor product name, from the active display paths; the
// first path of a source wins (cloned displays).
std::map<std::string, std::string> friendly_names() {
  std::map<std::string, std::string> names;
  UINT32 path_count = 0, mode_count = 0;
  if (::GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) != ERROR_SUCCESS) return names;
  std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_count);
  std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
  // The call sets the counts to what it filled. If the display layout grew since the sizes were
  // asked, it fails and the map stays empty, which sends the caller to the device strings.
  if (::QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count, modes.data(), nullptr) !=
      ERROR_SUCCESS)
    return names;
  for (UINT32 i = 0; i < std::min<std::size_t>(path_count, paths.size()); ++i) {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof source;
    source.header.adapterId = paths[i].sourceInfo.adapterId;
    source.header.id = paths[i].sourceInfo.id;
    DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
    target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    target.header.size = sizeof target;
    target.header.adapterId = paths[i].targetInfo.adapterId;
    target.header.id = paths[i].targetInfo.id;
    bool source_ok = ::DisplayConfigGetDeviceInfo(&source.header) == ERROR_SUCCESS;
    bool target_ok = ::DisplayConfigGetDeviceInfo(&target.header) == ERROR_SUCCESS;
    if (!source_ok || !target_ok) continue;
    std::string key = fixed_text(source.viewGdiDeviceName, 32);
    std::string value = fixed_text(target.monitorFriendlyDeviceName, 64);
    if (key.empty() || blank(value)) continue;
    // emplace leaves an existing key alone, which is what lets the first path win.
    names.emplace(key, value);
  }
  return names;
}

// The vector's address travels through the LPARAM; returning TRUE keeps the enumeration going.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
  return TRUE;
}

}  // namespace

std::vector<MonitorInfo> enumerate_displays() {
  std::vector<HMONITOR> handles;
  if (!::EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&handles))) return {};
  const auto names = friendly_names();
  std::vector<MonitorInfo> monitors;
  for (HMONITOR handle : handles) {
    MONITORINFOEXW mi{};
    mi.cbSize = sizeof mi;
    if (!::GetMonitorInfoW(handle, &mi)) continue;
    MonitorInfo info;
    info.device_name = fixed_text(mi.szDevice, 32);
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (::EnumDisplaySettingsW(mi.szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
      info.desktop_width = mode.dmPelsWidth;
      info.desktop_height = mode.dmPelsHeight;
    } else {
      // The rectangle's size stands in when the current mode cannot be read. A negative difference
      // becomes 0 before the cast, as it would otherwise wrap to a huge unsigned value.
      info.desktop_width = static_cast<std::uint32_t>(std::max<LONG>(mi.rcMonitor.right - mi.rcMonitor.left, 0));
      info.desktop_height = static_cast<std::uint32_t>(std::max<LONG>(mi.rcMonitor.bottom - mi.rcMonitor.top, 0));
    }
    std::vector<DisplayMode> driver_sizes;
    for (DWORD n = 0; n < kMaxModes; ++n) {
      DEVMODEW m{};
      m.dmSize = sizeof m;
      // Modes are numbered from 0, and the first index that fails marks the end of the list.
      if (!::EnumDisplaySettingsW(mi.szDevice, n, &m)) break;
      driver_sizes.push_back({m.dmPelsWidth, m.dmPelsHeight});
    }
    if (auto it = names.find(info.device_name); it != names.end()) {
      info.friendly_name = it->second;
    } else {
      // Without a product name, the description of the first monitor device on this adapter output
      // is used; if that fails too, the name keeps its initial value.
      DISPLAY_DEVICEW device{};
      device.cb = sizeof device;
      if (::EnumDisplayDevicesW(mi.szDevice, 0, &device, 0)) info.friendly_name = fixed_text(device.DeviceString, 128);
    }
    info.primary = (mi.dwFlags & MONITORINFOF_PRIMARY) != 0;
    info.modes = collect_display_modes(driver_sizes, {info.desktop_width, info.desktop_height});
    monitors.push_back(std::move(info));
  }
  return monitors;
}

}  // namespace velorum::platform
