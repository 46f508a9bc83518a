// The single-instance mutex and the look for the other launcher's window,
// with launcher hosts that hold the mutex and show a window titled as the
// launcher's. This process takes the mutex itself at the end and keeps it
// until it ends, so these run last among the cases that need it free.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "test_support.h"
#include "windows_test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WindowsSingleInstanceTest : public test::TempDir {
 protected:
  // A launcher host in a folder of its own; given once it has tried the lock.
  ChildProcess start_holder(const std::string& name, const std::string& window, bool expect_lock = true) {
    auto folder = dir() / name;
    fs::create_directories(folder);
    auto host = start_process(
        {.program = test::helper_program("platform_launcher_host.exe"), .args = {"instance", folder.string(), window}});
    EXPECT_TRUE(host.has_value());
    EXPECT_TRUE(test::wait_until([&] { return fs::exists(folder / "locked.txt"); }));
    EXPECT_EQ(read_file(folder / "locked.txt").value_or(""), expect_lock ? "1" : "0");
    return std::move(*host);
  }

  static void end(ChildProcess& host) {
    ASSERT_TRUE(host.terminate(9));
    ASSERT_TRUE(host.wait());
  }
};

TEST_F(WindowsSingleInstanceTest, ASecondLauncherIsRefusedAndBringsOnlyAVisibleWindowForward) {
  struct Case {
    const char* window;
    bool visible_after;
  };
  // A minimised window is restored; a hidden one (a game runs) stays hidden.
  for (const Case& c : {Case{"shown", true}, Case{"minimised", true}, Case{"hidden", false}}) {
    auto holder = start_holder(c.window, c.window);
    HWND window = ::FindWindowW(nullptr, L"Velorum");
    ASSERT_NE(window, nullptr) << c.window;
    EXPECT_FALSE(try_single_instance_lock()) << c.window;
    EXPECT_FALSE(acquire_single_instance_or_focus()) << c.window;
    EXPECT_TRUE(test::wait_until([&] { return ::IsWindowVisible(window) == (c.visible_after ? TRUE : FALSE); }))
        << c.window;
    if (c.visible_after) {
      EXPECT_TRUE(test::wait_until([&] { return !::IsIconic(window); })) << c.window;
    }
    end(holder);
  }
}

TEST_F(WindowsSingleInstanceTest, WaitGivesUpAfterTheTimeoutThenGetsTheLockAsSoonAsTheHolderEnds) {
  auto holder = start_holder("holder", "hidden");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_single_instance(300ms, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  std::thread killer([&] {
    std::this_thread::sleep_for(300ms);
    (void)holder.terminate(9);
  });
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_single_instance(10s, 50ms));
  auto waited = std::chrono::steady_clock::now() - start;
  killer.join();
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 5s);

  // Now this process holds it, and another launcher is the one refused.
  auto later = start_holder("later", "shown", false);
  end(later);
}

}  // namespace
}  // namespace velorum::platform
