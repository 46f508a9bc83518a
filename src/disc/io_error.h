#pragma once
// The system's text for the error the C++ streams left behind in errno.
#include <cerrno>
#include <string>
#include <system_error>

namespace velorum::disc {

inline std::string last_stream_error() {
  int code = errno;
  if (code == 0) return "input/output error";
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace velorum::disc
