// A save killed at any moment leaves the old or the new file whole, and the
// next save succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "controls/controls_file.h"
#include "controls/edits.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace velorum::controls {
namespace {

TEST(SaveControls, AKilledSaveLeavesAWholeFile) {
  test::TempDir dir;
  const auto file = dir / "controls.toml";
  Bindings other = default_bindings();
  // Makes `other` differ from the defaults, so each load must match one of two distinct sets
  // entirely.
  ASSERT_TRUE(assign_source(other, "cross", "key:Z", false));
  ASSERT_TRUE(save_controls(file, other));
  std::mt19937 random(42);
  for (int round = 0; round < 25; ++round) {
    auto child = platform::start_process({CONTROLS_SAVER, {file.string()}});
    ASSERT_TRUE(child) << child.error();
    // Waits 2.000 to 21.999 ms. The fixed seed gives the same 25 delays on each run.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    // Signal 9 cannot be caught on POSIX, so the child cannot tidy up. Waiting for its end ensures
    // that it no longer writes while the file is loaded.
    ASSERT_TRUE(child->terminate(9));
    ASSERT_TRUE(child->wait());
    const auto loaded = load_controls(file);
    ASSERT_TRUE(std::holds_alternative<Bindings>(loaded)) << round;
    const Bindings& bindings = std::get<Bindings>(loaded);
    EXPECT_TRUE(bindings == default_bindings() || bindings == other) << round;
  }
  ASSERT_TRUE(save_controls(file, other));
  EXPECT_EQ(std::get<Bindings>(load_controls(file)), other);
}

}  // namespace
}  // namespace velorum::controls
