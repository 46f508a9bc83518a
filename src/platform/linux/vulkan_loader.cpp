#include "platform/vulkan_loader.h"

#include "platform/probes.h"

#include <dlfcn.h>

namespace velorum::platform::detail {

void* open_vulkan_loader() { return ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL); }
void* vulkan_loader_symbol(void* library, const char* name) { return ::dlsym(library, name); }
void close_vulkan_loader(void* library) { ::dlclose(library); }

}  // namespace velorum::platform::detail

namespace velorum::platform {

// The game draws into an X11 window.
const std::array<std::string_view, 2> kRequiredVulkanExtensions = {"VK_KHR_surface", "VK_KHR_xlib_surface"};

}  // namespace velorum::platform
