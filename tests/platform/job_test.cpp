#include "platform/job.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "platform/files.h"
#include "platform/process.h"
#include "support/built_paths.h"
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

// The session of a running process, 0 when it cannot be read.
int session_of(int pid) {
  auto stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat").value_or("");
  auto close = stat.rfind(") ");
  if (close == std::string::npos) return 0;
  // After the name: state, parent, group, session.
  std::string_view rest = std::string_view(stat).substr(close + 2);
  for (int skip = 0; skip < 3; ++skip) rest.remove_prefix(std::min(rest.size(), rest.find(' ') + 1));
  return number(rest);
}

// What a launcher host started: a game in the job and a program outside it,
// each of which has started a daemon (a session of its own, double fork).
struct Family {
  int game = 0;
  int daemon = 0;
  int outside = 0;
  int outside_daemon = 0;
};

// How the launcher ends and whether the job's programs must end with it.
struct JobCase {
  std::string lift;  // keep, drop or drop-restore
  bool killed;       // SIGKILL; else the launcher ends on its own
  bool job_ends;
};

void PrintTo(const JobCase& c, std::ostream* out) { *out << c.lift << (c.killed ? ", killed" : ", exits"); }

class JobTest : public test::TempDir, public ::testing::WithParamInterface<JobCase> {
 protected:
  void TearDown() override {
    for (int pid : {family_.game, family_.daemon, family_.outside, family_.outside_daemon})
      if (pid > 1) ::kill(pid, SIGKILL);
    test::TempDir::TearDown();
  }

  ChildProcess start_host(const std::string& lift, const std::string& end) {
    auto host = start_process({.program = LAUNCHER_HOST, .args = {"job", dir().string(), STAND_IN, lift, end}});
    EXPECT_TRUE(host.has_value());
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(dir() / "pids.txt"); }));
    auto pids = read_file(dir() / "pids.txt").value_or("");
    family_.game = number(pids);
    family_.outside = number(pids.substr(pids.find(' ') + 1));
    family_.daemon = number(read_file(dir() / "daemon.txt").value_or(""));
    family_.outside_daemon = number(read_file(dir() / "outside-daemon.txt").value_or(""));
    for (int pid : {family_.game, family_.daemon, family_.outside, family_.outside_daemon}) EXPECT_GT(pid, 1);
    return std::move(*host);
  }

  Family family_;
};

TEST_P(JobTest, TheGameAndItsDaemonEndWithTheLauncherUnlessLiftedAndWhatStartedOutsideSurvives) {
  const JobCase& c = GetParam();
  auto host = start_host(c.lift, c.killed ? "wait" : "exit");
  // The daemon has really left the game's session, so only the job can hold it.
  ASSERT_NE(session_of(family_.daemon), 0);
  EXPECT_NE(session_of(family_.daemon), session_of(family_.game));

  if (c.killed) {
    ::kill(static_cast<int>(host.id()), SIGKILL);
    ASSERT_TRUE(host.wait());
  } else {
    ASSERT_TRUE(replace_file(dir() / "end", ""));
    EXPECT_EQ(host.wait(), 0);
  }
  if (c.job_ends) {
    EXPECT_TRUE(test::wait_until([&] { return process_gone(family_.game) && process_gone(family_.daemon); }));
  } else {
    // The guard has had its end-of-file well within this time.
    EXPECT_FALSE(test::wait_until([&] { return process_gone(family_.game) || process_gone(family_.daemon); },
                                  std::chrono::milliseconds(1500)));
  }
  EXPECT_FALSE(process_gone(family_.outside));
  EXPECT_FALSE(process_gone(family_.outside_daemon));
}

INSTANTIATE_TEST_SUITE_P(LauncherEnds, JobTest,
                         ::testing::Values(JobCase{"keep", true, true}, JobCase{"keep", false, true},
                                           JobCase{"drop", true, false}, JobCase{"drop", false, false},
                                           JobCase{"drop-restore", true, true}, JobCase{"drop-restore", false, true}),
                         [](const ::testing::TestParamInfo<JobCase>& info) {
                           std::string name;
                           bool upper = true;
                           for (char ch : info.param.lift) {
                             if (ch == '-') {
                               upper = true;
                               continue;
                             }
                             name += upper ? static_cast<char>(ch - 'a' + 'A') : ch;
                             upper = false;
                           }
                           return name + (info.param.killed ? "Killed" : "Exits");
                         });

TEST(JobGuardGone, ProgramsStillStartWhenTheGuardWasKilledFromOutside) {
  auto host = start_process({.program = LAUNCHER_HOST, .args = {"guard-gone", STAND_IN}});
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(host->wait(), 0);
}

TEST(JobWithoutJob, LiftingAndRestoringWithoutAJobSucceed) {
  EXPECT_TRUE(drop_job_kill_on_close());
  EXPECT_TRUE(restore_job_kill_on_close());
}

}  // namespace
}  // namespace velorum::platform
