/*
 * Turns each record into a single vkCmdPipelineBarrier in the caller's command buffer, so nothing
 * takes effect until that is submitted. The masks pass through unchanged, and no ownership moves
 * between queue families. The image form also changes the layout of the whole colour image; the
 * buffer form covers the byte range it is given.
 */
#include "gpu/vulkan/resource/layout_transition.h"

#include "gpu/vulkan/runtime/vulkan_runtime.h"

namespace hqc {

void VulkanImageLayoutTransition::Apply(VkCommandBuffer command_buffer, VkImage image) const {
  // `old_layout` must be the image's layout at this point, or undefined, which lets the contents
  // be discarded.
  const VkImageMemoryBarrier barrier{
      .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
      .srcAccessMask = src_access_mask,
      .dstAccessMask = dst_access_mask,
      .oldLayout = old_layout,
      .newLayout = new_layout,
      .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
      .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
      .image = image,
      .subresourceRange = kWholeColorImage,
  };
  vkCmdPipelineBarrier(command_buffer, src_stage_mask, dst_stage_mask, 0, 0, nullptr, 0, nullptr, 1,
                       &barrier);
}

void VulkanBufferLayoutTransition::Apply(VkCommandBuffer command_buffer, VkBuffer buffer,
                                         VkDeviceSize offset, VkDeviceSize size) const {
  const VkBufferMemoryBarrier barrier{
      .sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER,
      .srcAccessMask = src_access_mask,
      .dstAccessMask = dst_access_mask,
      .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
      .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
      .buffer = buffer,
      .offset = offset,
      .size = size,
  };
  vkCmdPipelineBarrier(command_buffer, src_stage_mask, dst_stage_mask, 0, 0, nullptr, 1, &barrier,
                       0, nullptr);
}

}  // namespace hqc
