#include "platform/shell.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/linux/xdg.h"
#include "platform/lossy_utf8.h"
#include "platform/message_box_native.h"
#include "platform/os_error.h"

namespace velorum::platform {
namespace detail {

std::optional<std::filesystem::path> home_folder() {
  if (auto home = env_folder("HOME"); home && home->is_absolute()) return home;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) return std::nullopt;
  return std::filesystem::path(pw.pw_dir);
}

std::optional<std::filesystem::path> xdg_folder(std::string_view variable, std::string_view home_fallback) {
  if (auto dir = env_folder(variable); dir && dir->is_absolute()) return dir;
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / home_fallback;
}

// No native box exists without a toolkit; the launcher installs its dialog.
MessageBoxAnswer native_yes_no_cancel(std::string_view, std::string_view) { return MessageBoxAnswer::Cancel; }

}  // namespace detail

namespace {

// One entry of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents" or an
// absolute path in quotes, backslash escapes allowed.
std::optional<std::filesystem::path> user_dir(std::string_view key) {
  auto config = detail::xdg_folder("XDG_CONFIG_HOME", ".config");
  auto home = detail::home_folder();
  if (!config || !home) return std::nullopt;
  // A few lines; a larger file, or no regular file, is none.
  auto text = read_bounded_file(*config / "user-dirs.dirs", std::size_t{64} * 1024);
  if (!text) return std::nullopt;
  std::optional<std::filesystem::path> result;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!line.starts_with(key) || line.substr(key.size()).find("=\"") != 0) continue;
    std::string_view quoted = line.substr(key.size() + 2);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < quoted.size() && !closed; ++i) {
      if (quoted[i] == '\\' && i + 1 < quoted.size())
        value += quoted[++i];
      else if (quoted[i] == '"')
        closed = true;
      else
        value += quoted[i];
    }
    if (!closed) continue;
    if (value.starts_with("$HOME")) {
      std::string_view tail = std::string_view(value).substr(5);
      if (!tail.empty() && tail.front() != '/') continue;
      tail.remove_prefix(std::min(tail.find_first_not_of('/'), tail.size()));
      result = tail.empty() ? *home : *home / tail;
    } else if (value.starts_with('/')) {
      result = std::filesystem::path(value);
    }
  }
  return result;
}

std::string display(const std::filesystem::path& path) { return lossy_utf8(path.string()); }

std::string recycle_error(const std::filesystem::path& path, int code) {
  return fmt::format("could not move {} to the {}: {}", display(path), wastebasket_name(), system_error_text(code));
}

// The Path key of a .trashinfo file: the path with every byte outside the
// unreserved set and "/" percent-encoded.
std::string escape_trash_path(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("/-_.~").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

bool make_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

struct TrashPlace {
  std::filesystem::path trash;
  std::filesystem::path base;  // Path= is relative to this; empty for absolute paths
};

std::optional<dev_t> device_of(std::filesystem::path path) {
  struct stat st {};
  while (::stat(path.c_str(), &st) != 0) {
    if (path == path.parent_path()) return std::nullopt;
    path = path.parent_path();
  }
  return st.st_dev;
}

// The home trash when the item is on the home trash's disk (a rename cannot
// cross disks), else the trash at the top of the item's own disk.
std::optional<TrashPlace> trash_for(const std::filesystem::path& item, dev_t item_dev) {
  if (auto data = detail::xdg_folder("XDG_DATA_HOME", ".local/share")) {
    if (device_of(*data) == item_dev) {
      std::error_code ec;
      std::filesystem::create_directories(*data, ec);
      auto trash = *data / "Trash";
      if (make_private_dir(trash)) return TrashPlace{trash, {}};
      return std::nullopt;
    }
  }
  auto top = item.parent_path();
  for (auto up = top.parent_path(); up != top && device_of(up) == item_dev; up = top.parent_path()) top = up;
  const std::string uid = std::to_string(::getuid());
  struct stat st {};
  auto shared = top / ".Trash";
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
      make_private_dir(shared / uid))
    return TrashPlace{shared / uid, top};
  if (make_private_dir(top / (".Trash-" + uid))) return TrashPlace{top / (".Trash-" + uid), top};
  return std::nullopt;
}

std::string deletion_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& path) {
  std::error_code ec;
  auto current = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return std::nullopt;
  struct stat st {};
  while (::stat(current.c_str(), &st) != 0) {
    auto parent = current.has_filename() ? current.parent_path() : current.parent_path().parent_path();
    if (parent == current || parent.empty()) return std::nullopt;
    current = parent;
  }
  struct statvfs fs {};
  if (::statvfs(current.c_str(), &fs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::optional<std::filesystem::path> documents_folder() {
  if (auto dir = user_dir("XDG_DOCUMENTS_DIR")) return dir;
  auto home = detail::home_folder();
  if (!home) return std::nullopt;
  return *home / "Documents";
}

std::optional<std::filesystem::path> start_menu_programs_folder() {
  auto data = detail::xdg_folder("XDG_DATA_HOME", ".local/share");
  if (!data) return std::nullopt;
  return *data / "applications";
}

std::optional<std::filesystem::path> home_folder() { return detail::home_folder(); }

std::string shortcut_file_name(std::string_view title) { return fmt::format("{}.desktop", title); }

std::string_view wastebasket_name() { return "Trash"; }

std::expected<void, std::string> move_to_recycle_bin(const std::filesystem::path& path) {
  std::error_code ec;
  auto item = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return std::unexpected(recycle_error(path, ec.value()));
  if (!item.has_filename()) item = item.parent_path();
  if (!item.has_relative_path()) return std::unexpected(recycle_error(path, EINVAL));
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return std::unexpected(recycle_error(path, errno));
  auto place = trash_for(item, st.st_dev);
  if (!place) return std::unexpected(recycle_error(path, EXDEV));
  auto files = place->trash / "files";
  auto info = place->trash / "info";
  if (!make_private_dir(files) || !make_private_dir(info))
    return std::unexpected(recycle_error(path, errno ? errno : EACCES));

  const std::string original = place->base.empty() ? item.string() : item.lexically_relative(place->base).string();
  const std::string body =
      fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", escape_trash_path(original), deletion_date());
  const std::string name = item.filename().string();
  // The .trashinfo file is made exclusively: its name is what reserves the
  // name in files/, so two deletes of equal names never overwrite each other.
  for (int n = 1; n < 10000; ++n) {
    std::string candidate = n == 1 ? name : fmt::format("{}.{}", name, n);
    auto info_file = info / (candidate + ".trashinfo");
    int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(recycle_error(path, errno));
    }
    bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    int write_error = errno;
    ::close(fd);
    if (!written) {
      ::unlink(info_file.c_str());
      return std::unexpected(recycle_error(path, write_error ? write_error : EIO));
    }
    auto target = files / candidate;
    if (::renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    int code = errno;
    ::unlink(info_file.c_str());
    if (code != EEXIST) return std::unexpected(recycle_error(path, code));
  }
  return std::unexpected(recycle_error(path, EEXIST));
}

}  // namespace velorum::platform
