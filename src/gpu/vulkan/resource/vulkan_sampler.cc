/*
 * Checks a sampler's settings before building it, so that a combination Vulkan forbids comes back
 * as a status and does not reach vkCreateSampler. The handle goes into `sampler_`, which
 * descriptor_info() hands out, and the descriptor type is recorded only after success.
 */
#include "gpu/vulkan/resource/vulkan_sampler.h"

#include "gpu/vulkan/runtime/vulkan_status.h"

namespace hqc {

Status VulkanSampler::Create(VkFilter min_filter, VkFilter mag_filter,
                             VkSamplerAddressMode address_mode, VkBool32 unnormalized_coordinates,
                             VkDescriptorType descriptor_type) {
  const auto is_filter = [](VkFilter filter) {
    return filter == VK_FILTER_NEAREST || filter == VK_FILTER_LINEAR;
  };
  // Mirrored clamping is a device feature that is never enabled.
  const bool is_address_mode = address_mode >= VK_SAMPLER_ADDRESS_MODE_REPEAT &&
                               address_mode <= VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  // With unnormalised coordinates Vulkan permits these two modes alone.
  const bool clamps = address_mode == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE ||
                      address_mode == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  HQC_RETURN_IF_ERROR(
      Refuse("hqc::VulkanSampler::Create",
             {{!is_filter(min_filter) || !is_filter(mag_filter), "unknown filter"},
              {!is_address_mode, "unknown address mode"},
              {unnormalized_coordinates && (min_filter != mag_filter || !clamps),
               "unnormalized coordinates need one filter and a clamping address mode"},
              // A pipeline binds the sampler alone.
              {descriptor_type != VK_DESCRIPTOR_TYPE_SAMPLER, "descriptor_type != SAMPLER"}}));
  // Fields left out are zero. Anisotropy and comparison are thus off, so `compareOp` has no
  // effect, and both LOD bounds are 0, which Vulkan demands for unnormalised coordinates and which
  // keeps sampling at the base level. The border colour matters only when clamping to the border.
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
