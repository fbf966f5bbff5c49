#pragma once

#include <functional>

#include "base/status.h"
#include "gpu/vulkan/device/vulkan_device.h"
#include "gpu/vulkan/runtime/unique_handle.h"

namespace hqc {

// The allocation behind one buffer or image. The device must outlive it.
class DeviceMemory {
 public:
  // Is given the first byte of the allocation.
  using Access = std::function<void(uint8_t* bytes)>;

  // `next` is the extension chain of the allocation.
  Status Allocate(const VulkanDevice& device, const VkMemoryRequirements& requirements,
                  VkMemoryPropertyFlags properties, const void* next = nullptr);

  // Both map the memory for the one call. Reading invalidates first; writing flushes afterwards.
  Status Read(const Access& read) const;
  Status Write(const Access& write);

  VkDeviceMemory handle() const { return memory_.get(); }
  VkDeviceSize size() const { return size_; }

 private:
  Status WhileMapped(const std::function<Status(uint8_t*, const VkMappedMemoryRange&)>& use) const;

  VkDevice device_ = VK_NULL_HANDLE;
  UniqueHandle<VkDeviceMemory, vkFreeMemory> memory_;
  VkDeviceSize size_ = 0;
  bool host_visible_ = false;
};

}  // namespace hqc
