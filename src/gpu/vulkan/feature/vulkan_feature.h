// What the machine's GPU back-ends can do, to be asked before any work is planned for them. All of
// it is thread-safe and works on the default device. Reasons for a no are logged at level V.
#pragma once

#include <vulkan/vulkan_core.h>

#include "base/status.h"

namespace hqc {

// How to create a texture of some format that the host fills and kernels sample.
struct LinearTilingSupport {
  bool support = false;  // Whether the host can write it directly.
  VkImageTiling image_tiling = VK_IMAGE_TILING_OPTIMAL;
  VkMemoryPropertyFlags memory_property = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
};

// No support for a format that textures do not take.
LinearTilingSupport CheckLinearTilingSupport(VkFormat format);

namespace vulkan_feature {

// Whether the device file allows Vulkan and the self test passes. Found out once per process.
bool VulkanSupport();
// The same answer, kUnsupported for a known no. A first call runs only the self test.
Status VulkanSupportStatus();
// Both overrule that answer, found out or not.
void ForceEnableVulkan();
void ForceDisableVulkan();

// Whether VulkanGlSharedTexture works. Found out once per process.
bool VulkanSupportGlShare();
bool VulkanSupportYCrCbSampler();

// Leaves both as they are if there is no device. Either may be null.
void VulkanMaxImageSize(int* width, int* height);

// Releases the default device. The answers stay.
void ReleaseVulkan();

// Runs a small kernel from end to end, without looking at its output.
Status VulkanTest();

// A test of sharing, for an OpenGL caller. The first step copies one four-channel
// VulkanGlSharedTexture, given by its handle, into another of its size. The second compares the
// pixels that the caller has read back; a source that is black or of one colour proves nothing and
// fails, and so do null pixels.
Status CheckVulkanGlShareStep1(int source_handle, int destination_handle);
bool CheckVulkanGlShareStep2(const void* source_pixels, const void* destination_pixels,
                             int byte_count);

}  // namespace vulkan_feature

namespace cuda_feature {
bool CudaSupport();
}  // namespace cuda_feature

namespace opencl_feature {
// There is no OpenCL back-end.
inline bool OpenCLSupport() { return false; }
}  // namespace opencl_feature

}  // namespace hqc
