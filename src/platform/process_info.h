#pragma once
// Facts about the running launcher process.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velorum::platform {

// The OS's name in the file names of downloads built for it: "windows", "linux".
std::string_view os_file_tag();

// A program's file name on this OS: the name with ".exe" on Windows, alone elsewhere.
std::string program_file_name(std::string_view name);

std::uint32_t current_process_id();

// The full path of the running program, when the OS can tell it.
std::optional<std::filesystem::path> current_program_path();

// Whether other programs of this user may look inside the launcher: trace it,
// or reach its memory and open descriptors through the system (Linux: the
// process is dumpable, as every process starts). Always on Windows, where the
// launcher holds its downloads by handle instead (platform/staging.h).
bool open_to_same_user();

// From its making to its end no other program of this user may look inside
// the launcher; then the launcher is as open as before. Held from the moment a
// downloaded program is staged until it has started, so that nobody reaches
// it, or the launcher's handle on it, through the launcher. Changes nothing on
// Windows.
class ClosedToSameUser {
 public:
  ClosedToSameUser();
  ~ClosedToSameUser();
  ClosedToSameUser(const ClosedToSameUser&) = delete;
  ClosedToSameUser& operator=(const ClosedToSameUser&) = delete;

 private:
  bool was_open_;
};

}  // namespace velorum::platform
