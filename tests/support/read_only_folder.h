#pragma once
// A folder that cannot be written, for the tests of failed writes. The mode
// bits alone do not stop root, and the tests run as root in CI, so while the
// folder is read-only the calling thread also gives up its capability to
// override them. Linux only, as are the tests that use it.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

namespace velorum::test {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    namespace fs = std::filesystem;
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    if (syscall(SYS_capget, &header_, saved_) == 0) {
      __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
      lowered[0].effective &= ~(1U << CAP_DAC_OVERRIDE);
      dropped_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
  }
  ~ReadOnlyFolder() {
    if (dropped_) syscall(SYS_capset, &header_, saved_);
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // Whether a new file really cannot be made in the folder here.
  bool holds() const {
    const auto probe = folder_ / "probe";
    if (!std::ofstream(probe)) return true;
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return false;
  }

 private:
  std::filesystem::path folder_;
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

}  // namespace velorum::test
