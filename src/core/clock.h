#pragma once
// UTC time stamps in the forms the launcher writes.
#include <chrono>
#include <cstdint>
#include <string>

namespace velorum::core {

// Whole seconds since 1970-01-01T00:00:00Z; 0 for a clock set earlier.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// YYYYMMDD-HHMMSS, for backup copies, replaced folders and migration markers.
std::string utc_stamp(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// YYYY-MM-DDTHH:MM:SSZ.
std::string utc_iso(std::int64_t unix_seconds);

}  // namespace velorum::core
