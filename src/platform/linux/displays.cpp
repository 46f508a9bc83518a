// Displays on Linux: the RandR monitors of the X display, in the server's
// order, with the sizes of the modes their outputs offer.
#include "platform/displays.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>

#include "platform/lossy_utf8.h"

namespace velorum::platform {
namespace {

// Cap on the sizes gathered for one monitor, all its outputs together.
constexpr std::size_t kMaxModes = 4096;

// The monitor's product name from the display descriptor (tag 0xFC) of its EDID.
std::string edid_name(Display* dpy, RROutput output) {
  // True only looks the atom up: None means that the server has no such name yet, so no output can
  // carry the property.
  Atom edid = XInternAtom(dpy, RR_PROPERTY_RANDR_EDID, True);
  if (edid == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units: 64 asks for up to 256 bytes, which covers the 128-byte base
  // block needed below.
  if (XRRGetOutputProperty(dpy, output, edid, 0, 64, False, False, XA_INTEGER, &type, &format, &count, &after, &data) !=
      Success)
    return {};
  // Owned before the checks, so that every return below frees the data.
  std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  if (!data || format != 8 || count < 128) return {};
  // The base block's four descriptors of 18 bytes; the last ends at 108 + 18 = 126, within the 128
  // bytes checked above.
  for (int offset : {54, 72, 90, 108}) {
    const unsigned char* d = data + offset;
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
    std::string name(reinterpret_cast<const char*>(d + 5), 13);
    // A name shorter than 13 bytes ends in a newline with spaces after it; one that fills the
    // field has no newline and stays whole.
    name = name.substr(0, name.find('\n'));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return lossy_utf8(name);
  }
  return {};
}

// Without screen resources (null) the monitor still gets its device name, desktop size and primary
// flag, but no friendly name and no driver sizes.
MonitorInfo monitor_of(Display* dpy, XRRScreenResources* res, const XRRMonitorInfo& m) {
  MonitorInfo info;
  if (char* name = XGetAtomName(dpy, m.name)) {
    info.device_name = lossy_utf8(name);
    XFree(name);
  }
  info.desktop_width = static_cast<std::uint32_t>(std::max(m.width, 0));
  info.desktop_height = static_cast<std::uint32_t>(std::max(m.height, 0));
  info.primary = m.primary != 0;
  std::vector<DisplayMode> driver_sizes;
  for (int o = 0; o < m.noutput && res; ++o) {
    if (info.friendly_name.empty()) info.friendly_name = edid_name(dpy, m.outputs[o]);
    XRROutputInfo* output = XRRGetOutputInfo(dpy, res, m.outputs[o]);
    if (!output) continue;
    // An output lists its modes by id only; the sizes stand in the screen resources, so each id is
    // looked up there.
    for (int i = 0; i < output->nmode && driver_sizes.size() < kMaxModes; ++i)
      for (int k = 0; k < res->nmode; ++k)
        if (res->modes[k].id == output->modes[i]) driver_sizes.push_back({res->modes[k].width, res->modes[k].height});
    XRRFreeOutputInfo(output);
  }
  info.modes = collect_display_modes(driver_sizes, {info.desktop_width, info.desktop_height});
  return info;
}

}  // namespace

std::vector<MonitorInfo> enumerate_displays() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return {};
  std::vector<MonitorInfo> monitors;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // The monitor list came with RandR 1.5; with an older server the result stays empty.
  if (XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    Window root = DefaultRootWindow(dpy);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    int count = 0;
    if (XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &count)) {
      std::size_t origin = 0;
      // Counting down makes the lowest index win when several monitors, such as mirrored ones, sit
      // at 0,0. With none there, the first monitor is taken.
      for (int i = count - 1; i >= 0; --i)
        if (list[i].x == 0 && list[i].y == 0) origin = static_cast<std::size_t>(i);
      for (int i = 0; i < count; ++i) monitors.push_back(monitor_of(dpy, res, list[i]));
      // A server without a primary output (Xvfb, some bare X setups) still
      // has a main monitor: the one at the desktop's origin, as on Windows.
      if (count > 0 && std::none_of(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; }))
        monitors[origin].primary = true;
      XRRFreeMonitors(list);
    }
    if (res) XRRFreeScreenResources(res);
  }
  XCloseDisplay(dpy);
  return monitors;
}

}  // namespace velorum::platform
