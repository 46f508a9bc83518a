/*
 * Decides whether this PC can run the game and words the first reason why it cannot. The processor
 * flags are checked first, and Vulkan is probed only when they pass. The probe opens the loader,
 * makes a short-lived instance, copies out the extensions and devices and closes everything again.
 * What it found travels as a plain variant, so vulkan_requirement_message judges it without
 * touching Vulkan. A success is remembered for the life of the process, a failure is not.
 */
#include "platform/probes.h"

#include <cpuid.h>
#include <vulkan/vulkan_core.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "platform/lossy_utf8.h"
#include "platform/vulkan_loader.h"

namespace velorum::platform {
namespace {

constexpr std::uint32_t kNeedMajor = 1;
constexpr std::uint32_t kNeedMinor = 2;
constexpr std::string_view kTail = "Update your graphics driver from NVIDIA, AMD or Intel, then start Velorum again.";

// Vulkan hands back fixed-size UTF-8 arrays: the text up to the first NUL.
std::string fixed_text(const char* chars, std::size_t size) {
  // The length is bounded by the array, so a name that fills it without a NUL is not read past its
  // end.
  return lossy_utf8(std::string_view(chars, strnlen(chars, size)));
}

bool counts_as_graphics_card(const VulkanDevice& device) {
  // A CPU device is software rendering: a PC with nothing else is told that no graphics card was
  // found, not that its card is too old.
  return device.vendor_id != 0x1414 && device.device_type != VK_PHYSICAL_DEVICE_TYPE_CPU;
}

bool meets_version(const VulkanDevice& device) {
  // The minor number counts only when the majors are equal: 2.0 passes, 1.1 does not.
  return device.api_major > kNeedMajor || (device.api_major == kNeedMajor && device.api_minor >= kNeedMinor);
}

std::vector<std::string> instance_extensions(PFN_vkEnumerateInstanceExtensionProperties enumerate) {
  std::vector<std::string> names;
  std::uint32_t count = 0;
  if (enumerate(nullptr, &count, nullptr) != VK_SUCCESS || count == 0) return names;
  std::vector<VkExtensionProperties> props(count);
  VkResult r = enumerate(nullptr, &count, props.data());
  // VK_INCOMPLETE means the list grew between the two calls; the entries that fitted are still
  // good.
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) return names;
  // The second call rewrites count, which may now be smaller than the vector; the entries beyond
  // it were never filled.
  for (std::size_t i = 0; i < std::min<std::size_t>(count, props.size()); ++i)
    names.push_back(fixed_text(props[i].extensionName, sizeof props[i].extensionName));
  return names;
}

std::vector<VulkanDevice> physical_devices(VkInstance instance, PFN_vkEnumeratePhysicalDevices enumerate,
                                           PFN_vkGetPhysicalDeviceProperties properties) {
  std::vector<VulkanDevice> devices;
  std::uint32_t count = 0;
  // A failed listing looks the same as a PC without devices, and later reads as "No graphics card
  // with Vulkan was found".
  if (enumerate(instance, &count, nullptr) != VK_SUCCESS || count == 0) return devices;
  std::vector<VkPhysicalDevice> handles(count);
  VkResult r = enumerate(instance, &count, handles.data());
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) return devices;
  for (std::size_t i = 0; i < std::min<std::size_t>(count, handles.size()); ++i) {
    VkPhysicalDeviceProperties p{};
    properties(handles[i], &p);
    // The packed version holds the major number from bit 22 and the minor from bit 12: 0x402000
    // gives 1 and 2.
    devices.push_back({fixed_text(p.deviceName, sizeof p.deviceName), (p.apiVersion >> 22) & 0x7F,
                       (p.apiVersion >> 12) & 0x3FF, p.vendorID, static_cast<std::uint32_t>(p.deviceType)});
  }
  return devices;
}

VulkanProbe probe_with(void* library) {
  auto get =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(detail::vulkan_loader_symbol(library, "vkGetInstanceProcAddr"));
  if (!get) return vulkan_probe::LoaderMissing{};
  // These two functions can be looked up without an instance; the ones further down need the
  // created one.
  auto enumerate_extensions = reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
      get(nullptr, "vkEnumerateInstanceExtensionProperties"));
  auto create = reinterpret_cast<PFN_vkCreateInstance>(get(nullptr, "vkCreateInstance"));
  if (!enumerate_extensions || !create) return vulkan_probe::LoaderMissing{};

  vulkan_probe::Found found;
  found.extensions = instance_extensions(enumerate_extensions);

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "Velorum launcher check";
  // Asks for 1.0 only, since a 1.0 implementation may refuse a higher number. Creation then
  // succeeds on an old driver too, and the message can name the card and its own version instead
  // of a bare error number.
  app.apiVersion = VK_MAKE_API_VERSION(0, 1, 0, 0);
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  VkResult r = create(&info, nullptr, &instance);
  if (r != VK_SUCCESS || instance == VK_NULL_HANDLE) return vulkan_probe::InstanceFailed{static_cast<std::int32_t>(r)};

  auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(get(instance, "vkDestroyInstance"));
  auto enumerate_devices =
      reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get(instance, "vkEnumeratePhysicalDevices"));
  auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(get(instance, "vkGetPhysicalDeviceProperties"));
  if (enumerate_devices && properties) found.devices = physical_devices(instance, enumerate_devices, properties);
  // The instance has to go before the caller closes the library that this function lives in.
  if (destroy) destroy(instance, nullptr);
  return found;
}

std::string need_text() {
  return fmt::format("Velorum needs a graphics card with Vulkan {}.{} or newer.", kNeedMajor, kNeedMinor);
}

}  // namespace

CpuFeatures read_cpu_features() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // When the processor does not offer leaf 1 all three flags stay false, and the check fails.
  if (!__get_cpuid_count(1, 0, &a, &b, &c, &d)) return {};
  return {(c & (1u << 0)) != 0, (c & (1u << 9)) != 0, (c & (1u << 19)) != 0};
}

std::expected<void, std::string> check_cpu_features(bool sse3, bool ssse3, bool sse41) {
  if (sse3 && ssse3 && sse41) return {};
  return std::unexpected(std::string(
      "Your processor is not supported: Velorum needs a CPU with SSE4.1 (Intel Core i3/i5/i7 / AMD FX or newer)."));
}

std::expected<void, std::string> probe_system_requirements() {
  auto cpu = read_cpu_features();
  if (auto ok = check_cpu_features(cpu.sse3, cpu.ssse3, cpu.sse41); !ok) return ok;
  return check_vulkan();
}

std::expected<void, std::string> check_vulkan() {
  static std::mutex mutex;
  static bool known_good = false;
  // Held through the whole probe, so a second thread waits for the first one's result instead of
  // probing alongside it.
  std::lock_guard lock(mutex);
  if (known_good) return {};
  auto result = vulkan_requirement_message(probe_vulkan());
  if (result) known_good = true;
  return result;
}

VulkanProbe probe_vulkan() {
  void* library = detail::open_vulkan_loader();
  if (!library) return vulkan_probe::LoaderMissing{};
  VulkanProbe probe = probe_with(library);
  // Nothing in the probe points into the library: names were copied into strings, the rest are
  // numbers.
  detail::close_vulkan_loader(library);
  return probe;
}

std::expected<void, std::string> vulkan_requirement_message(const VulkanProbe& probe) {
  if (std::holds_alternative<vulkan_probe::LoaderMissing>(probe))
    return std::unexpected(fmt::format("Vulkan is not installed on this PC. {} {}", need_text(), kTail));
  if (auto* failed = std::get_if<vulkan_probe::InstanceFailed>(&probe))
    return std::unexpected(
        fmt::format("Vulkan did not start on this PC (error {}). {} {}", failed->result, need_text(), kTail));
  const auto& found = std::get<vulkan_probe::Found>(probe);
  std::vector<const VulkanDevice*> cards;
  for (const auto& device : found.devices)
    if (counts_as_graphics_card(device)) cards.push_back(&device);
  if (cards.empty())
    return std::unexpected(fmt::format("No graphics card with Vulkan was found. {} {}", need_text(), kTail));
  // One card that is new enough will do, even beside an older one.
  if (std::none_of(cards.begin(), cards.end(), [](const VulkanDevice* d) { return meets_version(*d); })) {
    const VulkanDevice* best = cards.front();
    for (const VulkanDevice* d : cards)
      if (std::pair(d->api_major, d->api_minor) >= std::pair(best->api_major, best->api_minor)) best = d;
    return std::unexpected(
        fmt::format("Your graphics card ({}) reports Vulkan {}.{}; Velorum needs Vulkan {}.{} or newer. {}", best->name,
                    best->api_major, best->api_minor, kNeedMajor, kNeedMinor, kTail));
  }
  std::vector<std::string_view> missing;
  for (auto name : kRequiredVulkanExtensions)
    if (std::find(found.extensions.begin(), found.extensions.end(), name) == found.extensions.end())
      missing.push_back(name);
  if (!missing.empty())
    return std::unexpected(fmt::format("Your graphics driver is too old for Velorum (missing Vulkan {}). {}",
                                       fmt::join(missing, ", "), kTail));
  return {};
}

bool has_nonblank_text(const std::optional<std::string>& text) {
  // Compares with the ASCII blanks directly, so the locale plays no part and a byte above 0x7F
  // counts as text.
  return text && std::any_of(text->begin(), text->end(), [](char c) {
           return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v';
         });
}

}  // namespace velorum::platform
