#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "support/built_paths.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test has a runtime folder of its own, so tests run side by side.
class SingleInstanceTest : public test::TempDir {
 protected:
  void SetUp() override {
    test::TempDir::SetUp();
    fs::create_directories(dir() / "run");
    fs::permissions(dir() / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir() / "run").c_str(), 1);
  }

  // A launcher host in a folder of its own; gives it once it has tried the lock.
  ChildProcess start_holder(const std::string& name, bool expect_lock = true) {
    auto folder = dir() / name;
    fs::create_directories(folder);
    auto host = start_process({.program = LAUNCHER_HOST, .args = {"instance", folder.string()}});
    EXPECT_TRUE(host.has_value());
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(folder / "locked.txt"); }));
    EXPECT_EQ(read_file(folder / "locked.txt").value_or(""), expect_lock ? "1" : "0");
    return std::move(*host);
  }
};

TEST_F(SingleInstanceTest, ASecondInstanceIsRefusedUntilTheFirstIsKilled) {
  auto first = start_holder("first");
  EXPECT_FALSE(try_single_instance_lock());
  EXPECT_FALSE(acquire_single_instance_or_focus());
  // The refused launcher asked the first one to bring its window forward.
  EXPECT_TRUE(test::wait_until([&] { return read_file(dir() / "first" / "raised.txt").value_or("") == "raised\n"; }));

  ASSERT_TRUE(first.terminate(9));
  ASSERT_TRUE(first.wait());
  EXPECT_TRUE(try_single_instance_lock());
  // Now this process holds it, and another launcher is the one refused.
  auto later = start_holder("later", false);
  ASSERT_TRUE(later.terminate(9));
}

TEST_F(SingleInstanceTest, WaitGetsTheLockAsSoonAsTheHolderEnds) {
  auto holder = start_holder("holder");
  std::thread killer([&] {
    std::this_thread::sleep_for(300ms);
    (void)holder.terminate(9);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_single_instance(10s, 50ms));
  auto waited = std::chrono::steady_clock::now() - start;
  killer.join();
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 5s);
}

TEST_F(SingleInstanceTest, WaitGivesUpAfterTheTimeout) {
  auto holder = start_holder("holder");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_single_instance(300ms, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  ASSERT_TRUE(holder.terminate(9));
}

// Idle peers used to be served one at a time with a second's wait each, so a
// handful of silent connections held a raise back for seconds.
TEST_F(SingleInstanceTest, SilentPeersDoNotHoldARaiseBack) {
  auto first = start_holder("first");
  const auto socket_path = dir() / "run" / "Velorum.Launcher.sock";
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(socket_path); }));
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    silent.push_back(fd);
  }
  EXPECT_FALSE(acquire_single_instance_or_focus());
  // Served one by one, the twenty would take twenty seconds.
  EXPECT_TRUE(test::wait_until([&] { return read_file(dir() / "first" / "raised.txt").value_or("") == "raised\n"; },
                               std::chrono::seconds(5)));
  for (int fd : silent) ::close(fd);
  ASSERT_TRUE(first.terminate(9));
}

// Without XDG_RUNTIME_DIR, a temporary folder of the launcher's name that
// someone else owns (or opened to all) is not used: both launchers meet in a
// private folder in the user's cache instead of both running.
TEST_F(SingleInstanceTest, AFallbackFolderHeldBySomeoneElseStillLetsOnlyOneRun) {
  const fs::path temp = dir() / "tmp";
  const fs::path taken = temp / ("velorum-" + std::to_string(::getuid()));
  fs::create_directories(taken);
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    fs::permissions(taken, fs::perms::owner_all);
  } else {
    fs::permissions(taken, fs::perms::all);
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", temp.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir() / "cache").c_str(), 1);

  auto first = start_holder("first");
  EXPECT_FALSE(try_single_instance_lock());
  EXPECT_FALSE(acquire_single_instance_or_focus());
  EXPECT_TRUE(test::wait_until([&] { return read_file(dir() / "first" / "raised.txt").value_or("") == "raised\n"; }));
  EXPECT_TRUE(fs::exists(dir() / "cache" / "velorum-runtime" / "Velorum.Launcher.lock"));
  EXPECT_EQ(fs::status(dir() / "cache" / "velorum-runtime").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(taken));
  ASSERT_TRUE(first.terminate(9));
  ::unsetenv("TMPDIR");
}

TEST_F(SingleInstanceTest, ALockThatCannotBeMadeLetsTheLauncherStart) {
  ASSERT_TRUE(replace_file(dir() / "not-a-folder", ""));
  ::setenv("XDG_RUNTIME_DIR", (dir() / "not-a-folder").c_str(), 1);
  EXPECT_TRUE(try_single_instance_lock());
  EXPECT_TRUE(acquire_single_instance_or_focus());
}

}  // namespace
}  // namespace velorum::platform
