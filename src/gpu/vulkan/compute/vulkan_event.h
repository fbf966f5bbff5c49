/*
 * Holds one VkEvent for its whole life; Create() has to succeed before handle() gives an event
 * that commands can use.
 */
#pragma once

#include <memory>

#include "gpu/vulkan/device/vulkan_device.h"
#include "gpu/vulkan/runtime/unique_handle.h"
#include "gpu/vulkan/runtime/vulkan_status.h"

namespace hqc {

// A flag that recorded commands set, reset and wait for.
class VulkanEvent {
 public:
  explicit VulkanEvent(std::shared_ptr<VulkanDevice> device) : device_(std::move(device)) {}

  Status Create() {
    const VkEventCreateInfo info{.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
    return VulkanStatus(event_.Create(vkCreateEvent, device_->handle(), info),
                        "vkCreateEvent failed!");
  }

  VkEvent handle() const { return event_.get(); }

 private:
  // Declared before `event_` and so destroyed after it: the event goes while its device still
  // exists.
  std::shared_ptr<VulkanDevice> device_;
  UniqueHandle<VkEvent, vkDestroyEvent> event_;
};

}  // namespace hqc
