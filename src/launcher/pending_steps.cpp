/*
 * Words the two notices for work that this build lacks, one appended to the launcher log and one
 * returned as text.
 */
#include "launcher/pending_steps.h"

#include <fmt/format.h>

#include "core/log.h"

namespace velorum::launcher {

void log_not_built(const core::DataDirs& data_dirs, std::string_view step) {
  core::append_log_line(data_dirs, fmt::format("{}: not part of this build yet", step));
}

std::string command_not_built_text(std::string_view command) {
  return fmt::format("{} is not part of this build yet", command);
}

}  // namespace velorum::launcher
