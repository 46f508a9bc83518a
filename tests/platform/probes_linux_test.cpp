// The real probes on this machine: Vulkan through Mesa's CPU driver, and the
// WebKitGTK runtime.
#include <dlfcn.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/probes.h"
#include "platform/webview_texts.h"

namespace velorum::platform {
namespace {

// Mesa's CPU driver keeps an allocation of its own while it is loaded, and the
// loader unloads it after each probe: LeakSanitizer would then report it with
// no module name, past the suppression for Mesa's drivers. Held loaded for the
// whole test program, it keeps its name.
void keep_cpu_driver_loaded() { (void)::dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); }

TEST(RealVulkanProbe, FindsTheCpuDriverAndRefusesItAsAGraphicsCard) {
  ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  keep_cpu_driver_loaded();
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

// A Linux player is pointed to WebKitGTK from the distribution, never to the
// Windows runtime or its download page.
TEST(RealWebViewRuntime, TextsNameWebKitGtkAndTheDistributionsPackage) {
  const auto& texts = webview_texts();
  EXPECT_EQ(texts.name, "WebKitGTK");
  for (const std::string_view text : {texts.name, texts.found_line, texts.not_found_line, texts.not_drawn_message,
                                      texts.missing_message, texts.help_line, texts.help_address, texts.licence}) {
    for (const std::string_view windows_word : {"WebView2", "Microsoft", "Edge", "Windows"}) {
      EXPECT_EQ(text.find(windows_word), std::string_view::npos) << text;
    }
  }
  EXPECT_NE(texts.missing_message.find("distribution's WebKitGTK package"), std::string_view::npos);
  EXPECT_EQ(fmt::format(fmt::runtime(texts.found_line), "2.44.1"),
            "WebKitGTK runtime found in the system libraries: 2.44.1");
}

}  // namespace
}  // namespace velorum::platform
