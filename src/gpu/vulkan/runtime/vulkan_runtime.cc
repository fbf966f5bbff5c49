/*
 * Opens the Vulkan loader and fills the global entry-point pointers in stages: from the library,
 * then from an instance, then from a device. Each stage looks names up through a pointer that must
 * already be set, so the order matters.
 */
#include "gpu/vulkan/runtime/vulkan_runtime.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

// Sets the pointer `name` to what `lookup` finds under that name in `owner`.
#define HQC_RESOLVE(lookup, owner, name) name = reinterpret_cast<PFN_##name>(lookup(owner, #name));
#define HQC_FROM_LIBRARY(name) HQC_RESOLVE(dlsym, library, name)
#define HQC_FROM_INSTANCE(name) HQC_RESOLVE(vkGetInstanceProcAddr, instance, name)
#define HQC_FROM_DEVICE(name) HQC_RESOLVE(vkGetDeviceProcAddr, device, name)

namespace hqc {
namespace {

constexpr char kLoaderLibrary[] = "libvulkan.so.1";

std::mutex loader_mutex;
void* library = nullptr;

}  // namespace

int LoadVulkanRuntime() {
  void* opened = dlopen(kLoaderLibrary, RTLD_NOW | RTLD_LOCAL);
  std::puts(opened ? "vulkan runtime init success" : "vulkan runtime init error");
  std::fflush(stdout);
  if (!opened) return -1;
  // Later calls get the same library from dlopen and leave the pointers alone. This test takes no
  // lock; InitVulkanRuntime() adds it.
  if (!library) {
    library = opened;
    HQC_VULKAN_LIBRARY_FUNCTIONS(HQC_FROM_LIBRARY)
  }
  return 0;
}

int InitVulkanRuntime() {
  const std::lock_guard lock(loader_mutex);
  return LoadVulkanRuntime();
}

void LoadVulkanInstanceFunctions(VkInstance instance) {
  if (!instance) return;
  HQC_VULKAN_INSTANCE_FUNCTIONS(HQC_FROM_INSTANCE)
}

// The pointers are global but fetched for one device, so a call for a second device replaces those
// of the first.
void LoadVulkanDeviceFunctions(VkDevice device) {
  if (!device) return;
  HQC_VULKAN_DEVICE_FUNCTIONS(HQC_FROM_DEVICE)
}

int LoadVulkanWin32MemoryFunctions(VkDevice device) {
  if (!device) return -1;
  HQC_FROM_DEVICE(vkGetMemoryWin32HandleKHR)
  HQC_FROM_DEVICE(vkGetMemoryWin32HandleNV)
  if (!vkGetMemoryWin32HandleKHR && !vkGetMemoryWin32HandleNV) return -1;
  HQC_FROM_DEVICE(vkGetPhysicalDeviceExternalImageFormatPropertiesNV)
  return 0;
}

}  // namespace hqc
