/*
 * Scans the system's folder for temporary files by name and leaves the ownership test to the
 * backend's check.
 */
#include "platform/staging.h"

#include <fmt/format.h>

namespace velorum::platform {

std::vector<std::filesystem::path> own_private_temp_folders(std::string_view prefix) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return found;
  const std::string start = fmt::format("{}-", prefix);
  // An error while opening or advancing ends the scan; what was found so far is still returned.
  for (std::filesystem::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    // A name the system cannot give as UTF-8 is none of these.
    std::string name;
    try {
      const auto text = it->path().filename().u8string();
      name.assign(text.begin(), text.end());
    } catch (...) {
      continue;
    }
    // With prefix "abc", the name "abc-x1" hands "x1" to the backend.
    if (name.starts_with(start) &&
        detail::own_private_temp_folder(it->path(), std::string_view(name).substr(start.size())))
      found.push_back(it->path());
  }
  return found;
}

}  // namespace velorum::platform
