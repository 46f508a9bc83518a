// The requirement probes against the system's own Vulkan loader (Wine's,
// under the test script, on a virtual display without a graphics card).
#include <gtest/gtest.h>

#include <variant>

#include "platform/probes.h"

namespace velorum::platform {
namespace {

TEST(WindowsVulkanProbe, TheSystemsLoaderAnswersAndTheCheckSaysTheSameSentence) {
  auto probe = probe_vulkan();
  auto message = vulkan_requirement_message(probe);
  if (auto* found = std::get_if<vulkan_probe::Found>(&probe)) {
    // A loader that starts an instance lists its instance extensions.
    EXPECT_FALSE(found->extensions.empty());
    for (const auto& device : found->devices) EXPECT_FALSE(device.name.empty());
  }
  auto checked = check_vulkan();
  EXPECT_EQ(checked.has_value(), message.has_value());
  if (!message) {
    EXPECT_EQ(checked.error(), message.error());
    EXPECT_TRUE(
        message.error().ends_with("Update your graphics driver from NVIDIA, AMD or Intel, then start Velorum "
                                  "again."))
        << message.error();
  }
  // The processor of any machine that runs these tests has the three features.
  auto cpu = read_cpu_features();
  EXPECT_TRUE(cpu.sse3 && cpu.ssse3 && cpu.sse41);
  EXPECT_EQ(probe_system_requirements().has_value(), checked.has_value());
}

}  // namespace
}  // namespace velorum::platform
