#include "core/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/paths.h"
#include "support/temp_dir.h"

namespace velorum::core {
namespace {

using ::testing::EndsWith;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Log, LineFormatAndRecreatedFolder) {
  test::TempDir tmp;
  DataDirs dirs{tmp / "data", {}, std::nullopt};
  append_log_line(dirs, "Velorum 1.2.5 starting from X");
  fs::remove_all(logs_folder(dirs));
  append_log_line(dirs, "first");
  const auto text = test::read_text(logs_folder(dirs) / "launcher.log");
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 1u) << "the removed log starts anew";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[[1-9][0-9]*\] first)"))) << lines[0];
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// Text from files (a settings key, a path) cannot forge entries of its own.
TEST(Log, ControlCharactersAreEscaped) {
  test::TempDir tmp;
  DataDirs dirs{tmp.path(), {}, std::nullopt};
  append_log_line(dirs, "unknown setting 'x\n[1700000000] game started, session 1' ignored");
  using namespace std::string_view_literals;
  append_log_line(dirs,
                  "a\rb\tc\x1b[2Jd\x7f\0e\xc2\x85"
                  "f \xc3\xa9 C:\\Games"sv);
  const auto lines = lines_of(test::read_text(logs_folder(dirs) / "launcher.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], EndsWith("] unknown setting 'x\\n[1700000000] game started, session 1' ignored"));
  // A line feed, return and tab read as such; other controls (C1 ones too) by their codes;
  // every other character, a backslash included, as it is.
  EXPECT_THAT(lines[1], EndsWith("] a\\rb\\tc\\x1B[2Jd\\x7F\\x00e\\u0085f \xc3\xa9 C:\\Games"));
}

// The log is kept bounded: once full it becomes the previous log.
TEST(Log, FullLogBecomesThePreviousOne) {
  test::TempDir tmp;
  DataDirs dirs{tmp.path(), {}, std::nullopt};
  const auto log = logs_folder(dirs) / "launcher.log";
  const auto previous = logs_folder(dirs) / "launcher.log.1";
  test::write_text(previous, "the one before");
  const std::string earlier = std::string(kLogRotateBytes - 2, 'x') + "\n";
  test::write_text(log, earlier);
  append_log_line(dirs, "still fits");
  EXPECT_EQ(test::read_text(previous), "the one before") << "not full before that line";
  append_log_line(dirs, "first of the new log");
  const auto kept = test::read_text(previous);
  EXPECT_TRUE(kept.starts_with(earlier));
  EXPECT_EQ(lines_of(kept).size(), 2u);
  EXPECT_THAT(kept, EndsWith("] still fits\n"));
  const auto lines = lines_of(test::read_text(log));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], EndsWith("] first of the new log"));
}

TEST(Log, ConcurrentWritersKeepLinesWhole) {
#ifdef _WIN32
  // Wine emulates FILE_APPEND_DATA with a size query and a positioned write,
  // so concurrent appends can overlap there; Windows itself appends atomically.
  GTEST_SKIP() << "append atomicity is not emulated by Wine";
#endif
  test::TempDir tmp;
  DataDirs dirs{tmp.path(), {}, std::nullopt};
  const std::string a(3000, 'a'), b(3000, 'b');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) append_log_line(dirs, t % 2 ? a : b);
    });
  for (auto& t : threads) t.join();
  const auto lines = lines_of(test::read_text(logs_folder(dirs) / "launcher.log"));
  for (const auto& line : lines) {
    auto body = line.substr(line.find("] ") + 2);
    ASSERT_TRUE(body == a || body == b) << "mixed line";
  }
  EXPECT_EQ(lines.size(), 800u);
}

TEST(Log, UnwritableRootIsSilent) {
  test::TempDir tmp;
  test::write_text(tmp / "file", "x");
  DataDirs dirs{tmp / "file", {}, std::nullopt};
  append_log_line(dirs, "lost");  // must neither throw nor crash
  EXPECT_TRUE(fs::is_regular_file(tmp / "file"));
}

TEST(Clock, StampsAreUtc) {
  using namespace std::chrono;
  const auto t = system_clock::time_point(seconds(1700000000));  // 2023-11-14T22:13:20Z
  EXPECT_EQ(unix_seconds(t), 1700000000u);
  EXPECT_EQ(utc_stamp(t), "20231114-221320");
  EXPECT_EQ(utc_iso(1700000000), "2023-11-14T22:13:20Z");
  EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(-5))), 0u);
}

}  // namespace
}  // namespace velorum::core
