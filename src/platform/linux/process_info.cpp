#include "platform/process_info.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <system_error>

namespace velorum::platform {

std::string_view os_file_tag() { return "linux"; }

std::string program_file_name(std::string_view name) { return std::string(name); }

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::filesystem::path> current_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

bool open_to_same_user() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) > 0; }

// A process that is not dumpable can be neither traced nor read through
// /proc by programs without the right to trace any process; its /proc entries
// belong to root.
ClosedToSameUser::ClosedToSameUser() : was_open_(open_to_same_user()) { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

ClosedToSameUser::~ClosedToSameUser() {
  if (was_open_) ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

}  // namespace velorum::platform
