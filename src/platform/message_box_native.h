#pragma once
// The system's own Yes/No/Cancel box, used when no handler was installed.
#include <string_view>

#include "platform/shell.h"

namespace velorum::platform::detail {

MessageBoxAnswer native_yes_no_cancel(std::string_view caption, std::string_view text);

}  // namespace velorum::platform::detail
