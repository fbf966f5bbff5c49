#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>

#include "gpu/vulkan/resource/vulkan_buffer.h"

namespace hqc {

// Exported device memory: on this platform a file descriptor.
using SharedMemoryHandle = int;

// A 2-D image with its memory and its view. Not thread-safe, and neither a host transfer nor its
// destruction may overlap submitted work that uses it.
//
// Pixels travel directly, through the mapped memory of a linear, host-visible texture, or through
// a stage buffer, whose copy from or to the image the caller records and submits. Downloads fill a
// matrix as it is. What does not fit is refused with kInvalidParam.
//
// The texture does not follow its image's layout. The caller's barriers bring it into
// descriptor_layout() for a kernel; the recorded copies end in a layout from which they can run
// again.
class VulkanTexture {
 public:
  explicit VulkanTexture(std::shared_ptr<VulkanDevice> device) : device_(std::move(device)) {}
  virtual ~VulkanTexture() = default;

  // Once one of these has succeeded, both return kException. An undefined `view_format` stands for
  // `format`.
  Status CreateTexture2D(VkFormat format, int width, int height, VkImageUsageFlags usage,
                         VkImageTiling tiling, VkMemoryPropertyFlags memory_properties,
                         VkImageLayout initial_layout, VkDescriptorType descriptor_type,
                         VkFormat view_format = VK_FORMAT_UNDEFINED);
  // Exports the memory for another graphics API. The caller owns `*handle`; a null `handle` is
  // refused with kInvalidParam.
  Status CreateWin32ExternalTexture2D(VkFormat format, int width, int height,
                                      VkImageUsageFlags usage, VkImageTiling tiling,
                                      VkMemoryPropertyFlags memory_properties,
                                      VkImageLayout initial_layout,
                                      VkDescriptorType descriptor_type, SharedMemoryHandle* handle,
                                      VkFormat view_format = VK_FORMAT_UNDEFINED);

  // `old_layout` is the image's layout when the copy begins. After a failure there is no stage
  // buffer in that direction.
  Status CreateUploadStageBuffer(VkImageLayout old_layout);
  Status CreateDownloadStageBuffer(VkImageLayout old_layout);

  // With `auto_stage_buffer` the upload stage buffer is used if there is one; otherwise
  // `use_stage_buffer` decides.
  virtual Status Upload(const cv::Mat& src_image, bool use_stage_buffer, bool auto_stage_buffer);
  // Writes the channels from `channel` on of a four-channel texture. The staged form does write,
  // but returns kNotImplement.
  virtual Status Upload(const cv::Mat& src_image, int channel, bool use_stage_buffer,
                        bool auto_stage_buffer);
  virtual Status UploadToROI(const cv::Mat& src_image, int offset_x, int offset_y,
                             bool use_stage_buffer, bool auto_stage_buffer);

  // These read the download stage buffer if there is one. From there, the whole image may be read
  // as another pixel type with rows of the same length: pairs of floats as CV_32FC2.
  virtual Status Download(cv::Mat& dst_image);
  virtual Status Download(cv::Mat& dst_image, int channel);
  virtual Status DownloadFromROI(cv::Mat& dst_image, int offset_x, int offset_y);

  // These always read directly.
  Status DownloadTexture(cv::Mat& dst_image);
  Status DownloadTexture(cv::Mat& dst_image, int channel);
  Status DownloadTextureFromROI(cv::Mat& dst_image, int offset_x, int offset_y);

  // Records the copy with its barriers and leaves the image in descriptor_layout().
  void CopyFromStageBuffer(VkCommandBuffer command_buffer) const;
  // Records the copy with its barriers and returns the image to the layout it came from.
  void CopyToStageBuffer(VkCommandBuffer command_buffer) const;

  // With barriers both images begin and end in the general layout. Without, the caller has them in
  // the transfer layouts. A null or uncreated texture on either side is refused.
  Status CopyToTexture(VkCommandBuffer command_buffer,
                       const std::shared_ptr<VulkanTexture>& texture_ptr, bool with_barriers) const;
  Status CopyToTexture(VkCommandBuffer command_buffer,
                       const std::shared_ptr<VulkanTexture>& dst_tex, const cv::Rect& roi,
                       cv::Point dst_pos, bool with_barriers) const;

  const std::shared_ptr<VulkanDevice>& device() const { return device_; }
  VkFormat Format() const { return format_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  VkImage image() const { return image_.get(); }
  VkDeviceSize memory_size() const { return memory_.size(); }

  VkDescriptorType descriptor_type() const { return descriptor_type_; }
  void set_descriptor_type(VkDescriptorType type) { descriptor_type_ = type; }
  // The layout in which kernels expect the image: general for a storage image and for exported
  // memory, otherwise shader-read-only.
  VkImageLayout descriptor_layout() const;
  VkDescriptorImageInfo descriptor_info() const {
    return {VK_NULL_HANDLE, image_view_.get(), descriptor_layout()};
  }

 private:
  struct ImageSettings;

  Status Create(const ImageSettings& settings);
  Status CreateImage2D(const ImageSettings& settings);
  VkResult CreateImage(VkImageCreateInfo info, VkFormat view_format);
  Status CreateImageView2D(VkFormat format);
  Status ExportMemory(SharedMemoryHandle* handle) const;
  Status CreateStageBuffer(VkBufferUsageFlags usage, VkMemoryPropertyFlags memory_properties,
                           std::shared_ptr<VulkanBuffer>& stage);

  // Each refuses in the name of `function`; `name` is the matrix's.
  Status CheckPixelSize(std::string_view function, const std::string& name,
                        const cv::Mat& image) const;
  Status CheckSize(std::string_view function, const std::string& name, const cv::Mat& image) const;
  Status CheckChannels(std::string_view function, const std::string& name, const cv::Mat& image,
                       int channel) const;
  Status CheckRoad(std::string_view function, bool staged) const;
  // Whether both textures exist for a copy from this one to `target`.
  Status CheckCopy(const VulkanTexture* target, std::string_view null_text) const;
  bool IsUploadStaged(bool use_stage_buffer, bool auto_stage_buffer) const;

  std::shared_ptr<VulkanDevice> device_;
  std::shared_ptr<VulkanBuffer> upload_stage_buffer_;
  std::shared_ptr<VulkanBuffer> download_stage_buffer_;
  DeviceMemory memory_;
  UniqueHandle<VkImage, vkDestroyImage> image_;
  UniqueHandle<VkImageView, vkDestroyImageView> image_view_;
  int width_ = 0;
  int height_ = 0;
  VkFormat format_ = VK_FORMAT_UNDEFINED;
  VkImageTiling tiling_ = VK_IMAGE_TILING_OPTIMAL;
  VkSubresourceLayout rows_{};  // Where the pixels of a linear image lie in its memory.
  VkDescriptorType descriptor_type_ = VK_DESCRIPTOR_TYPE_MAX_ENUM;
  VkImageLayout layout_before_upload_ = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageLayout layout_before_download_ = VK_IMAGE_LAYOUT_UNDEFINED;
  bool exported_ = false;
  bool created_ = false;
};

}  // namespace hqc
