// A thread with a stack of its own size: deep work that the default stack of
// either system could not hold runs to its end there.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>

namespace velorum::platform {
namespace {

// 64 KiB of stack per level, kept by the compiler because the sum reads it.
[[gnu::noinline]] std::uint64_t use_stack(int levels) {
  std::array<volatile std::uint8_t, 64 * 1024> frame{};
  frame[static_cast<std::size_t>(levels) % frame.size()] = 1;
  if (levels == 0) return frame[0];
  return use_stack(levels - 1) + frame[static_cast<std::size_t>(levels) % frame.size()];
}

TEST(OwnStackThread, DeepWorkRunsOnItsOwnThreadAndIsWaitedFor) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  std::uint64_t sum = 0;
  // 24 MiB deep: three times the default of Linux threads, 24 times Windows'.
  auto ran = run_on_own_stack(std::size_t{32} << 20, "deep-work", [&] {
    ran_on = std::this_thread::get_id();
    sum = use_stack(384);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(sum, 385u);
  EXPECT_NE(ran_on, caller);
}

TEST(OwnStackThread, AStackThatCannotBeHadIsAnErrorAndNothingRuns) {
  bool ran = false;
  auto started = run_on_own_stack(std::size_t{1} << 50, "too-large", [&] { ran = true; });
  EXPECT_FALSE(started);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velorum::platform
