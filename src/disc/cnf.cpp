/*
 * Parses SYSTEM.CNF strictly: the whole text is split into trimmed key and value pairs first, and
 * only then are the three required keys looked up. A malformed line is therefore an error even if
 * its key would not be used. The pairs are views into the input, and the result holds its own
 * strings, so it can outlive the bytes. Errors come back as text naming the problem.
 */
#include "disc/cnf.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "disc/bytes.h"

namespace velorum::disc {
namespace {

bool all_of_range(std::string_view s, char lo, char hi) {
  return std::ranges::all_of(s, [&](char c) { return c >= lo && c <= hi; });
}

// cdrom0:\ABCD_123.45;1 and nothing else: one folder level, upper-case code, version ;1.
bool is_supported_boot2(std::string_view v) {
  // The length test comes first and keeps the fixed positions in range: 8 + 4 + 1 + 3 + 1 + 2 + 2
  // = 21.
  return v.size() == 21 && v.substr(0, 8) == "cdrom0:\\" && all_of_range(v.substr(8, 4), 'A', 'Z') && v[12] == '_' &&
         all_of_range(v.substr(13, 3), '0', '9') && v[16] == '.' && all_of_range(v.substr(17, 2), '0', '9') &&
         v.substr(19, 2) == ";1";
}

}  // namespace

std::expected<SystemCnf, std::string> parse_system_cnf(std::string_view bytes) {
  // The cast matters where char is signed: there a byte such as 0xE9 would be negative and pass
  // the comparison.
  if (std::ranges::any_of(bytes, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::unexpected(std::string("SYSTEM.CNF is not ASCII text"));
  }
  std::vector<std::pair<std::string_view, std::string_view>> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\n', start);
    // The last line may lack a line feed; `start` then lands past the end and the loop stops.
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = trim_white(bytes.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    // The first '=' splits the line, so any later one stays in the value.
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::unexpected(std::string("SYSTEM.CNF has a line without '='"));
    auto key = trim_white(line.substr(0, eq));
    auto value = trim_white(line.substr(eq + 1));
    // Keys are compared exactly, including case. A repeat is refused, so no lookup has to choose
    // between two values.
    if (std::ranges::any_of(lines, [&](const auto& kv) { return kv.first == key; })) {
      return std::unexpected(fmt::format("SYSTEM.CNF repeats {}", key));
    }
    lines.emplace_back(key, value);
  }
  auto value_of = [&](std::string_view key) -> std::optional<std::string_view> {
    auto it = std::ranges::find_if(lines, [&](const auto& kv) { return kv.first == key; });
    if (it == lines.end()) return std::nullopt;
    return it->second;
  };
  auto boot2 = value_of("BOOT2");
  if (!boot2) return std::unexpected(std::string("SYSTEM.CNF has no BOOT2 line"));
  auto ver = value_of("VER");
  if (!ver) return std::unexpected(std::string("SYSTEM.CNF has no VER line"));
  auto vmode = value_of("VMODE");
  if (!vmode) return std::unexpected(std::string("SYSTEM.CNF has no VMODE line"));
  if (!is_supported_boot2(*boot2)) return std::unexpected(fmt::format("unsupported BOOT2 path: {}", *boot2));
  std::string_view b = *boot2;
  // From cdrom0:\SCUS_900.00;1 the eleven characters at 8 give the path "/SCUS_900.00;1", and the
  // pieces at 8, 13 and 17 give the serial "SCUS-90000".
  return SystemCnf{fmt::format("/{};1", b.substr(8, 11)),
                   fmt::format("{}-{}{}", b.substr(8, 4), b.substr(13, 3), b.substr(17, 2)), std::string(*ver),
                   std::string(*vmode)};
}

}  // namespace velorum::disc
