#include "platform/vulkan_loader.h"

#include <windows.h>

#include "platform/probes.h"

namespace velorum::platform {

const std::array<std::string_view, 2> kRequiredVulkanExtensions = {"VK_KHR_surface", "VK_KHR_win32_surface"};

namespace detail {

// Only the loader in the system folder: a vulkan-1.dll beside the launcher or
// on the search path is never loaded.
void* open_vulkan_loader() { return ::LoadLibraryExW(L"vulkan-1.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

void* vulkan_loader_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_vulkan_loader(void* library) { ::FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace detail
}  // namespace velorum::platform
