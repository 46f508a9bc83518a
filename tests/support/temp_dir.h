#pragma once
// A fresh folder for one test, removed afterwards.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process_info.h"

namespace velorum::test {

// One pass over a tree, deepest first; whether nothing is left of it.
inline bool remove_tree_once(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return true;
  if (ec) return false;
  if (status.type() == std::filesystem::file_type::directory) {
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(it->path());
    for (const auto& entry : entries) remove_tree_once(entry);
  }
  std::filesystem::remove(path, ec);
  return !ec;
}

// Removes a tree, trying again for a few seconds while another process still holds
// a file in it (on Windows a game child that its job is still taking down). Not
// std::filesystem::remove_all: its Windows build spins without end on such a file.
inline void remove_tree(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 50 && !remove_tree_once(path); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() / ("velorum-test-" + std::to_string(platform::current_process_id()) +
                                                      "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    remove_tree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace velorum::test
