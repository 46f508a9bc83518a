/*
 * Tells the rest of the program about its own process on Windows: the system's tag, how
 * executables are named, the process id and the path it runs from.
 */
#include "platform/process_info.h"

#include <windows.h>

#include <vector>

namespace velorum::platform {

std::string_view os_file_tag() { return "windows"; }

std::string program_file_name(std::string_view name) { return std::string(name) + ".exe"; }

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

std::optional<std::filesystem::path> current_program_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    // A result equal to the buffer size means the path was cut, so only a smaller one is accepted;
    // otherwise the buffer grows from 260 units to 520, then 1040.
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

bool open_to_same_user() { return true; }

ClosedToSameUser::ClosedToSameUser() : was_open_(true) {}

ClosedToSameUser::~ClosedToSameUser() = default;

}  // namespace velorum::platform
