#pragma once
// The launcher log of a data root as the tests read it: one text per line,
// without the "[seconds] " stamp.
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velorum::test {

inline std::vector<std::string> log_lines(const std::filesystem::path& data_root) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(data_root / "logs" / "launcher.log"));
  static const std::regex stamp("^\\[\\d+\\] ");
  for (std::string line; std::getline(in, line);) lines.push_back(std::regex_replace(line, stamp, ""));
  return lines;
}

}  // namespace velorum::test
