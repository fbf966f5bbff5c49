// Describing and ranking the physical devices.
#pragma once

#include <vulkan/vulkan_core.h>

#include <span>
#include <string>

namespace hqc {

inline constexpr uint32_t kVendorAmd = 0x1002;
inline constexpr uint32_t kVendorNvidia = 0x10DE;

struct PhysicalDevice {
  static PhysicalDevice Describe(VkPhysicalDevice handle);

  // The bytes of all device-local heaps.
  VkDeviceSize LocalMemory() const;

  VkPhysicalDevice handle = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  VkPhysicalDeviceMemoryProperties memory_properties{};
};

// The index of the best of one or more devices. Only a discrete GPU displaces an earlier device of
// another type; within a type, more local memory wins.
size_t BestPhysicalDevice(std::span<const PhysicalDevice> devices);

void LogPhysicalDevices(std::span<const PhysicalDevice> devices);
void LogChosenDevice(size_t index, const VkPhysicalDeviceProperties& properties);

// "major.minor.patch".
std::string VulkanVersionString(uint32_t version);
// The same, but in NVIDIA's four fields for its drivers.
std::string DriverVersionString(const VkPhysicalDeviceProperties& properties);

}  // namespace hqc
