#include "platform/setup_start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/linux/setup_elevation.h"
#include "platform/linux/spawn.h"

namespace velorum::platform {
namespace {

ProcessStart setup_start(const std::filesystem::path& setup, const std::vector<std::string>& arguments) {
  return {.program = setup,
          .args = arguments,
          .working_dir = setup.parent_path().empty() ? std::nullopt : std::optional(setup.parent_path())};
}

// Where the system keeps pkexec: only places that root alone can change.
constexpr const char* kPkexecPlaces[] = {"/usr/bin/pkexec", "/bin/pkexec"};
constexpr const char* kShell = "/bin/sh";

// pkexec's exit code when the password prompt was dismissed; its others
// (127) say that it could not ask.
constexpr int kPkexecDismissed = 126;
// The shell's own exit code when it could not run the sealed copy, which
// pkexec never ends with.
constexpr int kShellCouldNotRun = 125;

// The program pkexec runs as root is the system's shell with this script.
// pkexec closes every descriptor above the standard streams before it runs
// it, so the sealed copy comes as standard input: the shell moves it to
// descriptor 3, gives the setup the null device as its input, and becomes the
// copy. When it cannot (a system that runs no program from memory) it ends
// with its own code, whichever shell the system has: dash leaves a failed exec
// through the EXIT trap, bash with execfail goes on past it to the end.
std::string shell_script() {
  return fmt::format(
      "(shopt -s execfail) 2>/dev/null && shopt -s execfail\n"
      "trap 'exit {}' EXIT\n"
      "exec 3<&0 </dev/null\n"
      "exec /proc/self/fd/3 \"$@\"\n",
      kShellCouldNotRun);
}

// The process's name (its program's file name, cut to 15 bytes), or none
// once it is gone.
std::optional<std::string> process_name(std::uint32_t pid) {
  auto name = read_file(fmt::format("/proc/{}/comm", pid), 64);
  if (!name) return std::nullopt;
  while (!name->empty() && name->back() == '\n') name->pop_back();
  return std::move(*name);
}

}  // namespace

namespace detail {

std::optional<std::filesystem::path> system_pkexec() {
  for (const char* place : kPkexecPlaces) {
    if (::access(place, X_OK) == 0) return std::filesystem::path(place);
  }
  return std::nullopt;
}

std::expected<void, std::uint32_t> start_setup_elevated_through(const std::filesystem::path& pkexec,
                                                                const HeldProgram& setup,
                                                                const std::vector<std::string>& arguments) {
  // A copy that the system made unrunnable (it refused a runnable one) is
  // never worth a password.
  struct stat copy {};
  if (::fstat(static_cast<int>(setup.native()), &copy) != 0) return std::unexpected(static_cast<std::uint32_t>(errno));
  if ((copy.st_mode & 0111) == 0) return std::unexpected(kElevatedSetupNotRun);
  // pkexec opens the program it is given only after the password, seconds
  // later. So the staged file's path is never what it is given: it runs the
  // system's shell, which runs the sealed copy, the one whose digest was
  // checked, which cannot change. The shell's first name is the package's,
  // for the prompt's command line.
  ProcessStart start{.program = pkexec, .args = {kShell, "-c", shell_script(), setup.path().filename().string()}};
  start.args.insert(start.args.end(), arguments.begin(), arguments.end());
  auto child = detail::spawn(start, false, static_cast<int>(setup.native()));
  if (!child) return std::unexpected(static_cast<std::uint32_t>(child.error()));
  // The process is pkexec while it asks for the password, then the shell,
  // then the setup program: the start has succeeded once it is neither, and
  // failed when it ends before.
  const std::string pkexec_name = pkexec.filename().string().substr(0, 15);
  const std::string shell_name = std::filesystem::path(kShell).filename().string();
  for (;;) {
    auto ended = child->try_wait();
    if (!ended) return std::unexpected(static_cast<std::uint32_t>(EIO));
    if (*ended) {
      if (**ended == 0) return {};
      if (**ended == kPkexecDismissed) return std::unexpected(kElevationDeclined);
      if (**ended == kShellCouldNotRun) return std::unexpected(kElevatedSetupNotRun);
      return std::unexpected(static_cast<std::uint32_t>(**ended));
    }
    if (auto name = process_name(child->id()); name && *name != pkexec_name && *name != shell_name) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace detail

std::expected<void, std::uint32_t> start_setup_elevated(const HeldProgram& setup,
                                                        const std::vector<std::string>& arguments) {
  const auto pkexec = detail::system_pkexec();
  if (!pkexec) return std::unexpected(static_cast<std::uint32_t>(ENOENT));
  return detail::start_setup_elevated_through(*pkexec, setup, arguments);
}

std::expected<void, std::string> start_setup_direct(const std::filesystem::path& setup,
                                                    const std::vector<std::string>& arguments) {
  auto child = spawn_outside_job(setup_start(setup, arguments));
  if (!child) return std::unexpected(child.error());
  return {};
}

std::expected<void, std::string> start_setup_via_explorer(const std::filesystem::path& setup) {
  return open_with_desktop(setup.string());
}

}  // namespace velorum::platform
