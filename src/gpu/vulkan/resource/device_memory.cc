/*
 * Allocates one block of Vulkan memory and gives the host access to it through short mappings.
 * Read and Write each hand WhileMapped a function, which runs between mapping and unmapping and
 * adds the invalidate or flush that non-coherent memory needs. Allocate has to succeed first, as
 * it sets the device, size and visibility that the others rely on.
 */
#include "gpu/vulkan/resource/device_memory.h"

#include "gpu/vulkan/runtime/vulkan_status.h"

namespace hqc {

Status DeviceMemory::Allocate(const VulkanDevice& device, const VkMemoryRequirements& requirements,
                              VkMemoryPropertyFlags properties, const void* next) {
  const int type = device.FindMemoryType(requirements.memoryTypeBits, properties);
  if (type < 0) {
    LOG(E) << "hqc: memory requirement not match";
    return Status(kVulkanError, "memory requirement not match");
  }
  // More than the type's heap holds is what a driver that keeps to its heap refuses; one that
  // does not would hand out memory that is not there.
  const VkPhysicalDeviceMemoryProperties& memory = device.memory_properties();
  // The refusal looks just like a failed vkAllocateMemory: 300 MiB from a heap of 256 MiB gives
  // the out-of-memory status without calling the driver.
  if (requirements.size > memory.memoryHeaps[memory.memoryTypes[type].heapIndex].size) {
    return VulkanStatus(VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkAllocateMemory failed!");
  }
  const VkMemoryAllocateInfo info{
      .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
      .pNext = next,
      .allocationSize = requirements.size,
      .memoryTypeIndex = static_cast<uint32_t>(type),
  };
  HQC_RETURN_IF_ERROR(VulkanStatus(memory_.Create(vkAllocateMemory, device.handle(), info),
                                   "vkAllocateMemory failed!"));
  device_ = device.handle();
  size_ = requirements.size;
  // Taken from the type that was chosen, not from `properties`: a request for device-local memory
  // may land on a type that the host can see as well, and mapping then works.
  host_visible_ = device.memory_properties().memoryTypes[type].propertyFlags &
                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  return {};
}

Status DeviceMemory::Read(const Access& read) const {
  return WhileMapped([&](uint8_t* bytes, const VkMappedMemoryRange& range) {
    const VkResult result = vkInvalidateMappedMemoryRanges(device_, 1, &range);
    // The callback is skipped if the invalidate fails, so it never sees bytes that may be stale.
    if (result == VK_SUCCESS) read(bytes);
    return VulkanStatus(result, "vkInvalidateMappedMemoryRanges failed!");
  });
}

Status DeviceMemory::Write(const Access& write) {
  return WhileMapped([&](uint8_t* bytes, const VkMappedMemoryRange& range) {
    // Has to come before the flush, which makes the written bytes visible to the device.
    write(bytes);
    return VulkanStatus(vkFlushMappedMemoryRanges(device_, 1, &range),
                        "vkFlushMappedMemoryRanges failed!");
  });
}

Status DeviceMemory::WhileMapped(
    const std::function<Status(uint8_t*, const VkMappedMemoryRange&)>& use) const {
  void* bytes = nullptr;
  // Drivers need not notice an attempt to map memory that the host cannot see.
  const VkResult result = host_visible_ ? vkMapMemory(device_, handle(), 0, size_, 0, &bytes)
                                        : VK_ERROR_MEMORY_MAP_FAILED;
  HQC_RETURN_IF_ERROR(VulkanStatus(result, "vkMapMemory failed!"));
  // Starting at 0 and covering the whole size meets Vulkan's alignment rule for such ranges,
  // whatever the device's atom size.
  const VkMappedMemoryRange whole{
      .sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, .memory = handle(), .size = VK_WHOLE_SIZE};
  // The status is held back so that the memory is unmapped after a failure too.
  Status status = use(static_cast<uint8_t*>(bytes), whole);
  vkUnmapMemory(device_, handle());
  return status;
}

}  // namespace hqc
