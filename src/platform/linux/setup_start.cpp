#include "platform/setup_start.h"

#include <fmt/format.h>

#include <thread>

#include "platform/files.h"
#include "platform/linux/spawn.h"

namespace velorum::platform {
namespace {

ProcessStart setup_start(const std::filesystem::path& setup, const std::vector<std::string>& arguments) {
  return {.program = setup,
          .args = arguments,
          .working_dir = setup.parent_path().empty() ? std::nullopt : std::optional(setup.parent_path())};
}

// pkexec's own exit codes when the program never ran.
constexpr int kPkexecDismissed = 126;

}  // namespace

std::expected<void, std::uint32_t> start_setup_elevated(const HeldProgram& setup,
                                                        const std::vector<std::string>& arguments) {
  // pkexec opens the program it is given only after the password, seconds
  // later, and closes every descriptor above the standard streams before it
  // runs it. So the staged file's path is never what it is given: the
  // program it runs is the system's shell, which runs the sealed copy handed
  // to it as its standard input. That copy cannot change, and it is the one
  // whose digest was checked. The shell's first name is the package's, for
  // the prompt's command line.
  ProcessStart start{.program = "pkexec",
                     .args = {"/bin/sh", "-c", "exec /proc/self/fd/0 \"$@\"", setup.path().filename().string()}};
  start.args.insert(start.args.end(), arguments.begin(), arguments.end());
  auto child = detail::spawn(start, false, static_cast<int>(setup.native()));
  if (!child) return std::unexpected(static_cast<std::uint32_t>(child.error()));
  // pkexec asks for the password, then replaces itself with the setup
  // program: the start has succeeded once the process is no longer pkexec,
  // and failed when pkexec ends on its own.
  const std::string comm = fmt::format("/proc/{}/comm", child->id());
  for (;;) {
    auto ended = child->try_wait();
    if (!ended) return std::unexpected(static_cast<std::uint32_t>(EIO));
    if (*ended) {
      if (**ended == 0) return {};
      if (**ended == kPkexecDismissed) return std::unexpected(kElevationDeclined);
      return std::unexpected(static_cast<std::uint32_t>(**ended));
    }
    auto name = read_file(comm);
    if (name && !name->starts_with("pkexec")) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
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
