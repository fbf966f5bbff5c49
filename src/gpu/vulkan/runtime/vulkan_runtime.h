// The Vulkan loader is opened at run time, so that a machine without it runs the program normally.
// Every Vulkan call goes through the pointers below, which are named like their entry points
// (hqc::vkCreateBuffer). A pointer is null until it is loaded, and stays null if nothing offers it.
#pragma once

#include <vulkan/vulkan_core.h>

#include "gpu/vulkan/runtime/entry_points.h"

namespace hqc {

// The Win32 entry points have no prototypes on this platform, and no driver offers them.
using PFN_vkCreateWin32SurfaceKHR = PFN_vkVoidFunction;
using PFN_vkGetPhysicalDeviceWin32PresentationSupportKHR = PFN_vkVoidFunction;
using PFN_vkGetSemaphoreWin32HandleKHR = PFN_vkVoidFunction;
using PFN_vkGetMemoryWin32HandleKHR = PFN_vkVoidFunction;
using PFN_vkGetMemoryWin32HandleNV = PFN_vkVoidFunction;

#define HQC_DEFINE_POINTER(name) inline PFN_##name name = nullptr;
HQC_VULKAN_LIBRARY_FUNCTIONS(HQC_DEFINE_POINTER)
HQC_VULKAN_INSTANCE_FUNCTIONS(HQC_DEFINE_POINTER)
HQC_VULKAN_DEVICE_FUNCTIONS(HQC_DEFINE_POINTER)
#undef HQC_DEFINE_POINTER

// Opens the loader, for good, and says on standard output how that went. Returns 0 or -1.
// The pointers are written by the first success only, so others may be calling through them.
int LoadVulkanRuntime();
// The same, for any thread.
int InitVulkanRuntime();

// Fetch the extension entry points. A null handle changes none of them.
void LoadVulkanInstanceFunctions(VkInstance instance);
void LoadVulkanDeviceFunctions(VkDevice device);
// Fetches only those that export Win32 memory handles; -1 if the device has neither.
int LoadVulkanWin32MemoryFunctions(VkDevice device);

}  // namespace hqc
