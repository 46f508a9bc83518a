#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ranges>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/file_replace.h"
#include "platform/linux/fd.h"
#include "platform/linux/temporaries.h"

namespace velorum::platform {
namespace {

using detail::Fd;
using detail::path_error;
using detail::write_all;

std::filesystem::path folder_of(const std::filesystem::path& file) {
  auto folder = file.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Takes the writer's lock on a temporary it just made and answers whether the
// name still holds that file (see remove_if_stale for why it may not).
bool lock_as_writer(int fd, const std::filesystem::path& tmp) {
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  // Where no lock can be had (ENOLCK), the sweep gets none either and so
  // leaves every temporary alone.
  if (locked != 0) return true;
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::stat(tmp.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// A writer locks its temporary (flock, LOCK_EX) from right after making it
// until it has renamed or removed it, and the lock ends with the writer's
// process. So a temporary whose lock can be had belongs to a writer that is
// gone, or to one caught between its open and its flock. The latter, once it
// has its lock, finds its name gone (lock_as_writer) and starts over under a
// fresh one: taking its file costs it a retry, never its replace, and needs
// no guess from file times. The name is checked against the locked file so
// that a temporary renamed away meanwhile (its writer done) or a new file
// made under the same name is never removed; nobody else can change the
// name while the lock is held here, as writers only rename or remove their
// temporary while holding its lock themselves.
void remove_if_stale(const std::filesystem::path& tmp) {
  Fd f(::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (f.fd < 0 || ::flock(f.fd, LOCK_EX | LOCK_NB) != 0) return;
  struct stat held {
  }, named{};
  if (::fstat(f.fd, &held) != 0 || !S_ISREG(held.st_mode) || ::lstat(tmp.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino)
    return;
  ::unlink(tmp.c_str());
}

}  // namespace

namespace detail {

std::expected<std::filesystem::path, std::string> create_locked_temporary(const std::filesystem::path& file,
                                                                          mode_t mode, int& fd) {
  for (int attempt = 0;; ++attempt) {
    auto tmp = fresh_temporary_name(file);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      // Errors name the file the player knows, not its passing temporary.
      if (errno != EEXIST || attempt == 100) return std::unexpected(path_error(file, errno));
      continue;
    }
    if (lock_as_writer(fd, tmp)) return tmp;
    ::close(fd);
    fd = -1;
    if (attempt == 100) return std::unexpected(fmt::format("{}: taken away while being made", file.string()));
  }
}

void remove_stale_temporaries(const std::filesystem::path& file) {
  for (const auto& tmp : replace_temporaries(file)) remove_if_stale(tmp);
}

std::expected<FileReplace, std::string> FileReplace::begin(const std::filesystem::path& file, Access access) {
  int fd = -1;
  auto tmp = create_locked_temporary(file, access == Access::Private ? 0600 : 0644, fd);
  if (!tmp) return std::unexpected(tmp.error());
  return FileReplace(file, std::move(*tmp), fd);
}

FileReplace::~FileReplace() {
  if (handle_ < 0) return;
  // Removed while still locked: the sweep counts on a writer never touching
  // its temporary's name without its lock.
  ::unlink(temporary_.c_str());
  ::close(static_cast<int>(handle_));
}

std::expected<void, std::string> FileReplace::write(std::string_view bytes) {
  if (auto written = write_all(static_cast<int>(handle_), bytes); !written)
    return std::unexpected(path_error(file_, written.error()));
  return {};
}

std::expected<void, std::string> FileReplace::commit() {
  const int fd = static_cast<int>(handle_);
  if (::fsync(fd) != 0) return std::unexpected(path_error(file_, errno));
  // Renamed while the lock is still held: the temporary is never unlocked
  // under its own name.
  if (::rename(temporary_.c_str(), file_.c_str()) != 0) return std::unexpected(path_error(file_, errno));
  ::close(fd);
  handle_ = -1;
  (void)flush_folder(folder_of(file_));
  remove_stale_temporaries(file_);
  return {};
}

}  // namespace detail

std::expected<void, std::string> append_to_file(const std::filesystem::path& file, std::string_view bytes) {
  Fd f(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (f.fd < 0) return std::unexpected(path_error(file, errno));
  // O_APPEND makes the seek and the write one step, so concurrent appenders
  // never interleave within one call's bytes.
  ssize_t n;
  do {
    n = ::write(f.fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(path_error(file, errno));
  if (static_cast<std::size_t>(n) != bytes.size())
    return std::unexpected(fmt::format("{}: short write", file.string()));
  return {};
}

std::expected<void, std::string> rotate_file(const std::filesystem::path& file, std::uint64_t limit,
                                             const std::filesystem::path& previous) {
  Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return errno == ENOENT ? std::expected<void, std::string>{} : std::unexpected(path_error(file, errno));
  struct stat opened {};
  if (::fstat(f.fd, &opened) != 0) return std::unexpected(path_error(file, errno));
  if (static_cast<std::uint64_t>(opened.st_size) < limit) return {};
  // Every rotator locks the full file itself; the first renames it, and the
  // others then find another file (or none) under the name and leave it.
  int locked;
  do {
    locked = ::flock(f.fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return std::unexpected(path_error(file, errno));
  struct stat named {};
  if (::stat(file.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return {};
  if (::rename(file.c_str(), previous.c_str()) != 0) return std::unexpected(path_error(file, errno));
  return {};
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder, Access access) {
  // The folders to make, deepest first.
  std::vector<std::filesystem::path> missing;
  struct stat st {};
  for (auto p = folder; !p.empty(); p = p.parent_path()) {
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(path_error(p, ENOTDIR));
      break;
    }
    if (errno != ENOENT) return std::unexpected(path_error(p, errno));
    missing.push_back(p);
    if (p == p.parent_path() || !p.has_relative_path()) break;
  }
  const mode_t mode = access == Access::Private ? 0700 : 0777;
  for (const auto& p : std::ranges::reverse_view(missing)) {
    if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(path_error(p, errno));
  }
  if (access == Access::Private && missing.empty() && (st.st_mode & 077) != 0) {
    if (::chmod(folder.c_str(), st.st_mode & 0700) != 0) return std::unexpected(path_error(folder, errno));
  }
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(path_error(folder, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(path_error(folder, ENOTDIR));
  return {};
}

std::expected<Exchanged, std::string> exchange_atomically(const std::filesystem::path& a,
                                                          const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return Exchanged::Done;
  // File systems without the exchange (some network and FUSE ones) refuse the flag.
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return Exchanged::Unsupported;
  return std::unexpected(path_error(b, errno));
}

std::expected<void, std::string> flush_file_to_disk(const std::filesystem::path& file) {
  // fsync flushes the file's data whichever descriptor wrote it.
  Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0 || ::fsync(f.fd) != 0) return std::unexpected(path_error(file, errno));
  return {};
}

std::expected<void, std::string> flush_folder(const std::filesystem::path& folder) {
  Fd f(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (f.fd < 0 || ::fsync(f.fd) != 0) return std::unexpected(path_error(folder, errno));
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& file, std::size_t limit) {
  Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return std::unexpected(path_error(file, errno));
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    ssize_t n = ::read(f.fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(path_error(file, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::error_code write_file_flushed(const std::filesystem::path& file, std::string_view bytes) {
  Fd f(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (f.fd < 0 || !write_all(f.fd, bytes) || ::fsync(f.fd) != 0) return {errno, std::generic_category()};
  if (::close(f.fd) != 0) {
    f.fd = -1;
    return {errno, std::generic_category()};
  }
  f.fd = -1;
  return {};
}

namespace {

// The file opened for reading, of the kinds asked for: a regular file only is
// opened without waiting (the open of a pipe without a writer would wait for
// one). Its size in `size` (0 for other kinds).
int open_for_prefix(const std::filesystem::path& file, FileKinds kinds, std::uint64_t& size, std::error_code& error) {
  const bool regular_only = kinds == FileKinds::RegularOnly;
  Fd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0)));
  struct stat st {};
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
    error = std::error_code(errno, std::generic_category());
    return -1;
  }
  if (regular_only && !S_ISREG(st.st_mode)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return -1;
  }
  size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  return std::exchange(f.fd, -1);
}

}  // namespace

std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& file, std::uint64_t limit,
                                                             FileKinds kinds) {
  std::uint64_t size = 0;
  std::error_code error;
  Fd f(open_for_prefix(file, kinds, size, error));
  if (f.fd < 0) return std::unexpected(error);
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min(size, limit)));
  char buf[65536];
  while (out.size() < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - out.size()));
    ssize_t n = ::read(f.fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

// Reads from the descriptor's position to its end or `limit` bytes.
std::expected<std::string, int> read_up_to(int fd, std::uint64_t limit) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - out.size()));
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& file, std::size_t limit) {
  // O_NONBLOCK: the open of a pipe without a writer would wait for one.
  Fd f(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (f.fd < 0) return std::unexpected(path_error(file, errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(path_error(file, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{}: not a regular file", file.string()));
  auto text = read_up_to(f.fd, limit);
  if (!text) return std::unexpected(path_error(file, text.error()));
  return std::move(*text);
}

std::expected<FileTail, std::string> read_file_tail(const std::filesystem::path& file, std::uint64_t limit) {
  Fd f(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (f.fd < 0) return std::unexpected(path_error(file, errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(path_error(file, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{}: not a regular file", file.string()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const bool whole = size <= limit;
  if (!whole && ::lseek(f.fd, static_cast<off_t>(size - limit), SEEK_SET) < 0)
    return std::unexpected(path_error(file, errno));
  auto text = read_up_to(f.fd, limit);
  if (!text) return std::unexpected(path_error(file, text.error()));
  return FileTail{std::move(*text), whole};
}

std::error_code read_file_prefix_into(const std::filesystem::path& file, std::uint64_t limit,
                                      std::vector<std::uint8_t>& out, FileKinds kinds) {
  out.clear();
  std::uint64_t size = 0;
  std::error_code error;
  Fd f(open_for_prefix(file, kinds, size, error));
  if (f.fd < 0) return error;
  // Sized from the file's length, grown only when the file grows meanwhile
  // (or says it is empty, as files made by the system on reading do).
  const std::uint64_t room = size > 0 ? size + 1 : 65536;
  std::size_t done = 0;
  while (done < limit) {
    if (done == out.size()) out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, done + room)));
    ssize_t n = ::read(f.fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      out.clear();
      return {error, std::generic_category()};
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return {};
}

}  // namespace velorum::platform
