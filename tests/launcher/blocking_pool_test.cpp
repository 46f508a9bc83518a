/*
 * Hands tasks to the pool and waits with time limits for promises they fulfil, so a stuck pool
 * shows up as a failure. Together the tests cover tasks running at the same time, a task that
 * throws, and the life of idle threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "launcher/webview/blocking_pool.h"

namespace velorum::launcher::webview {
namespace {

// Every task waits until all of them run: only a pool that runs them side by
// side lets them finish.
TEST(BlockingPool, TasksRunSideBySide) {
  BlockingPool pool;
  constexpr int kTasks = 12;
  std::latch all_running(kTasks);
  std::atomic<int> finished = 0;
  std::promise<void> done;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(pool.spawn([&] {
      all_running.arrive_and_wait();
      // Only the task that raises the count to 12 sets the promise; setting it twice would throw.
      if (++finished == kTasks) done.set_value();
    }));
  }
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(BlockingPool, AThrowingTaskLeavesThePoolWorking) {
  BlockingPool pool(2);
  ASSERT_TRUE(pool.spawn([] { throw std::runtime_error("task failed"); }));
  std::promise<int> result;
  ASSERT_TRUE(pool.spawn([&] { result.set_value(7); }));
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), 7);
}

TEST(BlockingPool, IdleThreadsAreReusedAndEndAfterTheirKeepAlive) {
  BlockingPool pool(8, std::chrono::milliseconds(200));
  for (int round = 0; round < 3; ++round) {
    std::promise<void> ran;
    ASSERT_TRUE(pool.spawn([&] { ran.set_value(); }));
    ran.get_future().wait();
    // Gives the thread time to become idle again, yet is far below the 200 ms keep-alive, so the
    // next round can reuse it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(pool.thread_count(), 1u);
  // Polls for up to 100 times 20 ms, about 2 seconds, and stops as soon as the count reaches 0.
  for (int i = 0; i < 100 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pool.thread_count(), 0u);
}

}  // namespace
}  // namespace velorum::launcher::webview
