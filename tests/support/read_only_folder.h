#pragma once
// A folder that cannot be written, for the tests of failed writes. The mode
// bits alone do not stop root, and the tests run as root in CI, so while the
// folder is read-only the calling thread also gives up its capability to
// override them. That binds the calling thread only: for a write made on
// another thread (a command the launcher runs on its pool), root also marks
// the folder immutable, which binds every thread and process; the system
// then refuses with "Operation not permitted". Linux only, as are the tests
// that use it.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

namespace velorum::test {

class ReadOnlyFolder {
 public:
  enum class Reach { CallingThread, EveryThread };

  explicit ReadOnlyFolder(std::filesystem::path folder, Reach reach = Reach::CallingThread)
      : folder_(std::move(folder)) {
    namespace fs = std::filesystem;
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    if (syscall(SYS_capget, &header_, saved_) == 0) {
      __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
      lowered[0].effective &= ~(1U << CAP_DAC_OVERRIDE);
      dropped_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    if (reach == Reach::EveryThread && ::geteuid() == 0) {
      immutable_ = set_immutable(true);
      other_threads_bound_ = immutable_;
    }
  }
  ~ReadOnlyFolder() {
    if (immutable_) set_immutable(false);
    if (dropped_) syscall(SYS_capset, &header_, saved_);
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // Whether a new file really cannot be made in the folder, here and, when
  // asked for, on every other thread too.
  bool holds() const {
    if (!other_threads_bound_) return false;
    const auto probe = folder_ / "probe";
    if (!std::ofstream(probe)) return true;
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return false;
  }

 private:
  bool set_immutable(bool on) const {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::filesystem::path folder_;
  bool immutable_ = false;
  // Root's other threads keep their capability: only the mark binds them.
  bool other_threads_bound_ = true;
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

}  // namespace velorum::test
