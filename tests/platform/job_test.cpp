#include "platform/job.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <charconv>
#include <filesystem>

#include "platform/files.h"
#include "platform/process.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;

// Ended: gone from /proc, or a zombie that nobody has collected yet.
bool process_gone(int pid) {
  auto stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!stat) return true;
  auto close = stat->rfind(") ");
  return close == std::string::npos || stat->substr(close + 2, 1) == "Z";
}

int number(std::string_view text) {
  int n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

// The children a launcher host started: in the job, its grandchild, outside the job.
struct Family {
  int child = 0;
  int grandchild = 0;
  int outside = 0;
};

class JobTest : public test::TempDir {
 protected:
  void TearDown() override {
    for (int pid : {family_.child, family_.grandchild, family_.outside})
      if (pid > 1) ::kill(pid, SIGKILL);
    test::TempDir::TearDown();
  }

  ChildProcess start_host(const std::string& lift, const std::string& end) {
    auto host = start_process({.program = LAUNCHER_HOST, .args = {"job", dir().string(), STAND_IN, lift, end}});
    EXPECT_TRUE(host.has_value());
    EXPECT_TRUE(
        test::wait_until([&] { return fs::exists(dir() / "pids.txt") && fs::exists(dir() / "grandchild.txt"); }));
    auto pids = read_file(dir() / "pids.txt").value_or("");
    family_.child = number(pids);
    family_.outside = number(pids.substr(pids.find(' ') + 1));
    family_.grandchild = number(read_file(dir() / "grandchild.txt").value_or(""));
    EXPECT_GT(family_.child, 1);
    EXPECT_GT(family_.grandchild, 1);
    EXPECT_GT(family_.outside, 1);
    return std::move(*host);
  }

  Family family_;
};

TEST_F(JobTest, ChildAndGrandchildDieWhenTheLauncherIsKilledAndAnOutsideChildSurvives) {
  auto host = start_host("keep", "wait");
  EXPECT_FALSE(process_gone(family_.child));
  EXPECT_FALSE(process_gone(family_.grandchild));

  ::kill(static_cast<int>(host.id()), SIGKILL);
  ASSERT_TRUE(host.wait());
  EXPECT_TRUE(test::wait_until([&] { return process_gone(family_.child) && process_gone(family_.grandchild); }));
  EXPECT_FALSE(process_gone(family_.outside));
}

TEST_F(JobTest, ChildrenAlsoDieWhenTheLauncherEndsNormally) {
  auto host = start_host("keep", "exit");
  EXPECT_EQ(host.wait(), 0);
  EXPECT_TRUE(test::wait_until([&] { return process_gone(family_.child) && process_gone(family_.grandchild); }));
}

TEST_F(JobTest, LiftedKillOnCloseLetsChildrenOutliveTheLauncher) {
  auto host = start_host("drop", "exit");
  EXPECT_EQ(host.wait(), 0);
  // The guard has had its end-of-file well within this time.
  EXPECT_FALSE(test::wait_until([&] { return process_gone(family_.child); }, std::chrono::milliseconds(1500)));
  EXPECT_FALSE(process_gone(family_.grandchild));
}

TEST_F(JobTest, RestoredKillOnCloseEndsChildrenAgain) {
  auto host = start_host("drop-restore", "exit");
  EXPECT_EQ(host.wait(), 0);
  EXPECT_TRUE(test::wait_until([&] { return process_gone(family_.child) && process_gone(family_.grandchild); }));
}

TEST(JobWithoutJob, LiftingAndRestoringWithoutAJobSucceed) {
  EXPECT_TRUE(drop_job_kill_on_close());
  EXPECT_TRUE(restore_job_kill_on_close());
}

}  // namespace
}  // namespace velorum::platform
