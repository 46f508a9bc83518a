// Preloaded into a child program: kills it (SIGKILL) right before its Nth call
// that renames or removes something below the watched folder, so a test sees
// what a crash at exactly that step leaves on disk.
//   VELORUM_CRASH_AT    N, from 1; unset or 0 only counts
//   VELORUM_CRASH_ROOT  only paths below this folder count
//   VELORUM_CRASH_LOG   each counted call is appended as "N call path [-> path]"
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::atomic<long> calls{0};

std::string resolved(int dirfd, const char* path) {
  if (!path) return {};
  if (path[0] == '/') return path;
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (!::getcwd(base, sizeof base)) return path;
    return std::string(base) + "/" + path;
  }
  const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
  const ssize_t n = ::readlink(link.c_str(), base, sizeof base - 1);
  if (n < 0) return path;
  base[n] = '\0';
  return std::string(base) + "/" + path;
}

bool below_root(const std::string& path) {
  const char* root = std::getenv("VELORUM_CRASH_ROOT");
  if (!root || !*root) return true;
  std::string r(root);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return path == r || (path.size() > r.size() && path.compare(0, r.size(), r) == 0 && path[r.size()] == '/');
}

void before(const char* call, const std::string& path, const std::string& other = {}) {
  if (!below_root(path) && (other.empty() || !below_root(other))) return;
  const long n = ++calls;
  if (const char* log = std::getenv("VELORUM_CRASH_LOG"); log && *log) {
    std::string line = std::to_string(n) + " " + call + " " + path + (other.empty() ? "" : " -> " + other) + "\n";
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
    }
  }
  const char* at = std::getenv("VELORUM_CRASH_AT");
  if (at && std::strtol(at, nullptr, 10) == n) ::kill(::getpid(), SIGKILL);
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  before("rename", resolved(AT_FDCWD, from), resolved(AT_FDCWD, to));
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  before("rename", resolved(fromfd, from), resolved(tofd, to));
  return real<int (*)(int, const char*, int, const char*)>("renameat")(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  before("rename", resolved(fromfd, from), resolved(tofd, to));
  return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromfd, from, tofd, to, flags);
}

int unlink(const char* path) {
  before("unlink", resolved(AT_FDCWD, path));
  return real<int (*)(const char*)>("unlink")(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  before(flags & AT_REMOVEDIR ? "rmdir" : "unlink", resolved(dirfd, path));
  return real<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags);
}

int rmdir(const char* path) {
  before("rmdir", resolved(AT_FDCWD, path));
  return real<int (*)(const char*)>("rmdir")(path);
}

// The C library's remove() reaches unlink and rmdir inside itself, past any shim.
int remove(const char* path) {
  before("remove", resolved(AT_FDCWD, path));
  return real<int (*)(const char*)>("remove")(path);
}

}  // extern "C"
