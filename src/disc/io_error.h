#pragma once
// The system's text for the error the C++ streams left behind in errno.
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/os_error.h"

namespace velorum::disc {

inline std::string last_stream_error() {
  int code = errno;
  if (code == 0) return "input/output error";
  return platform::OsError::from(std::error_code(code, std::generic_category())).text();
}

}  // namespace velorum::disc
