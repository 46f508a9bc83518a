// The real probes on this machine: Vulkan through Mesa's CPU driver, and the
// WebKitGTK runtime.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/probes.h"

namespace velorum::platform {
namespace {

TEST(RealVulkanProbe, FindsTheCpuDriverAndRefusesItAsAGraphicsCard) {
  ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  auto probe = probe_vulkan();
  auto* found = std::get_if<vulkan_probe::Found>(&probe);
  ASSERT_NE(found, nullptr) << "the Vulkan loader or the CPU driver did not start";
  EXPECT_NE(std::find(found->extensions.begin(), found->extensions.end(), "VK_KHR_surface"), found->extensions.end());
  ASSERT_FALSE(found->devices.empty());
  for (const auto& device : found->devices) {
    EXPECT_FALSE(device.name.empty());
    EXPECT_EQ(device.device_type, 4u) << device.name;  // the CPU driver
    EXPECT_GE(device.api_major, 1u);
  }
  auto check = check_vulkan();
  ASSERT_FALSE(check);
  EXPECT_TRUE(check.error().starts_with("No graphics card with Vulkan was found.")) << check.error();
  // A failure is not remembered: the next check probes and fails again.
  auto again = check_vulkan();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), check.error());
  auto whole = probe_system_requirements();
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), check.error());
}

TEST(RealVulkanProbe, ALoaderWithoutAnyDriverCannotMakeAnInstance) {
  ::setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
  auto probe = probe_vulkan();
  auto* failed = std::get_if<vulkan_probe::InstanceFailed>(&probe);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->result, -9);  // VK_ERROR_INCOMPATIBLE_DRIVER
}

TEST(RealWebViewRuntime, WebKitGtkIsPresentWithItsVersion) {
  auto presence = webview2_runtime_version(false, false);
  ASSERT_TRUE(presence.version.has_value());
  EXPECT_FALSE(presence.missing);
  EXPECT_EQ(std::count(presence.version->begin(), presence.version->end(), '.'), 2);
}

}  // namespace
}  // namespace velorum::platform
