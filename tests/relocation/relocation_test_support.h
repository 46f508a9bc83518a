#pragma once
// Shared pieces of the relocation tests: trees of small files written and
// read back whole, a folder on a second disk, and environment variables set
// for one test.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/env.h"
#include "platform/process_info.h"
#include "relocation/file_ops.h"
#include "support/temp_dir.h"

namespace velorum::relocation::test {

namespace fs = std::filesystem;
using velorum::test::read_text;
using velorum::test::TempDir;
using velorum::test::write_text;

// Relative path ("/"-separated) -> content; a link as "-> target", a folder
// that holds nothing as "<folder>".
using Tree = std::map<std::string, std::string>;

inline void write_tree(const fs::path& root, const Tree& tree) {
  for (const auto& [relative, content] : tree) {
    if (content == "<folder>")
      fs::create_directories(root / relative);
    else
      write_text(root / relative, content);
  }
}

inline Tree read_tree(const fs::path& root) {
  Tree tree;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return tree;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(it->path()).generic_string();
    } else if (it->is_directory()) {
      if (fs::is_empty(it->path())) tree[relative] = "<folder>";
    } else {
      tree[relative] = read_text(it->path());
    }
  }
  return tree;
}

// Sets the variables for the life of the object and puts back what was there.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
    for (auto& [name, value] : values) {
      saved_.emplace_back(name, platform::env_text(name));
      if (value)
        platform::set_env(name, *value);
      else
        platform::unset_env(name);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        platform::set_env(it->first, *it->second);
      else
        platform::unset_env(it->first);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh folder on another disk than the temp folder (a tmpfs such as
// /dev/shm), where the machine has one; none elsewhere.
class SecondDisk {
 public:
  SecondDisk() {
    for (const char* base : {"/dev/shm", "/run/shm"}) {
      struct stat there {
      }, here{};
      if (::stat(base, &there) != 0 || ::stat(fs::temp_directory_path().string().c_str(), &here) != 0) continue;
      if (there.st_dev == here.st_dev || ::access(base, W_OK) != 0) continue;
      path_ = fs::path(base) /
              ("velorum-test-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(counter()++));
      fs::create_directories(*path_);
      return;
    }
  }
  ~SecondDisk() {
    std::error_code ec;
    if (path_) fs::remove_all(*path_, ec);
  }
  SecondDisk(const SecondDisk&) = delete;
  SecondDisk& operator=(const SecondDisk&) = delete;
  const std::optional<fs::path>& path() const { return path_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::optional<fs::path> path_;
};

// A rename that fails for the chosen sources and otherwise renames: the
// failures a test needs that a root-run test cannot make with permissions.
inline RenameOp rename_failing_for(std::vector<fs::path> sources, IoError error = {"injected failure", false}) {
  return
      [sources = std::move(sources), error](const fs::path& from, const fs::path& to) -> std::expected<void, IoError> {
        for (const auto& s : sources)
          if (from == s) return std::unexpected(error);
        return rename_entry(from, to);
      };
}

// Every rename fails as a rename across disks does.
inline std::expected<void, IoError> rename_across_disks(const fs::path&, const fs::path&) {
  return std::unexpected(IoError{"Invalid cross-device link", true});
}

}  // namespace velorum::relocation::test
