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

std::expected<void, std::uint32_t> start_setup_elevated(const std::filesystem::path& setup,
                                                        const std::vector<std::string>& arguments) {
  ProcessStart start = setup_start(setup, arguments);
  start.args.insert(start.args.begin(), std::filesystem::absolute(setup).string());
  start.program = "pkexec";
  auto child = detail::spawn(start, false);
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
