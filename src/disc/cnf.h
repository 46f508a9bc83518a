#pragma once
// SYSTEM.CNF, the key = value text every PS2 disc carries in its root.
#include <expected>
#include <string>
#include <string_view>

namespace velorum::disc {

struct SystemCnf {
  std::string boot_path;   // "/SCUS_900.00;1"
  std::string serial;      // "SCUS-90000"
  std::string version;     // VER
  std::string video_mode;  // VMODE
};

std::expected<SystemCnf, std::string> parse_system_cnf(std::string_view bytes);

}  // namespace velorum::disc
