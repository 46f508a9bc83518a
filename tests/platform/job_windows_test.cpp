// The launcher job under Windows: a launcher host makes it and starts a child
// (which starts a grandchild) in it and one outside it.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <memory>

#include "platform/files.h"
#include "platform/job.h"
#include "platform/process.h"
#include "test_support.h"
#include "windows_test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DWORD number(std::string_view text) {
  DWORD n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

// The children a launcher host started: in the job, its grandchild, outside the job.
struct Family {
  std::unique_ptr<test::ProcessWatch> child, grandchild, outside;
};

class WindowsJobTest : public test::TempDir {
 protected:
  ChildProcess start_host(const std::string& lift, const std::string& end) {
    auto host = start_process(
        {.program = test::helper_program("platform_launcher_host.exe"),
         .args = {"job", dir().string(), test::helper_program("platform_stand_in.exe").string(), lift, end}});
    EXPECT_TRUE(host.has_value());
    EXPECT_TRUE(
        test::wait_until([&] { return fs::exists(dir() / "pids.txt") && fs::exists(dir() / "grandchild.txt"); }));
    auto pids = read_file(dir() / "pids.txt").value_or("");
    family_.child = std::make_unique<test::ProcessWatch>(number(pids));
    family_.outside = std::make_unique<test::ProcessWatch>(number(pids.substr(pids.find(' ') + 1)));
    family_.grandchild = std::make_unique<test::ProcessWatch>(number(read_file(dir() / "grandchild.txt").value_or("")));
    EXPECT_TRUE(family_.child->opened() && family_.outside->opened() && family_.grandchild->opened());
    return std::move(*host);
  }

  Family family_;
};

TEST_F(WindowsJobTest, ChildAndGrandchildDieWhenTheLauncherIsKilledAndAnOutsideChildSurvives) {
  auto host = start_host("keep", "wait");
  EXPECT_FALSE(family_.child->ends_within(0ms));
  EXPECT_FALSE(family_.grandchild->ends_within(0ms));

  ASSERT_TRUE(host.terminate(9));
  ASSERT_TRUE(host.wait());
  EXPECT_TRUE(family_.child->ends_within(10s));
  EXPECT_TRUE(family_.grandchild->ends_within(10s));
  EXPECT_FALSE(family_.outside->ends_within(500ms));
}

TEST_F(WindowsJobTest, ChildrenAlsoDieWhenTheLauncherEndsNormally) {
  auto host = start_host("keep", "exit");
  EXPECT_EQ(host.wait(), 0);
  EXPECT_TRUE(family_.child->ends_within(10s));
  EXPECT_TRUE(family_.grandchild->ends_within(10s));
}

TEST_F(WindowsJobTest, LiftedKillOnCloseLetsChildrenOutliveTheLauncher) {
  auto host = start_host("drop", "exit");
  EXPECT_EQ(host.wait(), 0);
  EXPECT_FALSE(family_.child->ends_within(1500ms));
  EXPECT_FALSE(family_.grandchild->ends_within(0ms));
}

TEST_F(WindowsJobTest, RestoredKillOnCloseEndsChildrenAgain) {
  auto host = start_host("drop-restore", "exit");
  EXPECT_EQ(host.wait(), 0);
  EXPECT_TRUE(family_.child->ends_within(10s));
  EXPECT_TRUE(family_.grandchild->ends_within(10s));
}

TEST(WindowsJobWithoutJob, LiftingAndRestoringWithoutAJobSucceed) {
  EXPECT_TRUE(drop_job_kill_on_close());
  EXPECT_TRUE(restore_job_kill_on_close());
}

}  // namespace
}  // namespace velorum::platform
