/*
 * Shared ground for the Vulkan tests: a matcher for failed calls, random test images, and a
 * fixture that makes textures and buffers on device_. Images are uploaded, run through recorded
 * commands and downloaded, then compared with MaxDifference. The helpers that return a value check
 * with EXPECT, as ASSERT works only in functions returning void, so a failure inside them is
 * reported and the test goes on.
 */
#pragma once

#include <gmock/gmock.h>

#include <opencv2/core.hpp>

#include "gpu/vulkan/compute/vulkan_command_buffer.h"
#include "gpu/vulkan/runtime/vulkan_utils.h"
#include "support/log_capture.h"
#include "support/vulkan.h"

namespace hqc {

using support::IsOk;
using support::ScopedEntryPoint;

// Odd, so that no row fills a pitch or a work group.
inline const cv::Size kSize(101, 37);

// Compares the whole message and not a part, so a change of wording in the library must be
// repeated in the tests.
MATCHER_P2(IsStatus, code, message, "") { return arg.code == code && arg.message == message; }

// A view into a larger matrix, so that its rows are padded.
inline cv::Mat RandomImage(int type, cv::Size size = kSize) {
  // For the default size the whole matrix is 106 by 39, and the view starts at column 2, row 1.
  // Its rows lie 106 elements apart, so code that takes the pixels for one solid block fails.
  cv::Mat whole(size + cv::Size(5, 2), type);
  cv::randu(whole, 0, 256);
  return whole(cv::Rect({2, 1}, size));
}

// The largest absolute difference over all pixels and channels; 0 means equal.
inline double MaxDifference(const cv::Mat& a, const cv::Mat& b) {
  return cv::norm(a, b, cv::NORM_INF);
}

class Fixture : public support::VulkanTest {
 protected:
  static constexpr VkImageUsageFlags kTransfers =
      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;

  // Sampled, and written by the host directly.
  std::shared_ptr<VulkanTexture> LinearTexture(int type, cv::Size size = kSize) {
    auto texture = std::make_shared<VulkanTexture>(device_);
    EXPECT_TRUE(IsOk(texture->CreateTexture2D(
        vulkan_utils::ConvertOpencvImageType(type), size.width, size.height,
        VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_TILING_LINEAR, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
        VK_IMAGE_LAYOUT_PREINITIALIZED, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE)));
    return texture;
  }

  // A storage image in the general layout, with both stage buffers.
  std::shared_ptr<VulkanTexture> StagedTexture(int type, cv::Size size = kSize) {
    auto texture = std::make_shared<VulkanTexture>(device_);
    EXPECT_TRUE(IsOk(texture->CreateTexture2D(
        vulkan_utils::ConvertOpencvImageType(type), size.width, size.height,
        VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | kTransfers,
        VK_IMAGE_TILING_OPTIMAL, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
        VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)));
    EXPECT_TRUE(IsOk(texture->CreateUploadStageBuffer(VK_IMAGE_LAYOUT_GENERAL)));
    EXPECT_TRUE(IsOk(texture->CreateDownloadStageBuffer(VK_IMAGE_LAYOUT_GENERAL)));
    // Moves the new image out of its undefined layout before a kernel or a copy touches it.
    Execute([&](auto& commands) { commands.ImageMemoryBarrier(texture, kDiscardToGeneral); });
    return texture;
  }

  std::shared_ptr<VulkanBuffer> HostBuffer(size_t size) {
    auto buffer = std::make_shared<VulkanBuffer>(device_);
    EXPECT_TRUE(IsOk(
        buffer->Create(size,
                       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                           VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)));
    return buffer;
  }

  void Execute(const std::function<void(VulkanCommandBuffer&)>& record) {
    EXPECT_TRUE(IsOk(RunCommands(device_, record)));
  }

  static cv::Mat Downloaded(VulkanTexture& texture, int type) {
    // The destination starts with random pixels and padded rows, so a download that writes
    // nothing, or ignores the row pitch, does not pass for a good one.
    cv::Mat image = RandomImage(type, {texture.Width(), texture.Height()});
    EXPECT_TRUE(IsOk(texture.Download(image)));
    return image;
  }
};

}  // namespace hqc
