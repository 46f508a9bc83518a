#pragma once
// Facts about the running launcher process.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace velorum::platform {

std::uint32_t current_process_id();

// The full path of the running program, when the OS can tell it.
std::optional<std::filesystem::path> current_program_path();

}  // namespace velorum::platform
