/*
 * Works out which monitor and output size the stored settings mean, and how large the renderer
 * should draw for that size. Stored texts are parsed strictly, and a text that does not parse or
 * no longer fits the connected monitors leads to a fallback instead of an error. find_monitor
 * picks the monitor, chosen_resolution then picks a size that monitor offers, and
 * chosen_display_mode joins the two. make_display_plan stands apart: it takes plain numbers and
 * refuses those outside its limits. Nothing here keeps state apart from the constant list of scale
 * steps.
 */
#include "settings/display_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/text.h"

namespace velorum::settings {
namespace {

constexpr std::uint32_t kBaseWidth = 640;
constexpr std::uint32_t kBaseHeight = 448;
constexpr std::uint32_t kMinSide = 320;
constexpr std::uint32_t kMaxSide = 16384;
constexpr double kMaxAspect = 8.0;
constexpr std::uint32_t kScaleMin = 50;
constexpr std::uint32_t kScaleMax = 200;
constexpr std::uint32_t kScaleStep = 25;
constexpr std::size_t kMaxDeviceBytes = 64;
constexpr std::string_view kDevicePrefix = "\\\\.\\";

// Rounds up: 1080 over 448 gives 3. The sum cannot wrap for the sides passed here, which are at
// most 16384.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

DisplayMode desktop_size(const MonitorInfo& monitor) { return {monitor.desktop_width, monitor.desktop_height}; }

bool offers(const MonitorInfo& monitor, DisplayMode size) {
  return std::ranges::find(monitor.modes, size) != monitor.modes.end();
}

// Needs a non-empty list, because it falls back to front(); find_monitor returns before calling it
// when the list is empty.
const MonitorInfo* primary_monitor(const std::vector<MonitorInfo>& monitors) {
  auto it = std::ranges::find_if(monitors, &MonitorInfo::primary);
  return it != monitors.end() ? &*it : &monitors.front();
}

}  // namespace

std::expected<DisplayPlan, std::string> make_display_plan(std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t render_scale, std::uint32_t largest_factor) {
  if (render_scale < kScaleMin || render_scale > kScaleMax || render_scale % kScaleStep != 0) {
    return std::unexpected(fmt::format("render scale {}% is not one of {}% to {}% in steps of {}%", render_scale,
                                       kScaleMin, kScaleMax, kScaleStep));
  }
  DisplayPlan plan;
  // Sorting the sides gives 1080x1920 the same factors as 1920x1080; only the portrait flag tells
  // them apart. The minimum side checked below also keeps the aspect division away from zero.
  plan.long_side = std::max(width, height);
  plan.short_side = std::min(width, height);
  if (plan.short_side < kMinSide || plan.long_side > kMaxSide) {
    return std::unexpected(
        fmt::format("output size {}x{} is outside {} to {} pixels per side", width, height, kMinSide, kMaxSide));
  }
  plan.aspect = static_cast<double>(plan.long_side) / static_cast<double>(plan.short_side);
  if (plan.aspect > kMaxAspect) {
    return std::unexpected(fmt::format("output size {}x{} is not a display ratio the game accepts", width, height));
  }
  // The smallest whole factor that covers both sides. For 2560x1440 the long side needs 4 and the
  // short side 3.2, rounded up to 4, so the factor is 4.
  plan.native_factor = std::max(ceil_div(plan.long_side, kBaseWidth), ceil_div(plan.short_side, kBaseHeight));
  plan.render_scale = render_scale;
  // Integer rounding to the nearest factor, halves upward: 50% of 3 is (300 + 100) / 200 = 2, and
  // 75% of 3 is (450 + 100) / 200 = 2. With a factor of 1 at 50% it still gives 1, so the result
  // is never zero.
  std::uint32_t factor = (2 * render_scale * plan.native_factor + 100) / 200;
  // A limit of 0 counts as 1, which keeps the internal size from becoming 0x0.
  plan.internal_factor = std::min(factor, std::max<std::uint32_t>(largest_factor, 1));
  plan.internal_width = plan.internal_factor * kBaseWidth;
  plan.internal_height = plan.internal_factor * kBaseHeight;
  plan.portrait = height > width;
  // The half percent of tolerance lets 1366x768 pass as 16:9 (off by about 0.05%), while 1920x1200
  // is off by 10% and is flagged.
  plan.not_16_9 = std::abs(plan.aspect / (16.0 / 9.0) - 1.0) > 0.005;
  return plan;
}

std::string plan_label(const DisplayPlan& plan) {
  return fmt::format("{}x \u00b7 {}x{}", plan.internal_factor, plan.internal_width, plan.internal_height);
}

const std::vector<std::uint32_t>& render_scale_steps() {
  static const std::vector<std::uint32_t> steps = [] {
    std::vector<std::uint32_t> out;
    for (std::uint32_t s = kScaleMin; s <= kScaleMax; s += kScaleStep) out.push_back(s);
    return out;
  }();
  return steps;
}

std::optional<std::uint32_t> parse_dimension(std::string_view text) {
  // Five digits are at most 99999, which fits 32 bits, so the from_chars result below needs no
  // check. Signs and spaces are refused here; leading zeros are accepted, so "00640" reads as 640.
  if (text.empty() || text.size() > 5 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < 1 || value > kMaxSide) return std::nullopt;
  return value;
}

std::optional<DisplayMode> parse_size(std::string_view text) {
  // Splits at the first x; a second one ends up in the height text and fails its digit check.
  auto x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto width = parse_dimension(text.substr(0, x));
  auto height = parse_dimension(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return DisplayMode{*width, *height};
}

std::string size_text(DisplayMode size) { return fmt::format("{}x{}", size.width, size.height); }

std::string monitor_value(const MonitorInfo& monitor) {
  return fmt::format("{}@{}", monitor.device_name, size_text(desktop_size(monitor)));
}

std::optional<MonitorValue> parse_monitor_value(std::string_view text) {
  // Splits at the last @, so a device name may itself contain one.
  auto at = text.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view device = text.substr(0, at);
  if (device.empty() || device.size() > kMaxDeviceBytes ||
      !std::ranges::all_of(device, [](char c) { return c >= '!' && c <= '~'; })) {
    return std::nullopt;
  }
  auto size = parse_size(text.substr(at + 1));
  if (!size) return std::nullopt;
  return MonitorValue{std::string(device), size->width, size->height};
}

std::string monitor_label(const MonitorInfo& monitor) {
  std::string_view friendly = core::trim_white_space(monitor.friendly_name);
  if (!friendly.empty()) return std::string(friendly);
  // With no friendly name, the Windows device prefix is stripped, so \\.\DISPLAY1 is shown as
  // DISPLAY1.
  std::string_view device = monitor.device_name;
  while (device.starts_with(kDevicePrefix)) device.remove_prefix(kDevicePrefix.size());
  return std::string(device);
}

std::vector<std::string> monitor_choices(const std::vector<MonitorInfo>& monitors) {
  std::vector<std::string> labels;
  auto taken = [&](const std::string& label) { return std::ranges::find(labels, label) != labels.end(); };
  for (const auto& monitor : monitors) {
    std::string base = monitor_label(monitor);
    std::string label = base;
    // Tests against the labels already given, not just the base names. Monitors labelled A, A and
    // "A 2" become A, "A 2" and "A 2 2".
    for (int n = 2; taken(label); ++n) label = fmt::format("{} {}", base, n);
    labels.push_back(std::move(label));
  }
  return labels;
}

// The result points into the caller's vector and is valid as long as that vector is unchanged.
const MonitorInfo* find_monitor(const std::vector<MonitorInfo>& monitors, std::string_view value) {
  if (monitors.empty()) return nullptr;
  if (value == "primary") return primary_monitor(monitors);
  // Matches from strict to loose: device and desktop size, then device alone, then size alone, so
  // a monitor is still found after its resolution or its device name has changed. A value that
  // does not parse, or matches nothing, ends at the primary monitor.
  if (auto wanted = parse_monitor_value(value)) {
    DisplayMode size{wanted->width, wanted->height};
    auto same_device = [&](const MonitorInfo& m) { return m.device_name == wanted->device; };
    auto same_size = [&](const MonitorInfo& m) { return desktop_size(m) == size; };
    if (auto it = std::ranges::find_if(monitors, [&](const MonitorInfo& m) { return same_device(m) && same_size(m); });
        it != monitors.end()) {
      return &*it;
    }
    if (auto it = std::ranges::find_if(monitors, same_device); it != monitors.end()) return &*it;
    if (auto it = std::ranges::find_if(monitors, same_size); it != monitors.end()) return &*it;
  }
  return primary_monitor(monitors);
}

DisplayMode chosen_resolution(const MonitorInfo& monitor, std::string_view resolution) {
  // The text "desktop" is not a size, so it reaches the desktop size by the same path as a size
  // the monitor does not offer.
  if (auto size = parse_size(resolution); size && offers(monitor, *size)) return *size;
  return desktop_size(monitor);
}

std::optional<DisplayTarget> chosen_display_mode(const std::vector<MonitorInfo>& monitors, std::string_view monitor,
                                                 std::string_view resolution) {
  const MonitorInfo* found = find_monitor(monitors, monitor);
  if (!found) return std::nullopt;
  DisplayMode size = chosen_resolution(*found, resolution);
  return DisplayTarget{found->device_name, size.width, size.height};
}

std::optional<DisplayMode> resolution_fallback(const MonitorInfo& monitor, std::string_view resolution) {
  auto size = parse_size(resolution);
  // A text that is no size, such as "desktop", is not reported as a fallback, since no concrete
  // size was replaced.
  if (!size || offers(monitor, *size)) return std::nullopt;
  return desktop_size(monitor);
}

}  // namespace velorum::settings
