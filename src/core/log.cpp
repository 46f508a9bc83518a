#include "core/log.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/paths.h"
#include "platform/files.h"

namespace velorum::core {

std::string log_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02X}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      // U+0080 to U+009F, the C1 controls (U+0085 is a line break to some readers).
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void append_log_line(const DataDirs& dirs, std::string_view text) {
  // Before the data folder is known there is no log: a path below an empty
  // root would put one in whatever folder the program was started from.
  if (dirs.root.empty()) return;
  const auto seconds = unix_seconds();
  const fs::path folder = logs_folder(dirs);
  (void)ensure_folder(folder);
  const fs::path log = folder / kLogFileName;
  // Kept bounded: a log that only grows would in time fill the disk. The full
  // one is kept as the previous log.
  std::error_code ec;
  if (auto size = fs::file_size(log, ec); !ec && size >= kLogRotateBytes) {
    (void)platform::rotate_file(log, kLogRotateBytes, folder / kPreviousLogFileName);
  }
  // One append per entry keeps concurrent writers' lines whole.
  (void)platform::append_to_file(log, fmt::format("[{}] {}\n", seconds, log_safe_text(text)));
}

}  // namespace velorum::core
