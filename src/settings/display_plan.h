#pragma once
// How the game's picture is sized: the monitors the platform reports, the
// texts in which a monitor and an output size are stored, which monitor and
// size the settings choose, and the internal factor of 640x448 the renderer
// draws at for an output size and a render scale.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/displays.h"

namespace velorum::settings {

// The monitors as the platform's display enumeration lists them.
using platform::DisplayMode;
using platform::MonitorInfo;

struct DisplayPlan {
  double aspect = 1.0;  // long side / short side
  std::uint32_t long_side = 0;
  std::uint32_t short_side = 0;
  std::uint32_t native_factor = 0;
  std::uint32_t render_scale = 0;
  std::uint32_t internal_factor = 0;
  std::uint32_t internal_width = 0;
  std::uint32_t internal_height = 0;
  bool portrait = false;
  bool not_16_9 = false;
};

// The monitor and output size that the monitor and resolution settings choose.
struct DisplayTarget {
  std::string device;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const DisplayTarget&) const = default;
};

// A stored monitor value read back: "<device>@<W>x<H>".
struct MonitorValue {
  std::string device;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const MonitorValue&) const = default;
};

// The largest internal factor every launcher caller passes.
inline constexpr std::uint32_t kMaxInternalFactor = 12;

std::expected<DisplayPlan, std::string> make_display_plan(std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t render_scale, std::uint32_t largest_factor);

// The slider readout, "2x · 1280x896".
std::string plan_label(const DisplayPlan& plan);

const std::vector<std::uint32_t>& render_scale_steps();

std::optional<std::uint32_t> parse_dimension(std::string_view text);
std::optional<DisplayMode> parse_size(std::string_view text);
std::string size_text(DisplayMode size);

std::string monitor_value(const MonitorInfo& monitor);
std::optional<MonitorValue> parse_monitor_value(std::string_view text);

std::string monitor_label(const MonitorInfo& monitor);
// One label per monitor, in order, made unique by " 2", " 3", ...
std::vector<std::string> monitor_choices(const std::vector<MonitorInfo>& monitors);

// The monitor a stored value names; the primary (else the first) one when it
// names none. None only for an empty list.
const MonitorInfo* find_monitor(const std::vector<MonitorInfo>& monitors, std::string_view value);
DisplayMode chosen_resolution(const MonitorInfo& monitor, std::string_view resolution);
std::optional<DisplayTarget> chosen_display_mode(const std::vector<MonitorInfo>& monitors, std::string_view monitor,
                                                 std::string_view resolution);
// The desktop size used instead of a stored size the monitor does not offer.
std::optional<DisplayMode> resolution_fallback(const MonitorInfo& monitor, std::string_view resolution);

}  // namespace velorum::settings
