#pragma once
// Whether this PC can run the game (processor features, Vulkan), and whether
// the web-view runtime is there.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velorum::platform {

struct CpuFeatures {
  bool sse3 = false;
  bool ssse3 = false;
  bool sse41 = false;
};

CpuFeatures read_cpu_features();

struct VulkanDevice {
  std::string name;
  std::uint32_t api_major = 0;
  std::uint32_t api_minor = 0;
  std::uint32_t vendor_id = 0;
  std::uint32_t device_type = 0;
};

namespace vulkan_probe {
struct LoaderMissing {};
struct InstanceFailed {
  std::int32_t result = 0;
};
struct Found {
  std::vector<std::string> extensions;
  std::vector<VulkanDevice> devices;
};
}  // namespace vulkan_probe

using VulkanProbe = std::variant<vulkan_probe::LoaderMissing, vulkan_probe::InstanceFailed, vulkan_probe::Found>;

// The instance extensions the game needs to draw into a window of this
// system, in the order the message names them.
extern const std::array<std::string_view, 2> kRequiredVulkanExtensions;

// Success, or the message of the first unmet requirement (processor, then Vulkan).
std::expected<void, std::string> probe_system_requirements();
std::expected<void, std::string> check_cpu_features(bool sse3, bool ssse3, bool sse41);
// Probes until one probe succeeds; later calls reuse that success.
std::expected<void, std::string> check_vulkan();
VulkanProbe probe_vulkan();
std::expected<void, std::string> vulkan_requirement_message(const VulkanProbe& probe);

struct WebView2Presence {
  std::optional<std::string> version;
  bool missing = false;
};

// The installed web-view runtime's version, and whether it counts as missing.
WebView2Presence webview2_runtime_version(bool browser_folder_set, bool test_missing);

// True when the text is there and not empty after trimming white space.
bool has_nonblank_text(const std::optional<std::string>& text);

}  // namespace velorum::platform
