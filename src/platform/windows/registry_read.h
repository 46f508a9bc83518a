#pragma once
// One registry string value read the way the launcher reads them all.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace velorum::platform::win {

// RegGetValueW of a REG_SZ value into a buffer of the given size in bytes; a
// longer value, another type or a missing key or value gives none. Trailing
// NUL characters are dropped.
std::optional<std::string> read_registry_sz(HKEY root, std::wstring_view key, std::wstring_view name,
                                            std::size_t buffer_bytes, DWORD extra_flags = 0);

}  // namespace velorum::platform::win
