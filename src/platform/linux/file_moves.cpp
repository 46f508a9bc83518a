/*
 * Does the file system work of a move: renaming without replacing, telling and listing kinds of
 * entries, reading and writing files, flushing, and resetting permissions. InputFile and NewFile
 * each own one descriptor, with -1 for none after a move or a close. Data goes from
 * InputFile::read to NewFile::write; the modified time is set after the last write, and a caller
 * that wants to hear of a failed close calls close() itself, since the destructor drops that
 * error.
 */
#include "platform/file_moves.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "platform/files.h"

namespace velorum::platform {
namespace {

// Links are seen only when the mode comes from a call that does not follow them. Pipes, sockets
// and devices become Other.
EntryKind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISREG(mode)) return EntryKind::File;
  return EntryKind::Other;
}

// Nanoseconds count forward also before 1970: -1 s with 750000000 ns is -0.25 s.
FileTime to_file_time(const timespec& t) {
  return FileTime(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

int to_fd(std::intptr_t handle) { return static_cast<int>(handle); }

// The mask of new files, read without changing it (umask() itself would set
// it for every thread for a moment).
mode_t process_umask() {
  if (auto status = read_file("/proc/self/status")) {
    const auto at = status->find("\nUmask:");
    if (at != std::string::npos) {
      unsigned value = 0;
      // The 7 steps over the line break and "Umask:"; %o skips the blank after it and reads the
      // digits as octal.
      if (std::sscanf(status->c_str() + at + 7, "%o", &value) == 1) return static_cast<mode_t>(value & 0777);
    }
  }
  // The customary mask, for when the status file cannot be read or has no such line.
  return 022;
}

// One entry's mode as a new file or folder here would get it, links left alone.
void reset_mode(int dir_fd, const char* name, mode_t mode, mode_t mask, std::string& first_error,
                const std::filesystem::path& path) {
  // With mask 022 a folder gets 0755, a file with any execute bit 0755, and any other file 0644.
  mode_t wanted = S_ISDIR(mode) ? (0777 & ~mask) : (((mode & 0111) != 0 ? 0777 : 0666) & ~mask);
  // The comparison takes in the set-id and sticky bits, so an entry that has one is reset and
  // loses it.
  if ((mode & 07777) == wanted) return;
  // The entry may have been swapped for a link since it was looked at: the
  // no-follow form then refuses instead of changing the link's target.
  if (::fchmodat(dir_fd, name, wanted, AT_SYMLINK_NOFOLLOW) != 0 && errno != EOPNOTSUPP && first_error.empty())
    first_error = fmt::format("{}: {}", path.string(), system_error_text(errno));
}

// Walks the folder's tree through descriptors, so that an entry swapped for a
// link meanwhile is never followed.
void reset_tree(int dir_fd, const std::filesystem::path& path, mode_t mask, std::string& first_error, int depth) {
  // Each level holds two descriptors and a stack frame until its subfolders are done, hence the
  // limit; folders deeper than it are left as they are.
  if (depth > 256) return;
  // fdopendir takes over its descriptor and closedir closes it. The duplicate keeps dir_fd open
  // for the calls below and for the caller that closes it.
  int listing = ::dup(dir_fd);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    if (first_error.empty()) first_error = fmt::format("{}: {}", path.string(), system_error_text(errno));
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
    const auto child = path / entry->d_name;
    // The mode is set before the folder is opened, so that a folder its owner could not read can
    // be listed by then.
    reset_mode(dir_fd, entry->d_name, st.st_mode, mask, first_error, child);
    if (!S_ISDIR(st.st_mode)) continue;
    int sub = ::openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      if (first_error.empty()) first_error = fmt::format("{}: {}", child.string(), system_error_text(errno));
      continue;
    }
    reset_tree(sub, child, mask, first_error, depth + 1);
    ::close(sub);
  }
  ::closedir(dir);
}

}  // namespace

std::expected<void, MoveError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // With the flag the kernel checks the target and renames in one step.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int code = errno;
  if (code == EINVAL || code == ENOSYS) {
    // A file system without the flag: look first, then rename. EINVAL is also
    // the answer for a folder moved into itself, which the plain rename gives
    // again.
    struct stat st {};
    // lstat, so that a link whose target is gone still counts as an existing entry.
    if (::lstat(to.c_str(), &st) == 0) {
      code = EEXIST;
    } else if (::rename(from.c_str(), to.c_str()) == 0) {
      return {};
    } else {
      code = errno;
    }
  }
  // The flag tells the caller that the two paths lie on different file systems, where no rename
  // can work.
  return std::unexpected(MoveError{system_error_text(code), code == EXDEV});
}

std::expected<EntryKind, std::string> entry_kind(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return kind_of_mode(st.st_mode);
  // ENOTDIR means that a parent in the path is not a folder, so nothing can exist there either.
  if (errno == ENOENT || errno == ENOTDIR) return EntryKind::Missing;
  return std::unexpected(system_error_text(errno));
}

std::expected<std::vector<FolderEntry>, std::string> list_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  // On success the descriptor belongs to dir and goes with closedir; only after a failure must it
  // be closed here.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int code = errno;
    ::close(fd);
    return std::unexpected(system_error_text(code));
  }
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      int code = errno;
      ::closedir(dir);
      if (code != 0) return std::unexpected(system_error_text(code));
      return entries;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    EntryKind kind = EntryKind::Other;
    // The type that comes with the entry saves a stat for each one; file systems that do not
    // supply it answer DT_UNKNOWN.
    switch (entry->d_type) {
      case DT_REG:
        kind = EntryKind::File;
        break;
      case DT_DIR:
        kind = EntryKind::Folder;
        break;
      case DT_LNK:
        kind = EntryKind::Link;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          int code = errno;
          ::closedir(dir);
          return std::unexpected(system_error_text(code));
        }
        kind = kind_of_mode(st.st_mode);
        break;
      }
      default:
        break;
    }
    entries.push_back({folder / entry->d_name, kind});
  }
}

// A folder is removed only when it is empty, so a caller clears its contents first.
std::expected<void, std::string> remove_entry(const std::filesystem::path& path) {
  // remove() unlinks what is not a folder, and a link is not one: the link
  // goes, never its target.
  if (::remove(path.c_str()) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

std::expected<FileTime, std::string> modified_time(const std::filesystem::path& path) {
  struct stat st {};
  // Follows links, unlike entry_kind: a link gives its target's time.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(system_error_text(errno));
  return to_file_time(st.st_mtim);
}

std::expected<InputFile, std::string> InputFile::open(const std::filesystem::path& path) {
  // Without waiting: the open of a pipe without a writer would wait for one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  // From here the object owns the descriptor, and the error returns below close it.
  InputFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_error_text(errno));
  // A folder also opens for reading without an error, so it is turned away here, as are pipes and
  // devices.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Without this check a move onto itself would close the file still in use.
  if (this != &other) {
    if (handle_ >= 0) ::close(to_fd(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(to_fd(handle_));
}

// May fill less than the buffer; 0 means the end of the file, so callers read until they get it.
std::expected<std::size_t, std::string> InputFile::read(std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::read(to_fd(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  }
}

std::expected<std::uint64_t, std::string> InputFile::length() const {
  struct stat st {};
  if (::fstat(to_fd(handle_), &st) != 0) return std::unexpected(system_error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// An existing file is emptied, not refused. The umask cuts 0666 down: 022 leaves 0644.
std::expected<NewFile, std::string> NewFile::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  return NewFile(fd);
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(to_fd(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(to_fd(handle_));
}

std::expected<void, std::string> NewFile::write(std::span<const std::byte> bytes) {
  // One write may take only part of the bytes; the loop goes on with the rest.
  while (!bytes.empty()) {
    ssize_t n = ::write(to_fd(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    // No progress without an error would loop forever, so it is reported as an I/O error.
    if (n == 0) return std::unexpected(system_error_text(EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> NewFile::flush_to_disk() {
  if (::fsync(to_fd(handle_)) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

// Length 0 means up to the end of the file. The call starts the writing without waiting for it,
// which leaves less for the later flush.
void NewFile::start_write_back() {
  // A failure here only leaves the work to the flush, which reports write errors.
  (void)::sync_file_range(to_fd(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
}

// One syncfs covers a whole file system: 1000 files on one device cost 1000 stats but a single
// sync. An empty list succeeds.
std::expected<void, std::string> flush_files_to_disk(std::span<const std::filesystem::path> files) {
  std::vector<dev_t> flushed;
  for (const auto& file : files) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
      return std::unexpected(fmt::format("{}: {}", file.string(), system_error_text(errno)));
    if (std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end()) continue;
    // syncfs reports the file system's write errors that nobody has been told of yet, those
    // of the write-back started before this descriptor was opened included.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("{}: {}", file.string(), system_error_text(errno)));
    const int synced = ::syncfs(fd);
    // Kept before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (synced != 0) return std::unexpected(fmt::format("{}: {}", file.string(), system_error_text(error)));
    flushed.push_back(st.st_dev);
  }
  return {};
}

std::expected<void, std::string> NewFile::set_modified_time(FileTime time) {
  const auto since = time.time_since_epoch();
  // Rounds down, because the nanoseconds must lie between 0 and 999999999: -0.25 s becomes -1 s
  // and 750000000 ns, where cutting towards zero would leave a negative part that futimens
  // refuses.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  // The first entry is the access time, left as it is.
  timespec times[2] = {{0, UTIME_OMIT},
                       {static_cast<time_t>(seconds.count()), static_cast<long>((since - seconds).count())}};
  if (::futimens(to_fd(handle_), times) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

std::expected<void, std::string> NewFile::close() {
  // The handle is cleared first, so the destructor does not close the number again, and a second
  // close() succeeds doing nothing. Linux frees the descriptor even when close reports EINTR, so
  // that is no failure and must not be retried.
  int fd = to_fd(std::exchange(handle_, -1));
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(system_error_text(errno));
  return {};
}

// Goes on after a failure and reports the first one at the end. A link given as the folder itself
// is refused.
std::expected<int, std::string> reset_folder_permissions(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  const mode_t mask = process_umask();
  std::string first_error;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != (0777 & ~mask) && ::fchmod(fd, 0777 & ~mask) != 0)
    first_error = fmt::format("{}: {}", folder.string(), system_error_text(errno));
  reset_tree(fd, folder, mask, first_error, 0);
  ::close(fd);
  if (!first_error.empty()) return std::unexpected(first_error);
  return 0;
}

}  // namespace velorum::platform
