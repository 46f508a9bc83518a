#pragma once
// Checks of child processes that read the same on both systems, run with the
// stand-in program of each system's tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_info.h"

namespace velorum::platform::test {

// Runs the stand-in with its output in a file of the folder; gives the exit
// code and the output.
inline std::pair<int, std::string> run_stand_in(const std::filesystem::path& stand_in,
                                                const std::filesystem::path& folder, ProcessStart start) {
  auto log = folder / "out.log";
  auto out = OutputFile::create(log);
  EXPECT_TRUE(out.has_value());
  start.program = stand_in;
  start.output = &*out;
  auto child = start_process(start);
  EXPECT_TRUE(child.has_value()) << child.error();
  if (!child) return {-1, ""};
  auto code = child->wait();
  EXPECT_TRUE(code.has_value());
  return {code.value_or(-1), read_file(log).value_or("")};
}

inline void expect_terminate_ends_the_child_with_the_code(const std::filesystem::path& stand_in) {
  auto child = start_process({.program = stand_in, .args = {"sleep"}});
  ASSERT_TRUE(child.has_value());
  auto running = child->try_wait();
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->terminate(1));
  EXPECT_EQ(child->wait(), 1);
  // An ended child stays ended with its code; ending it again is no error.
  EXPECT_TRUE(child->terminate(7));
  EXPECT_EQ(child->try_wait().value(), 1);
}

// Copies of the stand-in under a game-like name and a name with a non-ASCII
// letter, found while they run by their file names.
inline void expect_snapshot_finds_programs_by_file_name(const std::filesystem::path& stand_in,
                                                        const std::filesystem::path& folder) {
  const std::string stamp = std::to_string(current_process_id());
  const std::string name = "kz7vulkan-" + stamp + ".exe";
  const std::string non_ascii = "\xC3\xA4kz7-" + stamp + ".exe";  // "äkz7-..."
  const std::filesystem::path non_ascii_path = folder / reinterpret_cast<const char8_t*>(non_ascii.c_str());
  std::filesystem::copy_file(stand_in, folder / name);
  std::filesystem::copy_file(stand_in, non_ascii_path);
  auto game = start_process({.program = folder / name, .args = {"sleep"}});
  auto other = start_process({.program = non_ascii_path, .args = {"sleep"}});
  ASSERT_TRUE(game && other);

  const std::vector<std::string> upper{"KZ7VULKAN-" + stamp + ".EXE"};
  EXPECT_TRUE(any_process_running(upper));
  // Only ASCII letters fold: "Ä" does not match "ä".
  const std::vector<std::string> upper_umlaut{"\xC3\x84KZ7-" + stamp + ".exe"};
  EXPECT_FALSE(any_process_running(upper_umlaut));
  const std::vector<std::string> exact_umlaut{non_ascii};
  EXPECT_TRUE(any_process_running(exact_umlaut));
  const std::vector<std::string> absent{"kz7-gs-" + stamp + ".exe"};
  EXPECT_FALSE(any_process_running(absent));

  ASSERT_TRUE(game->terminate(1));
  ASSERT_TRUE(other->terminate(1));
  ASSERT_TRUE(game->wait());
  ASSERT_TRUE(other->wait());
  EXPECT_FALSE(any_process_running(upper));
}

}  // namespace velorum::platform::test
