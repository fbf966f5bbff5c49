// Records of one pipeline barrier each, within the device's one queue family.
#pragma once

#include <vulkan/vulkan_core.h>

namespace hqc {

// All there is of a texture's image.
inline constexpr VkImageSubresourceRange kWholeColorImage{
    .aspectMask = VK_IMAGE_ASPECT_COLOR_BIT, .levelCount = 1, .layerCount = 1};

struct VulkanImageLayoutTransition {
  void Apply(VkCommandBuffer command_buffer, VkImage image) const;

  VkImageLayout old_layout;
  VkImageLayout new_layout;
  VkAccessFlags src_access_mask;
  VkAccessFlags dst_access_mask;
  VkPipelineStageFlags src_stage_mask;
  VkPipelineStageFlags dst_stage_mask;
};

struct VulkanBufferLayoutTransition {
  void Apply(VkCommandBuffer command_buffer, VkBuffer buffer, VkDeviceSize offset,
             VkDeviceSize size) const;

  VkAccessFlags src_access_mask;
  VkAccessFlags dst_access_mask;
  VkPipelineStageFlags src_stage_mask;
  VkPipelineStageFlags dst_stage_mask;
};

}  // namespace hqc
