// Preloaded into a child program by the crash runner: kills the process
// (SIGKILL, no clean-up of any kind) right before its Nth call that renames or
// removes something in the watched folder, so that a test sees exactly what a
// power cut or a killed process leaves at that step.
//
// Environment of the child:
//   VELORUM_CRASH_AT           N, counted from 1; unset or 0 only counts
//   VELORUM_CRASH_ROOT         only calls on paths in this folder count (all when unset)
//   VELORUM_CRASH_LOG          each counted call is appended to this file as a
//                              line "N call path" or "N call path -> path"
//   VELORUM_CRASH_NO_EXCHANGE  "1": renameat2 with RENAME_EXCHANGE fails with
//                              EINVAL, as on file systems that have no exchange
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::atomic<long> counted{0};

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The path as the system resolves it: relative ones against the folder open
// as `dirfd`, or the working folder.
std::string absolute(int dirfd, const char* path) {
  if (path == nullptr) return {};
  if (path[0] == '/') return path;
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (::getcwd(base, sizeof base) == nullptr) return path;
  } else {
    std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    ssize_t n = ::readlink(link.c_str(), base, sizeof base - 1);
    if (n < 0) return path;
    base[n] = '\0';
  }
  return std::string(base) + "/" + path;
}

bool watched(const std::string& path) {
  const char* root = std::getenv("VELORUM_CRASH_ROOT");
  if (root == nullptr || *root == '\0') return true;
  std::string_view r(root);
  while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
  return path == r || (path.size() > r.size() && path.starts_with(r) && path[r.size()] == '/');
}

// Counts the call when it touches the watched folder, and ends the process
// when it is the one to die before.
void before(const char* call, const std::string& path, const std::string& other = {}) {
  if (!watched(path) && (other.empty() || !watched(other))) return;
  long n = ++counted;
  std::string line = std::to_string(n) + " " + call + " " + path;
  if (!other.empty()) line += " -> " + other;
  line += "\n";
  if (const char* log = std::getenv("VELORUM_CRASH_LOG"); log != nullptr && *log != '\0') {
    int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }
  const char* at = std::getenv("VELORUM_CRASH_AT");
  if (at != nullptr && std::strtol(at, nullptr, 10) == n) ::kill(::getpid(), SIGKILL);
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  before("rename", absolute(AT_FDCWD, from), absolute(AT_FDCWD, to));
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  before("renameat", absolute(from_dir, from), absolute(to_dir, to));
  return next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  if ((flags & RENAME_EXCHANGE) != 0) {
    if (const char* no = std::getenv("VELORUM_CRASH_NO_EXCHANGE"); no != nullptr && std::string_view(no) == "1") {
      errno = EINVAL;
      return -1;
    }
  }
  before((flags & RENAME_EXCHANGE) != 0 ? "exchange" : "renameat2", absolute(from_dir, from), absolute(to_dir, to));
  return next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(from_dir, from, to_dir, to,
                                                                                      flags);
}

int unlink(const char* path) {
  before("unlink", absolute(AT_FDCWD, path));
  return next<int (*)(const char*)>("unlink")(path);
}

int unlinkat(int dir, const char* path, int flags) {
  before("unlinkat", absolute(dir, path));
  return next<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags);
}

int rmdir(const char* path) {
  before("rmdir", absolute(AT_FDCWD, path));
  return next<int (*)(const char*)>("rmdir")(path);
}

// The C library's own remove() reaches unlink and rmdir inside the library,
// out of a shim's reach, so it is counted itself.
int remove(const char* path) {
  before("remove", absolute(AT_FDCWD, path));
  return next<int (*)(const char*)>("remove")(path);
}

}  // extern "C"
