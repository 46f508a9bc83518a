/*
 * Loads a DLL by name and looks up the functions it exports.
 */
#include "platform/shared_library.h"

#include <windows.h>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/windows/wide.h"

namespace velorum::platform {

std::expected<SharedLibrary, std::string> SharedLibrary::open(const std::string& name) {
  // These flags replace the default search order: a bare name is not looked up in the current
  // folder or on PATH.
  HMODULE module = ::LoadLibraryExW(win::widen(name).c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return std::unexpected(fmt::format("{}: {}", name, OsError::last().text()));
  return SharedLibrary(module);
}

void* SharedLibrary::symbol(const char* name) const {
  // The result is null when the module has no such export.
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace velorum::platform
