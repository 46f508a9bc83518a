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

}  // namespace velorum::platform
