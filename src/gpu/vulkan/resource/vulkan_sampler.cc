#include "gpu/vulkan/resource/vulkan_sampler.h"

#include "gpu/vulkan/runtime/vulkan_status.h"

namespace hqc {

Status VulkanSampler::Create(VkFilter min_filter, VkFilter mag_filter,
                             VkSamplerAddressMode address_mode, VkBool32 unnormalized_coordinates,
                             VkDescriptorType descriptor_type) {
  const VkSamplerCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
      .magFilter = mag_filter,
      .minFilter = min_filter,
      // Vulkan forbids the linear mode with unnormalised coordinates.
      .mipmapMode =
          unnormalized_coordinates ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR,
      .addressModeU = address_mode,
      .addressModeV = address_mode,
      .addressModeW = address_mode,
      .compareOp = VK_COMPARE_OP_ALWAYS,
      .borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK,
      .unnormalizedCoordinates = unnormalized_coordinates,
  };
  HQC_RETURN_IF_ERROR(VulkanStatus(sampler_.Create(vkCreateSampler, device_->handle(), info),
                                   "vkCreateSampler failed!"));
  descriptor_type_ = descriptor_type;
  return {};
}

}  // namespace hqc
