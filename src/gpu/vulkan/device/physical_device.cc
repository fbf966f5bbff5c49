/*
 * Takes a snapshot of a physical device's properties and memory, ranks such snapshots and writes
 * them to the log. Ranking and logging work on the stored values instead of asking the driver
 * again. The two version functions turn packed integers into the text that the log lines show.
 */
#include "gpu/vulkan/device/physical_device.h"

#include "base/log.h"
#include "base/string_printf.h"
#include "gpu/vulkan/runtime/vulkan_runtime.h"
#include "gpu/vulkan/runtime/vulkan_utils.h"

namespace hqc {

using vulkan_utils::DeviceTypeName;

// Neither query returns a result, so there is no failure to report; `handle` must come from an
// instance that still exists.
PhysicalDevice PhysicalDevice::Describe(VkPhysicalDevice handle) {
  PhysicalDevice device{.handle = handle};
  vkGetPhysicalDeviceProperties(handle, &device.properties);
  vkGetPhysicalDeviceMemoryProperties(handle, &device.memory_properties);
  return device;
}

VkDeviceSize PhysicalDevice::LocalMemory() const {
  VkDeviceSize total = 0;
  // Only the first memoryHeapCount entries of the fixed-size array are filled in.
  for (const auto& heap :
       std::span(memory_properties.memoryHeaps, memory_properties.memoryHeapCount)) {
    if (heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) total += heap.size;
  }
  return total;
}

// One pass that keeps the best device so far. For an integrated GPU with 16 GB followed by
// discrete ones with 8 GB and 12 GB, `best` goes from 0 to 1, as the type outweighs the memory,
// and then to 2. Equal memory keeps the earlier device. An empty span gives 0, which indexes
// nothing, so a caller has to rule out an empty list first.
size_t BestPhysicalDevice(std::span<const PhysicalDevice> devices) {
  size_t best = 0;
  for (size_t i = 1; i < devices.size(); ++i) {
    const VkPhysicalDeviceType type = devices[i].properties.deviceType;
    const bool better = type == devices[best].properties.deviceType
                            ? devices[i].LocalMemory() > devices[best].LocalMemory()
                            : type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    if (better) best = i;
  }
  return best;
}

void LogPhysicalDevices(std::span<const PhysicalDevice> devices) {
  LOG(I) << "-------vulkan physical device info--------";
  LOG(I) << "device count:" << devices.size();
  for (size_t i = 0; i < devices.size(); ++i) {
    const VkPhysicalDeviceProperties& properties = devices[i].properties;
    LOG(I) << "device " << i << " : " << properties.deviceName
           << " type: " << DeviceTypeName(properties.deviceType);
    LOG(I) << "API version: " << VulkanVersionString(properties.apiVersion)
           << " driver version:" << DriverVersionString(properties)
           << " vendorID:" << properties.vendorID << " deviceID:" << properties.deviceID;
    // The shift divides by 1048576 and drops the remainder.
    LOG(I) << "Memory heap size: " << (devices[i].LocalMemory() >> 20) << " MB";
  }
}

void LogChosenDevice(size_t index, const VkPhysicalDeviceProperties& properties) {
  const VkPhysicalDeviceLimits& limits = properties.limits;
  LOG(I) << "device index                      : " << index;
  LOG(I) << "device name                       : " << properties.deviceName;
  LOG(I) << "device type                       : " << DeviceTypeName(properties.deviceType);
  LOG(I) << "vendor ID                         : " << properties.vendorID;
  LOG(I) << "device ID                         : " << properties.deviceID;
  LOG(I) << "driver version                    : " << DriverVersionString(properties);
  LOG(I) << "API version                       : " << VulkanVersionString(properties.apiVersion);
  LOG(I) << "max push constan size             : " << limits.maxPushConstantsSize << " B";
  LOG(I) << "max uniform buffer size           : " << limits.maxUniformBufferRange << " B";
  LOG(I) << "max texel buffer elements         : " << limits.maxTexelBufferElements;
  LOG(I) << "max compute work group Invocations: " << limits.maxComputeWorkGroupInvocations;
}

std::string VulkanVersionString(uint32_t version) {
  return StringPrintf("%u.%u.%u", VK_VERSION_MAJOR(version), VK_VERSION_MINOR(version),
                      VK_VERSION_PATCH(version));
}

std::string DriverVersionString(const VkPhysicalDeviceProperties& properties) {
  const uint32_t version = properties.driverVersion;
  if (properties.vendorID != kVendorNvidia) return VulkanVersionString(version);
  return StringPrintf("%u.%u.%u.%u", (version >> 22) & 0x3ff, (version >> 14) & 0xff,
                      (version >> 6) & 0xff, version & 0x3f);
}

}  // namespace hqc
