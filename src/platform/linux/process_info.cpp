#include "platform/process_info.h"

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

}  // namespace velorum::platform
