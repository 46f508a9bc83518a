#pragma once
// One whole-file replace stopped halfway, for the helper programs of the
// tests: another process's writer that holds its temporary while the test
// replaces the same file, or is killed before its rename.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/file_replace.h"

namespace velorum::platform::test {

// replace-writer <file> <text> <folder>: makes the file's temporary and writes
// the first half of the text, names the temporary in <folder>/writer.txt, then
// waits for <folder>/go (a minute at most) to write the rest and rename it
// over the file. Exit code 0 once the file holds the text.
inline int replace_writer(const std::filesystem::path& file, const std::string& text,
                          const std::filesystem::path& folder) {
  auto replace = detail::FileReplace::begin(file, Access::Shared);
  if (!replace) {
    std::fprintf(stderr, "%s\n", replace.error().c_str());
    return 3;
  }
  const auto half = text.size() / 2;
  if (!replace->write(std::string_view(text).substr(0, half))) return 4;
  {
    const auto report = folder / "writer.txt";
    auto part = report;
    part += ".part";
    std::ofstream(part, std::ios::binary) << replace->temporary().filename().string();
    std::filesystem::rename(part, report);
  }
  for (int i = 0; i < 3000 && !std::filesystem::exists(folder / "go"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!replace->write(std::string_view(text).substr(half))) return 5;
  auto done = replace->commit();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 6;
  }
  return 0;
}

}  // namespace velorum::platform::test
