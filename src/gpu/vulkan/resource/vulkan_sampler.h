#pragma once

#include <memory>

#include "gpu/vulkan/device/vulkan_device.h"
#include "gpu/vulkan/runtime/unique_handle.h"

namespace hqc {

// How a kernel reads a sampled texture.
class VulkanSampler {
 public:
  explicit VulkanSampler(std::shared_ptr<VulkanDevice> device) : device_(std::move(device)) {}

  // Unnormalised coordinates count in pixels; they need equal filters and a clamping address mode.
  // Filters other than nearest and linear, address modes beyond clamping to the border, other
  // combinations and descriptor types other than a sampler's are refused, changing nothing.
  Status Create(VkFilter min_filter, VkFilter mag_filter, VkSamplerAddressMode address_mode,
                VkBool32 unnormalized_coordinates, VkDescriptorType descriptor_type);

  VkDescriptorType descriptor_type() const { return descriptor_type_; }
  VkDescriptorImageInfo descriptor_info() const { return {.sampler = sampler_.get()}; }

 private:
  std::shared_ptr<VulkanDevice> device_;
  UniqueHandle<VkSampler, vkDestroySampler> sampler_;
  VkDescriptorType descriptor_type_ = VK_DESCRIPTOR_TYPE_SAMPLER;
};

}  // namespace hqc
