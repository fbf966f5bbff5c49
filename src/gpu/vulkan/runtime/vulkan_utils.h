// Names of Vulkan values for messages, and the sizes of pixel formats.
#pragma once

#include <vulkan/vulkan_core.h>

#include <string>

namespace hqc::vulkan_utils {

// Each drops the enumerator's prefix and has a fallback text for the values it does not list,
// among which are VK_SUCCESS, the CPU device type and the sampler descriptor type.
std::string VkResultName(VkResult code);
std::string DeviceTypeName(VkPhysicalDeviceType type);
std::string VkFormatName(VkFormat format);
std::string DescriptorTypeName(VkDescriptorType type);

// Bytes per pixel; 0, with an error line, for a format that textures do not take.
unsigned FormatBytes(VkFormat format);

// The formats that FormatBytes() knows, and three-plane 8-bit 4:2:0.
bool IsSupportedFormat(VkFormat format);

// The format with the memory layout of an OpenCV type; VK_FORMAT_UNDEFINED, with an error line, if
// there is none. Textures do not take the results for 16-bit types of several channels.
VkFormat ConvertOpencvImageType(int type);

}  // namespace hqc::vulkan_utils
