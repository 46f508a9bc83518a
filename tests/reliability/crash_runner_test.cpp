// The crash harness's own choices: which kill points a run tries.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/crash_runner.h"

namespace velorum::test {
namespace {

TEST(CrashRunner, TriesEveryPointWithinTheBoundAndAFixedSampleBeyondIt) {
  struct Case {
    int total, budget;
    std::vector<int> points;
  };
  const Case cases[] = {
      {0, 48, {}},
      {3, 48, {1, 2, 3}},
      {8, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
      // Two at each end, four evenly spaced between.
      {100, 8, {1, 2, 21, 40, 59, 78, 99, 100}},
      {9, 8, {1, 2, 3, 4, 5, 6, 8, 9}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sampled_kill_points(c.total, c.budget), c.points) << c.total << " points within " << c.budget;
  }
  // A sample is the same on every run, in order, without repeats.
  const auto sample = sampled_kill_points(5000, 48);
  EXPECT_EQ(sample, sampled_kill_points(5000, 48));
  EXPECT_LE(sample.size(), 48u);
  EXPECT_TRUE(std::is_sorted(sample.begin(), sample.end()));
  EXPECT_EQ(std::adjacent_find(sample.begin(), sample.end()), sample.end());
  EXPECT_EQ(sample.front(), 1);
  EXPECT_EQ(sample.back(), 5000);
}

}  // namespace
}  // namespace velorum::test
