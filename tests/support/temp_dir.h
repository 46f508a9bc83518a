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

#include "platform/file_moves.h"
#include "platform/process_info.h"

namespace velorum::test {

// One pass over a tree, deepest first; whether nothing is left of it. Entries
// are judged as the platform sees them: a link a test planted goes itself,
// and never takes what it points at along (the mingw-w64 standard library
// sees no links).
inline bool remove_tree_once(const std::filesystem::path& path) {
  const auto kind = platform::entry_kind(path);
  if (kind == platform::EntryKind::Missing) return true;
  if (!kind) return false;
  if (*kind == platform::EntryKind::Folder) {
    if (auto entries = platform::list_folder(path)) {
      for (const auto& entry : *entries) remove_tree_once(entry.path);
    }
  }
  return platform::remove_entry(path).has_value();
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
