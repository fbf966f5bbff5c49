// The transfers between a VulkanTexture, or its stage buffers, and the host.
#include "gpu/vulkan/resource/host_image.h"
#include "gpu/vulkan/resource/vulkan_texture.h"
#include "gpu/vulkan/runtime/vulkan_status.h"
#include "gpu/vulkan/runtime/vulkan_utils.h"

namespace hqc {
namespace {

using vulkan_utils::FormatBytes;

constexpr std::string_view kUpload = "hqc::VulkanTexture::Upload";
constexpr std::string_view kDownload = "hqc::VulkanTexture::Download";
constexpr std::string_view kDownloadTexture = "hqc::VulkanTexture::DownloadTexture";

NamedExtent ExtentOf(const VulkanTexture& texture) {
  return {texture.Width(), texture.Height(), "width_", "height_"};
}

}  // namespace

// On the staged road this fills only the stage buffer; the image changes when commands recorded by
// CopyFromStageBuffer() run. The direct road writes the image's own memory at once.
Status VulkanTexture::Upload(const cv::Mat& src_image, bool use_stage_buffer,
                             bool auto_stage_buffer) {
  const bool staged = IsUploadStaged(use_stage_buffer, auto_stage_buffer);
  HQC_RETURN_IF_ERROR(CheckPixelSize(kUpload, kSourceImage, src_image));
  HQC_RETURN_IF_ERROR(CheckSize(kUpload, kSourceImage, src_image));
  // Must precede both roads: it ensures that the stage buffer exists if `staged`, and otherwise
  // that the image is linear, so that rows_ describes its memory.
  HQC_RETURN_IF_ERROR(CheckRoad(kUpload, staged));
  if (staged) return upload_stage_buffer_->Upload(src_image);
  // Rows of a linear image may be padded, so the placement goes by rowPitch and not by width times
  // pixel size.
  return WritePixels(src_image, memory_,
                     PixelPlacement::Region(src_image, rows_.offset, rows_.rowPitch, 0, 0));
}

// Writes one channel of the four in each pixel, so src_image must have the texture's full size.
Status VulkanTexture::Upload(const cv::Mat& src_image, int channel, bool use_stage_buffer,
                             bool auto_stage_buffer) {
  const bool staged = IsUploadStaged(use_stage_buffer, auto_stage_buffer);
  HQC_RETURN_IF_ERROR(CheckChannels(kUpload, kSourceImage, src_image, channel));
  HQC_RETURN_IF_ERROR(CheckRoad(kUpload, staged));
  if (staged) {
    HQC_RETURN_IF_ERROR(upload_stage_buffer_->Upload(src_image, channel, kDeviceChannels));
    return Status(kNotImplement);
  }
  return WritePixels(src_image, memory_,
                     PixelPlacement::Channel(src_image, rows_.offset, rows_.rowPitch, channel));
}

// The image may be smaller than the texture, hence no CheckSize(). CheckRegion() guards the direct
// road only; the staged one hands the texture's size to the buffer along with the offsets.
Status VulkanTexture::UploadToROI(const cv::Mat& src_image, int offset_x, int offset_y,
                                  bool use_stage_buffer, bool auto_stage_buffer) {
  constexpr std::string_view kFunction = "hqc::VulkanTexture::UploadToROI";
  const bool staged = IsUploadStaged(use_stage_buffer, auto_stage_buffer);
  HQC_RETURN_IF_ERROR(CheckPixelSize(kFunction, kSourceImage, src_image));
  HQC_RETURN_IF_ERROR(CheckRoad(kFunction, staged));
  if (staged)
    return upload_stage_buffer_->UploadToROI(src_image, offset_x, offset_y, width_, height_);
  HQC_RETURN_IF_ERROR(
      CheckRegion(kFunction, kSourceImage, src_image, offset_x, offset_y, ExtentOf(*this)));
  return WritePixels(
      src_image, memory_,
      PixelPlacement::Region(src_image, rows_.offset, rows_.rowPitch, offset_x, offset_y));
}

// Having a download stage decides the road; there is no flag. The staged road returns what the
// last executed CopyToStageBuffer() left there, which may be older than the image. dst_image must
// already have its size, as a mismatch is refused.
Status VulkanTexture::Download(cv::Mat& dst_image) {
  if (!download_stage_buffer_) return DownloadTexture(dst_image);
  // Compares bytes per row, not columns: for a texture 100 wide with 4-byte pixels, 100 columns of
  // 4 bytes and 400 columns of 1 byte both give 400 and pass. DownloadTexture() is stricter and
  // compares columns and pixel size separately.
  const size_t row_bytes = size_t{FormatBytes(format_)} * width_;
  HQC_RETURN_IF_ERROR(Refuse(kDownload, {{dst_image.rows != height_, "dst_image.rows != height_"},
                                         {dst_image.cols * PixelBytes(dst_image) != row_bytes,
                                          "dst_image.cols != width_"}}));
  return download_stage_buffer_->Download(dst_image);
}

Status VulkanTexture::Download(cv::Mat& dst_image, int channel) {
  if (!download_stage_buffer_) return DownloadTexture(dst_image, channel);
  HQC_RETURN_IF_ERROR(CheckChannels(kDownload, kDestinationImage, dst_image, channel));
  return download_stage_buffer_->Download(dst_image, channel, kDeviceChannels);
}

// The pixel size is checked before the road is chosen, so an empty image of the wrong pixel size
// is refused here, though DownloadTextureFromROI() accepts it.
Status VulkanTexture::DownloadFromROI(cv::Mat& dst_image, int offset_x, int offset_y) {
  HQC_RETURN_IF_ERROR(
      CheckPixelSize("hqc::VulkanTexture::DownloadFromROI", kDestinationImage, dst_image));
  if (!download_stage_buffer_) return DownloadTextureFromROI(dst_image, offset_x, offset_y);
  return download_stage_buffer_->DownloadFromROI(dst_image, offset_x, offset_y, width_, height_);
}

// Reads the image's memory even when a download stage exists, so it needs linear tiling.
Status VulkanTexture::DownloadTexture(cv::Mat& dst_image) {
  HQC_RETURN_IF_ERROR(CheckSize(kDownloadTexture, kDestinationImage, dst_image));
  HQC_RETURN_IF_ERROR(CheckPixelSize(kDownloadTexture, kDestinationImage, dst_image));
  HQC_RETURN_IF_ERROR(CheckRoad(kDownloadTexture, /*staged=*/false));
  return ReadPixels(memory_, PixelPlacement::Region(dst_image, rows_.offset, rows_.rowPitch, 0, 0),
                    dst_image);
}

Status VulkanTexture::DownloadTexture(cv::Mat& dst_image, int channel) {
  HQC_RETURN_IF_ERROR(CheckChannels(kDownloadTexture, kDestinationImage, dst_image, channel));
  HQC_RETURN_IF_ERROR(CheckRoad(kDownloadTexture, /*staged=*/false));
  return ReadPixels(memory_,
                    PixelPlacement::Channel(dst_image, rows_.offset, rows_.rowPitch, channel),
                    dst_image);
}

Status VulkanTexture::DownloadTextureFromROI(cv::Mat& dst_image, int offset_x, int offset_y) {
  constexpr std::string_view kFunction = "hqc::VulkanTexture::DownloadTextureFromROI";
  // Nothing to read counts as success, before any check of the offsets or the texture.
  if (dst_image.total() == 0) return {};
  HQC_RETURN_IF_ERROR(
      CheckRegion(kFunction, kDestinationImage, dst_image, offset_x, offset_y, ExtentOf(*this)));
  HQC_RETURN_IF_ERROR(CheckPixelSize(kFunction, kDestinationImage, dst_image));
  HQC_RETURN_IF_ERROR(CheckRoad(kFunction, /*staged=*/false));
  return ReadPixels(
      memory_, PixelPlacement::Region(dst_image, rows_.offset, rows_.rowPitch, offset_x, offset_y),
      dst_image);
}

Status VulkanTexture::CheckPixelSize(std::string_view function, const std::string& name,
                                     const cv::Mat& image) const {
  // Refusal holds only a view of the joined text. The temporary string lives until the full
  // expression ends, and Refuse() copies it into the status before that. Only sizes are compared,
  // so a one-channel float image matches any 4-byte format.
  return Refuse(function, {{PixelBytes(image) != FormatBytes(format_),
                            name + ".elemSize() != vulkan_utils::FormatBytes(format_)"}});
}

Status VulkanTexture::CheckSize(std::string_view function, const std::string& name,
                                const cv::Mat& image) const {
  return Refuse(function, {{image.rows != height_, name + ".rows != height_"},
                           {image.cols != width_, name + ".cols != width_"}});
}

Status VulkanTexture::CheckChannels(std::string_view function, const std::string& name,
                                    const cv::Mat& image, int channel) const {
  HQC_RETURN_IF_ERROR(CheckSize(function, name, image));
  HQC_RETURN_IF_ERROR(CheckChannel(function, name, image, channel));
  // Judges the size of one channel, not of the image's whole pixel: 8-bit channels need a 4-byte
  // format (4 * 1), float channels a 16-byte one (4 * 4).
  return Refuse(function, {{kDeviceChannels * image.elemSize1() != FormatBytes(format_),
                            "4 * " + name + ".elemSize1() != vulkan_utils::FormatBytes(format_)"}});
}

// Downloads pass false for `staged`, since the only buffer tested here is the upload stage. The
// direct road demands linear tiling because the host cannot address pixels in an optimal layout.
Status VulkanTexture::CheckRoad(std::string_view function, bool staged) const {
  return Refuse(function, {{!created_, "!created_", kUninited},
                           {staged && !upload_stage_buffer_, "!upload_stage_buffer_"},
                           {!staged && tiling_ != VK_IMAGE_TILING_LINEAR,
                            "tiling_ != VK_IMAGE_TILING_LINEAR"}});
}

// With auto_stage_buffer the other flag is ignored, and a missing buffer means the direct road.
// Without it, asking for a missing buffer still yields true, and CheckRoad() then refuses.
bool VulkanTexture::IsUploadStaged(bool use_stage_buffer, bool auto_stage_buffer) const {
  return auto_stage_buffer ? upload_stage_buffer_ != nullptr : use_stage_buffer;
}

}  // namespace hqc
