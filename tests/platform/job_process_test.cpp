// The process operations with the launcher in its job. This program runs the
// process tests again (it links them), now with every start in the job made
// by the job's guard; the cases here check that the starts go that way.
#include "platform/job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "support/built_paths.h"

namespace velorum::platform {
namespace {

class LauncherJob : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(create_launcher_job()); }
};
[[maybe_unused]] const auto* const launcher_job = ::testing::AddGlobalTestEnvironment(new LauncherJob);

int parent_of(std::uint32_t pid) {
  auto stat = read_file(std::filesystem::path("/proc") / std::to_string(pid) / "stat").value_or("");
  auto close = stat.rfind(") ");
  if (close == std::string::npos || close + 4 > stat.size()) return 0;
  int parent = 0;
  std::from_chars(stat.data() + close + 4, stat.data() + stat.size(), parent);
  return parent;
}

TEST(JobProcess, TheJobsGuardStartsProgramsInTheJobAndTheLauncherThoseOutsideIt) {
  auto in_job = start_process({.program = STAND_IN, .args = {"sleep"}});
  auto outside = spawn_outside_job({.program = STAND_IN, .args = {"sleep"}});
  ASSERT_TRUE(in_job && outside);
  const int guard = parent_of(in_job->id());
  EXPECT_GT(guard, 1);
  EXPECT_NE(guard, ::getpid());
  EXPECT_EQ(parent_of(outside->id()), ::getpid());
  ASSERT_TRUE(in_job->terminate(1));
  ASSERT_TRUE(outside->terminate(1));
  EXPECT_EQ(in_job->wait(), 1);
  EXPECT_EQ(outside->wait(), 1);
}

}  // namespace
}  // namespace velorum::platform
