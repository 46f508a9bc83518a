#include "platform/probes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace velorum::platform {
namespace {

using vulkan_probe::Found;

constexpr std::string_view kTail = "Update your graphics driver from NVIDIA, AMD or Intel, then start Velorum again.";
constexpr std::string_view kCpu =
    "Your processor is not supported: Velorum needs a CPU with SSE4.1 (Intel Core i3/i5/i7 / AMD FX or newer).";

std::vector<std::string> all_extensions() {
  return {std::string(kRequiredVulkanExtensions[0]), std::string(kRequiredVulkanExtensions[1])};
}

VulkanDevice card(std::string name, std::uint32_t major, std::uint32_t minor) {
  return {std::move(name), major, minor, 0x10DE, 2};
}

TEST(CpuCheck, EveryMissingFeatureGivesTheOneProcessorSentence) {
  EXPECT_TRUE(check_cpu_features(true, true, true));
  for (auto [sse3, ssse3, sse41] :
       {std::tuple{false, true, true}, {true, false, true}, {true, true, false}, {false, false, false}}) {
    auto result = check_cpu_features(sse3, ssse3, sse41);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kCpu);
  }
}

TEST(CpuCheck, ThisMachineHasTheFeatures) {
  auto cpu = read_cpu_features();
  EXPECT_TRUE(cpu.sse3 && cpu.ssse3 && cpu.sse41);
}

struct MessageCase {
  const char* what;
  VulkanProbe probe;
  std::string expected;  // empty: success
};

TEST(VulkanMessage, EachProbeResultGivesItsSentence) {
  const std::string need = "Velorum needs a graphics card with Vulkan 1.2 or newer.";
  const std::vector<MessageCase> cases = {
      {"loader missing", vulkan_probe::LoaderMissing{},
       fmt::format("Vulkan is not installed on this PC. {} {}", need, kTail)},
      {"instance failed", vulkan_probe::InstanceFailed{-9},
       fmt::format("Vulkan did not start on this PC (error -9). {} {}", need, kTail)},
      {"no device", Found{all_extensions(), {}},
       fmt::format("No graphics card with Vulkan was found. {} {}", need, kTail)},
      {"software renderer by vendor", Found{all_extensions(), {{"Basic Render Driver", 1, 3, 0x1414, 2}}},
       fmt::format("No graphics card with Vulkan was found. {} {}", need, kTail)},
      {"software renderer by type", Found{all_extensions(), {{"llvmpipe", 1, 3, 0x10005, 4}}},
       fmt::format("No graphics card with Vulkan was found. {} {}", need, kTail)},
      {"two old cards: the last of the best", Found{all_extensions(), {card("First", 1, 1), card("Second", 1, 1)}},
       fmt::format("Your graphics card (Second) reports Vulkan 1.1; Velorum needs Vulkan 1.2 or newer. {}", kTail)},
      {"old card beside a newer old card", Found{all_extensions(), {card("Newer", 1, 1), card("Older", 1, 0)}},
       fmt::format("Your graphics card (Newer) reports Vulkan 1.1; Velorum needs Vulkan 1.2 or newer. {}", kTail)},
      {"a software renderer never counts as the best",
       Found{all_extensions(), {card("Old", 1, 0), {"cpu", 1, 3, 1, 4}}},
       fmt::format("Your graphics card (Old) reports Vulkan 1.0; Velorum needs Vulkan 1.2 or newer. {}", kTail)},
      {"window surface extension missing", Found{{std::string(kRequiredVulkanExtensions[0])}, {card("Card", 1, 3)}},
       fmt::format("Your graphics driver is too old for Velorum (missing Vulkan {}). {}", kRequiredVulkanExtensions[1],
                   kTail)},
      {"both missing, in order", Found{{"VK_KHR_other"}, {card("Card", 1, 3)}},
       fmt::format("Your graphics driver is too old for Velorum (missing Vulkan {}, {}). {}",
                   kRequiredVulkanExtensions[0], kRequiredVulkanExtensions[1], kTail)},
      {"extension names compare exactly",
       Found{{"vk_khr_surface", std::string(kRequiredVulkanExtensions[1])}, {card("Card", 1, 2)}},
       fmt::format("Your graphics driver is too old for Velorum (missing Vulkan {}). {}", kRequiredVulkanExtensions[0],
                   kTail)},
      {"one good card among old ones", Found{all_extensions(), {card("Old", 1, 1), card("Good", 1, 2)}}, ""},
      {"a 2.0 card", Found{all_extensions(), {card("Future", 2, 0)}}, ""},
  };
  for (const auto& c : cases) {
    auto result = vulkan_requirement_message(c.probe);
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << c.what << ": " << (result ? "" : result.error());
    } else {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), c.expected) << c.what;
    }
  }
}

TEST(NonblankText, OnlyPresentTextWithSomethingButBlanksCounts) {
  EXPECT_FALSE(has_nonblank_text(std::nullopt));
  EXPECT_FALSE(has_nonblank_text(std::string()));
  EXPECT_FALSE(has_nonblank_text(std::string(" \t\r\n")));
  EXPECT_TRUE(has_nonblank_text(std::string("  C:\\Edge ")));
}

TEST(WebViewRuntime, TheTestSwitchMakesItMissingButKeepsTheVersion) {
  auto real = webview2_runtime_version(false, false);
  auto forced = webview2_runtime_version(false, true);
  EXPECT_TRUE(forced.missing);
  EXPECT_EQ(forced.version, real.version);
  // A configured runtime folder stands for a runtime even without a version.
  EXPECT_EQ(webview2_runtime_version(true, false).missing, false);
}

}  // namespace
}  // namespace velorum::platform
