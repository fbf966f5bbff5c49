#pragma once

#include <vulkan/vulkan_core.h>

namespace hqc {

// A barrier for VulkanCommandBuffer. Only image barriers read the layouts.
struct VulkanImageBarrierInfo {
  VkPipelineStageFlags src_stage_mask;
  VkPipelineStageFlags dst_stage_mask;
  VkAccessFlags src_access_mask;
  VkAccessFlags dst_access_mask;
  VkImageLayout old_layout;
  VkImageLayout new_layout;
};

// Hands a texture that the host has filled since its creation to a kernel that samples it. An
// image is preinitialised only once, so this has no place in a recording that is submitted again.
inline constexpr VulkanImageBarrierInfo kHostWriteToShaderRead{
    .src_stage_mask = VK_PIPELINE_STAGE_HOST_BIT,
    .dst_stage_mask = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
    .src_access_mask = VK_ACCESS_HOST_WRITE_BIT,
    .dst_access_mask = VK_ACCESS_SHADER_READ_BIT,
    .old_layout = VK_IMAGE_LAYOUT_PREINITIALIZED,
    .new_layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
};

// Hands the output of one dispatch to the next, which samples it.
inline constexpr VulkanImageBarrierInfo kShaderWriteToShaderRead{
    .src_stage_mask = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
    .dst_stage_mask = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
    .src_access_mask = VK_ACCESS_SHADER_WRITE_BIT,
    .dst_access_mask = VK_ACCESS_SHADER_READ_BIT,
    .old_layout = VK_IMAGE_LAYOUT_GENERAL,
    .new_layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
};

// Readies an image in any layout for a kernel that writes it, at the price of its pixels. This is
// how a recording begins with each of its outputs.
inline constexpr VulkanImageBarrierInfo kDiscardToGeneral{
    .src_stage_mask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
    .dst_stage_mask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
    .src_access_mask = VK_ACCESS_MEMORY_WRITE_BIT,
    .dst_access_mask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
    .old_layout = VK_IMAGE_LAYOUT_UNDEFINED,
    .new_layout = VK_IMAGE_LAYOUT_GENERAL,
};

}  // namespace hqc
