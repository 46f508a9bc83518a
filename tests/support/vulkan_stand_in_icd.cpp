// A stand-in Vulkan driver for tests on machines without a graphics card: the
// real Vulkan loader loads it through VK_ICD_FILENAMES (its manifest is
// vulkan_stand_in_icd.json in the build folder) and it reports one discrete
// GPU with Vulkan 1.3 and the window-system extensions the game needs. It
// creates instances and lists its device; nothing can be drawn with it.
#include <vulkan/vk_icd.h>
#include <vulkan/vulkan.h>

#include <cstring>

namespace {

// The Vulkan loader keeps its dispatch pointer in the first bytes of every instance and physical
// device it gets from a driver. An object handed out as such a handle must therefore begin with
// VK_LOADER_DATA, so loader_data has to stay the first member if others are added.
struct Dispatchable {
  VK_LOADER_DATA loader_data;
};

// Both handles point at static objects, so they stay valid for the life of the loaded driver and
// nothing is allocated or freed. Every create call gives out the same instance.
Dispatchable the_instance;
Dispatchable the_device;

// Each number is the extension's specification version. The count reported to the loader comes
// from the size of this array, so a new entry needs no other change.
const VkExtensionProperties kExtensions[] = {
    {VK_KHR_SURFACE_EXTENSION_NAME, 25},
    {"VK_KHR_xlib_surface", 6},
};

VKAPI_ATTR VkResult VKAPI_CALL create_instance(const VkInstanceCreateInfo*, const VkAllocationCallbacks*,
                                               VkInstance* instance) {
  // The mark has to be in place before the handle is returned: the loader checks it and then
  // writes its own dispatch pointer over it.
  set_loader_magic_value(&the_instance);
  *instance = reinterpret_cast<VkInstance>(&the_instance);
  return VK_SUCCESS;
}

// Nothing to release, because the instance is a static object.
VKAPI_ATTR void VKAPI_CALL destroy_instance(VkInstance, const VkAllocationCallbacks*) {}

VKAPI_ATTR VkResult VKAPI_CALL enumerate_instance_extensions(const char* layer, uint32_t* count,
                                                             VkExtensionProperties* properties) {
  // This driver brings no layers, so a question about a named layer is answered as a layer that is
  // not there.
  if (layer) return VK_ERROR_LAYER_NOT_PRESENT;
  const uint32_t total = sizeof(kExtensions) / sizeof(kExtensions[0]);
  // Vulkan lists are asked for twice: first without an array to learn the count, then with an
  // array whose room is given in count.
  if (!properties) {
    *count = total;
    return VK_SUCCESS;
  }
  // Never writes more than the caller has room for. With room for 1 of the 2 entries, one is
  // copied and VK_INCOMPLETE returned; with room for 5, both are copied, count becomes 2 and the
  // result is VK_SUCCESS.
  const uint32_t copied = *count < total ? *count : total;
  std::memcpy(properties, kExtensions, copied * sizeof(VkExtensionProperties));
  *count = copied;
  return copied < total ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL enumerate_devices(VkInstance, uint32_t* count, VkPhysicalDevice* devices) {
  if (!devices) {
    *count = 1;
    return VK_SUCCESS;
  }
  // Without room for the one device nothing is written, and count is already 0, which is the
  // number of handles given.
  if (*count < 1) return VK_INCOMPLETE;
  // A physical device is a dispatchable handle too, so it needs the loader's mark just as the
  // instance does.
  set_loader_magic_value(&the_device);
  devices[0] = reinterpret_cast<VkPhysicalDevice>(&the_device);
  *count = 1;
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL device_properties(VkPhysicalDevice, VkPhysicalDeviceProperties* properties) {
  // Clearing comes first, so that the limits, the sparse properties and the cache UUID, which are
  // not set below, read as zero and not as leftover memory.
  std::memset(properties, 0, sizeof(*properties));
  properties->apiVersion = VK_API_VERSION_1_3;
  properties->driverVersion = 1;
  properties->vendorID = 0x5EE0;
  properties->deviceID = 1;
  properties->deviceType = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  // deviceName is a fixed array of VK_MAX_PHYSICAL_DEVICE_NAME_SIZE characters; a longer text with
  // its end mark must still fit, since strcpy does not check.
  std::strcpy(properties->deviceName, "Velorum test graphics card");
}

// The count is 0 whether or not an array is passed, so both calls of the usual pair get the same
// answer and the array is left untouched.
VKAPI_ATTR VkResult VKAPI_CALL enumerate_device_extensions(VkPhysicalDevice, const char*, uint32_t* count,
                                                           VkExtensionProperties*) {
  *count = 0;
  return VK_SUCCESS;
}

// A caller that searches for a queue family with graphics support finds none.
VKAPI_ATTR void VKAPI_CALL queue_families(VkPhysicalDevice, uint32_t* count, VkQueueFamilyProperties*) { *count = 0; }

// The loader wants these from every driver; the probe never calls them.
VKAPI_ATTR void VKAPI_CALL features(VkPhysicalDevice, VkPhysicalDeviceFeatures* out) {
  // Zero is VK_FALSE, so every optional feature is reported as absent.
  std::memset(out, 0, sizeof(*out));
}
VKAPI_ATTR void VKAPI_CALL format_properties(VkPhysicalDevice, VkFormat, VkFormatProperties* out) {
  std::memset(out, 0, sizeof(*out));
}
VKAPI_ATTR VkResult VKAPI_CALL image_format_properties(VkPhysicalDevice, VkFormat, VkImageType, VkImageTiling,
                                                       VkImageUsageFlags, VkImageCreateFlags,
                                                       VkImageFormatProperties*) {
  return VK_ERROR_FORMAT_NOT_SUPPORTED;
}
VKAPI_ATTR void VKAPI_CALL memory_properties(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* out) {
  // Zero memory types and zero heaps.
  std::memset(out, 0, sizeof(*out));
}
VKAPI_ATTR void VKAPI_CALL sparse_properties(VkPhysicalDevice, VkFormat, VkImageType, VkSampleCountFlagBits,
                                             VkImageUsageFlags, VkImageTiling, uint32_t* count,
                                             VkSparseImageFormatProperties*) {
  *count = 0;
}
VKAPI_ATTR VkResult VKAPI_CALL create_device(VkPhysicalDevice, const VkDeviceCreateInfo*, const VkAllocationCallbacks*,
                                             VkDevice*) {
  // No device ever comes into being, and the output handle is left unwritten. This is why
  // device_proc can answer null for every name.
  return VK_ERROR_INITIALIZATION_FAILED;
}
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL device_proc(VkDevice, const char*) { return nullptr; }

}  // namespace

extern "C" {

VKAPI_ATTR VkResult VKAPI_CALL vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t* version) {
  // The loader passes in the newest interface version it knows and reads back the one to use: 7
  // becomes 5, while 3 stays 3.
  if (*version > 5) *version = 5;
  return VK_SUCCESS;
}

// No device-level function of this driver is reached through the loader's physical-device chain.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetPhysicalDeviceProcAddr(VkInstance, const char*) { return nullptr; }

// Finds a driver function by its exact name. The instance is ignored, because the loader asks for
// vkCreateInstance and the extension list before any instance exists. A function missing from the
// table is unknown to the loader, even if it is defined above.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetInstanceProcAddr(VkInstance, const char* name) {
  struct Entry {
    const char* name;
    PFN_vkVoidFunction function;
  };
  static const Entry kEntries[] = {
      {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(create_instance)},
      {"vkDestroyInstance", reinterpret_cast<PFN_vkVoidFunction>(destroy_instance)},
      {"vkEnumerateInstanceExtensionProperties", reinterpret_cast<PFN_vkVoidFunction>(enumerate_instance_extensions)},
      {"vkEnumeratePhysicalDevices", reinterpret_cast<PFN_vkVoidFunction>(enumerate_devices)},
      {"vkGetPhysicalDeviceProperties", reinterpret_cast<PFN_vkVoidFunction>(device_properties)},
      {"vkEnumerateDeviceExtensionProperties", reinterpret_cast<PFN_vkVoidFunction>(enumerate_device_extensions)},
      {"vkGetPhysicalDeviceQueueFamilyProperties", reinterpret_cast<PFN_vkVoidFunction>(queue_families)},
      {"vkGetPhysicalDeviceFeatures", reinterpret_cast<PFN_vkVoidFunction>(features)},
      {"vkGetPhysicalDeviceFormatProperties", reinterpret_cast<PFN_vkVoidFunction>(format_properties)},
      {"vkGetPhysicalDeviceImageFormatProperties", reinterpret_cast<PFN_vkVoidFunction>(image_format_properties)},
      {"vkGetPhysicalDeviceMemoryProperties", reinterpret_cast<PFN_vkVoidFunction>(memory_properties)},
      {"vkGetPhysicalDeviceSparseImageFormatProperties", reinterpret_cast<PFN_vkVoidFunction>(sparse_properties)},
      {"vkCreateDevice", reinterpret_cast<PFN_vkVoidFunction>(create_device)},
      {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(device_proc)},
  };
  for (const auto& entry : kEntries) {
    if (std::strcmp(entry.name, name) == 0) return entry.function;
  }
  // Null tells the loader that the driver does not have this function.
  return nullptr;
}

}  // extern "C"
