#pragma once
// Failures of the native layer under Win32 (the crypto API answers with them).
#include <windows.h>

#include "platform/os_error.h"

namespace velorum::platform::win {

// A failing NTSTATUS as the Win32 error it stands for.
OsError nt_status_error(LONG status);

}  // namespace velorum::platform::win
