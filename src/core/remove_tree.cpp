#include "core/remove_tree.h"

#include <vector>

namespace velorum::core {

namespace fs = std::filesystem;

std::error_code remove_tree(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) return ec;
  if (status.type() == fs::file_type::directory) {
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) return ec;
    std::error_code first;
    for (const auto& entry : entries) {
      if (auto error = remove_tree(entry); error && !first) first = error;
    }
    // A folder with something left in it cannot go.
    if (first) return first;
  }
  fs::remove(path, ec);
  return ec;
}

}  // namespace velorum::core
