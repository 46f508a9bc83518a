#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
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

TEST_F(SingleInstanceTest, ALockThatCannotBeMadeLetsTheLauncherStart) {
  ASSERT_TRUE(replace_file(dir() / "not-a-folder", ""));
  ::setenv("XDG_RUNTIME_DIR", (dir() / "not-a-folder").c_str(), 1);
  EXPECT_TRUE(try_single_instance_lock());
  EXPECT_TRUE(acquire_single_instance_or_focus());
}

}  // namespace
}  // namespace velorum::platform
