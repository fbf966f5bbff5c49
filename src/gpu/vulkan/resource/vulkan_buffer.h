#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>

#include "gpu/vulkan/resource/device_memory.h"

namespace hqc {

// A buffer with an allocation of its own. Not thread-safe, and neither a host transfer nor its
// destruction may overlap submitted work that uses it.
//
// Transfers map the memory for the one call, or go to the stage buffer of their direction if there
// is one. Downloads fill a matrix as it is. What does not fit is refused with kInvalidParam.
class VulkanBuffer {
 public:
  explicit VulkanBuffer(std::shared_ptr<VulkanDevice> device) : device_(std::move(device)) {}

  Status Create(uint32_t size, VkBufferUsageFlags usage, VkMemoryPropertyFlags memory_properties,
                VkDescriptorType descriptor_type);

  Status Upload(const void* data, size_t size);
  Status Download(void* data, size_t size);

  // The buffer holds the matrix's rows back to back.
  Status Upload(const cv::Mat& src_image);
  Status Download(cv::Mat& dst_image);

  // The buffer holds packed pixels of `channels` channels, which must be 4. The matrix stands for
  // those from `channel` on.
  Status Upload(const cv::Mat& src_image, int channel, int channels);
  Status Download(cv::Mat& dst_image, int channel, int channels);

  // The buffer holds a packed image of `tex_w` by `tex_h` pixels of the matrix's type.
  Status UploadToROI(const cv::Mat& src_image, int offset_x, int offset_y, int tex_w, int tex_h);
  Status DownloadFromROI(cv::Mat& dst_image, int offset_x, int offset_y, int tex_w, int tex_h);

  // After a failure there is no stage buffer in that direction.
  Status CreateUploadStageBuffer();
  Status CreateDownloadStageBuffer();

  // Record the copy from or to the stage buffer. The barriers around it are the caller's.
  void CopyFromStageBuffer(VkCommandBuffer command_buffer) const;
  void CopyToStageBuffer(VkCommandBuffer command_buffer) const;
  // Records, with its barriers, a copy of as many bytes as the smaller buffer holds. Records
  // nothing, and logs why, if either buffer does not exist.
  void CopyToBuffer(VkCommandBuffer command_buffer,
                    const std::shared_ptr<VulkanBuffer>& destination) const;

  VkBuffer handle() const { return buffer_.get(); }
  uint32_t size() const { return size_; }
  VkDescriptorType descriptor_type() const { return descriptor_type_; }
  VkDescriptorBufferInfo descriptor_info() const { return {handle(), 0, VK_WHOLE_SIZE}; }

 private:
  DeviceMemory& UploadMemory() {
    return upload_stage_buffer_ ? upload_stage_buffer_->memory_ : memory_;
  }
  DeviceMemory& DownloadMemory() {
    return download_stage_buffer_ ? download_stage_buffer_->memory_ : memory_;
  }

  std::shared_ptr<VulkanDevice> device_;
  std::shared_ptr<VulkanBuffer> upload_stage_buffer_;
  std::shared_ptr<VulkanBuffer> download_stage_buffer_;
  DeviceMemory memory_;
  UniqueHandle<VkBuffer, vkDestroyBuffer> buffer_;
  uint32_t size_ = 0;
  VkDescriptorType descriptor_type_ = VK_DESCRIPTOR_TYPE_MAX_ENUM;
};

// Sets `stage` to a new host-visible buffer with the further `memory_properties`, or to null if
// that fails.
Status MakeStageBuffer(std::shared_ptr<VulkanDevice> device, uint32_t size,
                       VkBufferUsageFlags usage, VkMemoryPropertyFlags memory_properties,
                       std::shared_ptr<VulkanBuffer>& stage);

// Whether there is a stage buffer to copy from, or to; logs its absence.
bool HasUploadStage(const std::shared_ptr<VulkanBuffer>& stage);
bool HasDownloadStage(const std::shared_ptr<VulkanBuffer>& stage);

}  // namespace hqc
