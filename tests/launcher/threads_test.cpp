/*
 * Checks that an exception thrown in a detached thread is caught and logged under the thread's
 * name, while the test program runs on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "launcher/threads.h"

#include "launcher_test_support.h"

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test_support;

TEST(Threads, AnExceptionEndsOnlyItsThreadAndIsLogged) {
  TempFolder temp;
  const core::DataDirs dirs{.root = temp.path()};
  ASSERT_TRUE(spawn_detached(dirs, "probe thread", [] { throw std::runtime_error("boom"); }));
  // Nothing can join a detached thread, so the log is polled for up to about 2 seconds.
  for (int i = 0; i < 200 && log_texts(dirs).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log_texts(dirs), std::vector<std::string>{"probe thread stopped: boom"});
}

}  // namespace
}  // namespace velorum::launcher
