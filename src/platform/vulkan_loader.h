#pragma once
// The one OS-specific step of the Vulkan probe: loading the system's loader.
namespace velorum::platform::detail {

// The system's Vulkan loader library, or null when it is not installed.
void* open_vulkan_loader();
void* vulkan_loader_symbol(void* library, const char* name);
void close_vulkan_loader(void* library);

}  // namespace velorum::platform::detail
