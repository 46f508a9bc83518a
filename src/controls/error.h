#pragma once
// The one error of the controls library: a message and the controls file line
// it belongs to (0 when it belongs to no line).
#include <cstdint>
#include <expected>
#include <string>

namespace velorum::controls {

struct ControlsError {
  std::string message;
  std::uint64_t line = 0;
  bool operator==(const ControlsError&) const = default;
};

template <class T>
using ControlsResult = std::expected<T, ControlsError>;

// "line {}: {}", or the message alone for line 0. Every user-facing text of a
// ControlsError is made here.
std::string format_controls_error(const ControlsError& error);

}  // namespace velorum::controls
