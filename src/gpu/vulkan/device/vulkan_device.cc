/*
 * Manages the device that the process shares, the teardown of a VulkanDevice and the submission of
 * work to its queue. DefaultDevice() runs the creation steps under a lock, so that concurrent
 * first callers get the same device. The process holds one share and callers hold others, so a
 * release does not destroy a device that is still held elsewhere.
 */
#include "gpu/vulkan/device/vulkan_device.h"

#include <cstdlib>
#include <stdexcept>

#include "gpu/vulkan/runtime/vulkan_status.h"

namespace hqc {
namespace {

std::mutex default_device_mutex;
std::shared_ptr<VulkanDevice> default_device;

// Null on failure, which the failing step has logged.
std::shared_ptr<VulkanDevice> CreateDefaultDevice() try {
  auto device = std::make_shared<VulkanDevice>();
  // Stops at the first step that fails; the destructor then frees what the earlier steps made.
  if (!device->CreateInstance().ok() || !device->PickPhysicalDevice().ok() ||
      !device->CreateLogicalDevice().ok()) {
    return nullptr;
  }
  device->SetName("default");
  // Registered after the driver and the layers were loaded, this runs before their statics die.
  [[maybe_unused]] static const int registered = std::atexit(VulkanDevice::ReleaseDefaultDevice);
  return device;
} catch (const std::exception&) {
  return nullptr;
}

}  // namespace

std::shared_ptr<VulkanDevice> VulkanDevice::DefaultDevice() {
  const std::lock_guard lock(default_device_mutex);
  if (!default_device) default_device = CreateDefaultDevice();
  return default_device;
}

void VulkanDevice::ReleaseDefaultDevice() {
  const std::lock_guard lock(default_device_mutex);
  default_device.reset();
}

VulkanDevice::VulkanDevice() {
  if (InitVulkanRuntime() != 0) {
    LOG(E) << "hqc: vulkan runtime init fail";
    throw std::runtime_error("vulkan runtime init fail");
  }
}

VulkanDevice::~VulkanDevice() {
  // The device is a child of the instance, so it has to go first.
  if (device_) vkDestroyDevice(device_, nullptr);
  if (instance_) vkDestroyInstance(instance_, nullptr);
}

Status VulkanDevice::QueueSubmit(const VkSubmitInfo* submit, VkFence fence, int queue_index) {
  // The list is empty until CreateLogicalDevice() fills it, so before that every index is refused.
  if (queue_index < 0 || queue_index >= std::ssize(queues_)) {
    LOG(E) << "queue id:" << queue_index << " >=  queque size:" << queues_.size();
    return Status(kInvalidParam, "invalid queue id");
  }
  HQC_RETURN_IF_ERROR(Refuse("hqc::VulkanDevice::QueueSubmit", {{!submit, "nullptr == submit"}}));
  // Vulkan requires that threads do not use one queue at the same time.
  const std::lock_guard lock(submit_mutex_);
  return VulkanStatus(vkQueueSubmit(queues_[queue_index], 1, submit, fence), "vkQueueSubmit fail");
}

}  // namespace hqc
