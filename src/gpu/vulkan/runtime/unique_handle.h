#pragma once

#include "gpu/vulkan/runtime/vulkan_runtime.h"

namespace hqc {

// Owns an object of a logical device, which must outlive it. `destroy` is the entry point that
// releases the object: UniqueHandle<VkFence, vkDestroyFence>.
template <typename Handle, auto& destroy>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(VK_NULL_HANDLE, VK_NULL_HANDLE); }

  // Makes the object with an entry point of the shape of vkCreateFence. A failure changes nothing.
  template <typename Function, typename Info>
  VkResult Create(Function create, VkDevice device, const Info& info) {
    Handle handle = VK_NULL_HANDLE;
    const VkResult result = create(device, &info, nullptr, &handle);
    if (result == VK_SUCCESS) Reset(device, handle);
    return result;
  }

  void Reset(VkDevice device, Handle handle) {
    if (handle_) destroy(device_, handle_, nullptr);
    device_ = device;
    handle_ = handle;
  }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != VK_NULL_HANDLE; }

 private:
  VkDevice device_ = VK_NULL_HANDLE;
  Handle handle_ = VK_NULL_HANDLE;
};

}  // namespace hqc
