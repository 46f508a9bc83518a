#pragma once
// Text that the OS hands over as bytes (device names, program names, paths)
// made into valid UTF-8 for messages and JSON.
#include <string>
#include <string_view>

namespace velorum::platform {

// The bytes with every sequence that is not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace velorum::platform
