#include "core/log.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/paths.h"
#include "platform/files.h"

namespace velorum::core {

void append_log_line(const DataDirs& dirs, std::string_view text) {
  const auto seconds = unix_seconds();
  const fs::path folder = logs_folder(dirs);
  (void)ensure_folder(folder);
  // One append per entry keeps concurrent writers' lines whole.
  (void)platform::append_to_file(folder / "launcher.log", fmt::format("[{}] {}\n", seconds, text));
}

}  // namespace velorum::core
