// The copies that a VulkanTexture records: with its stage buffers, and to other textures.
#include "gpu/vulkan/resource/layout_transition.h"
#include "gpu/vulkan/resource/vulkan_texture.h"
#include "gpu/vulkan/runtime/vulkan_status.h"
#include "gpu/vulkan/runtime/vulkan_utils.h"

namespace hqc {
namespace {

constexpr std::string_view kCopyToTexture = "hqc::VulkanTexture::CopyToTexture";

constexpr VkImageLayout kGeneral = VK_IMAGE_LAYOUT_GENERAL;
// Mip level and first array layer stay 0, so the copies touch only the colour of the top level of
// the first layer.
constexpr VkImageSubresourceLayers kColorLayer{.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT,
                                               .layerCount = 1};

// The part that an image plays in a copy.
struct Role {
  VkImageLayout layout;
  VkAccessFlags access;
};
constexpr Role kSource{VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT};
constexpr Role kTarget{VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT};

// Kernels and other copies may come before and after a copy, and may read or write.
constexpr VkPipelineStageFlags kOtherStages =
    VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
// Enter() uses this as its source mask. Only writes have to be made available; for earlier reads,
// waiting on kOtherStages is enough.
constexpr VkAccessFlags kOtherWrites = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
constexpr VkAccessFlags kOtherAccess =
    kOtherWrites | VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT;

// The barrier before a copy: it waits for earlier kernels and copies, then moves the image from
// `from` to the role's layout. An undefined `from` lets the driver drop the pixels, so it suits
// only a target that is wholly overwritten.
constexpr VulkanImageLayoutTransition Enter(Role role, VkImageLayout from) {
  return {from,        role.layout,  kOtherWrites,
          role.access, kOtherStages, VK_PIPELINE_STAGE_TRANSFER_BIT};
}

// The mirror of Enter(). Its destination mask includes reads, because a kernel that follows may
// read what the copy wrote.
constexpr VulkanImageLayoutTransition Leave(Role role, VkImageLayout to) {
  return {role.layout, to, role.access, kOtherAccess, VK_PIPELINE_STAGE_TRANSFER_BIT, kOtherStages};
}

// Waiting on a fence does not by itself make device writes visible to the host, so a download
// needs this barrier too.
constexpr VulkanBufferLayoutTransition kCopyToHostRead{
    .src_access_mask = VK_ACCESS_TRANSFER_WRITE_BIT,
    .dst_access_mask = VK_ACCESS_HOST_READ_BIT,
    .src_stage_mask = VK_PIPELINE_STAGE_TRANSFER_BIT,
    .dst_stage_mask = VK_PIPELINE_STAGE_HOST_BIT,
};

// The casts would turn a negative size into a huge one, so callers must rule that out first. Depth
// is 1, as Vulkan demands for 2D images.
VkExtent3D Extent(int width, int height) {
  return {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1};
}

// The whole image, with packed rows in the buffer.
VkBufferImageCopy StageRegion(const VulkanTexture& texture) {
  // The buffer's offset, row length and image height stay 0, which Vulkan reads as rows packed to
  // the extent's width. That matches the size computed in CreateStageBuffer().
  return {.imageSubresource = kColorLayer,
          .imageExtent = Extent(texture.Width(), texture.Height())};
}

// Tests the far edges only; a negative origin needs its own check. Ending exactly on the edge is
// allowed: 100 + 28 fits a width of 128. The 64-bit sum keeps x = 2147483647 with width 1 from
// wrapping to a negative number.
bool Overhangs(const VulkanTexture& texture, cv::Point origin, cv::Size size) {
  return int64_t{origin.x} + size.width > texture.Width() ||
         int64_t{origin.y} + size.height > texture.Height();
}

// Without barriers, the caller must already have put the images into the layouts of kSource and
// kTarget, and must order the copy against other work itself. With them, both images must be in
// the general layout and come back to it.
void RecordImageCopy(VkCommandBuffer command_buffer, VkImage source, const cv::Rect& roi,
                     VkImage target, cv::Point position, bool with_barriers) {
  if (with_barriers) {
    Enter(kSource, kGeneral).Apply(command_buffer, source);
    // Names the real layout, not the undefined one, since a copy of a part must keep the target's
    // other pixels.
    Enter(kTarget, kGeneral).Apply(command_buffer, target);
  }
  const VkImageCopy region{
      .srcSubresource = kColorLayer,
      .srcOffset = {roi.x, roi.y, 0},
      .dstSubresource = kColorLayer,
      .dstOffset = {position.x, position.y, 0},
      .extent = Extent(roi.width, roi.height),
  };
  vkCmdCopyImage(command_buffer, source, kSource.layout, target, kTarget.layout, 1, &region);
  if (with_barriers) {
    Leave(kSource, kGeneral).Apply(command_buffer, source);
    Leave(kTarget, kGeneral).Apply(command_buffer, target);
  }
}

}  // namespace

Status VulkanTexture::CreateUploadStageBuffer(VkImageLayout old_layout) {
  // CopyFromStageBuffer() compares this with the final layout to choose where its barrier starts.
  layout_before_upload_ = old_layout;
  return CreateStageBuffer(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0, upload_stage_buffer_);
}

Status VulkanTexture::CreateDownloadStageBuffer(VkImageLayout old_layout) {
  layout_before_download_ = old_layout;
  // The host reads this buffer, and reads from uncached memory are slow. The upload stage is only
  // written by the host, so it asks for nothing extra.
  return CreateStageBuffer(VK_BUFFER_USAGE_TRANSFER_DST_BIT, VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                           download_stage_buffer_);
}

Status VulkanTexture::CreateStageBuffer(VkBufferUsageFlags usage,
                                        VkMemoryPropertyFlags memory_properties,
                                        std::shared_ptr<VulkanBuffer>& stage) {
  // Multiplied in 64 bits: 32768 x 32768 pixels of 4 bytes make 4294967296, one more than
  // UINT32_MAX, and are refused; in 32 bits the product would be 0. An uncreated texture skips
  // FormatBytes(), which logs an error for formats it does not take.
  const uint64_t size =
      created_ ? uint64_t{vulkan_utils::FormatBytes(format_)} * width_ * height_ : 0;
  HQC_RETURN_IF_ERROR(
      Refuse("hqc::VulkanTexture::CreateStageBuffer",
             {{!created_, "!created_", kUninited}, {size > UINT32_MAX, "size > UINT32_MAX"}}));
  return MakeStageBuffer(device_, static_cast<uint32_t>(size), usage, memory_properties, stage);
}

void VulkanTexture::CopyFromStageBuffer(VkCommandBuffer command_buffer) const {
  if (!HasUploadStage(upload_stage_buffer_)) return;
  // A second submission finds the image as the first left it. Since every pixel is replaced, the
  // undefined layout can stand for either.
  const VkImageLayout end = descriptor_layout();
  const VkImageLayout start = layout_before_upload_ == end ? end : VK_IMAGE_LAYOUT_UNDEFINED;
  const VkBufferImageCopy region = StageRegion(*this);
  Enter(kTarget, start).Apply(command_buffer, image());
  vkCmdCopyBufferToImage(command_buffer, upload_stage_buffer_->handle(), image(), kTarget.layout, 1,
                         &region);
  Leave(kTarget, end).Apply(command_buffer, image());
}

void VulkanTexture::CopyToStageBuffer(VkCommandBuffer command_buffer) const {
  if (!HasDownloadStage(download_stage_buffer_)) return;
  // No image can return to one of the two initial layouts.
  const VkImageLayout start = layout_before_download_;
  // Unlike an upload, this copy needs the old pixels, so its barrier must start from the true
  // layout. An image that started as preinitialized ends in the general layout; one that started
  // in any other usable layout goes back to it.
  const bool initial =
      start == VK_IMAGE_LAYOUT_UNDEFINED || start == VK_IMAGE_LAYOUT_PREINITIALIZED;
  const VkBuffer stage = download_stage_buffer_->handle();
  const VkBufferImageCopy region = StageRegion(*this);
  Enter(kSource, start).Apply(command_buffer, image());
  vkCmdCopyImageToBuffer(command_buffer, image(), kSource.layout, stage, 1, &region);
  // Must follow the copy whose writes it covers. The host still has to wait until the submission
  // has finished.
  kCopyToHostRead.Apply(command_buffer, stage, 0, download_stage_buffer_->size());
  Leave(kSource, initial ? kGeneral : start).Apply(command_buffer, image());
}

Status VulkanTexture::CheckCopy(const VulkanTexture* target, std::string_view null_text) const {
  // The whole list is evaluated before Refuse() looks at it, so the second condition needs its own
  // null test even though the first entry reports a null target.
  return Refuse(
      kCopyToTexture,
      {{!target, null_text}, {!created_ || !(target && target->created_), "!created_", kUninited}});
}

Status VulkanTexture::CopyToTexture(VkCommandBuffer command_buffer,
                                    const std::shared_ptr<VulkanTexture>& texture_ptr,
                                    bool with_barriers) const {
  // Has to return before the next list is built, because that list dereferences texture_ptr.
  HQC_RETURN_IF_ERROR(CheckCopy(texture_ptr.get(), "nullptr == texture_ptr"));
  HQC_RETURN_IF_ERROR(Refuse(
      kCopyToTexture, {{format_ != texture_ptr->Format(), "format_ != texture_ptr->Format()"},
                       {width_ != texture_ptr->Width() || height_ != texture_ptr->Height(),
                        "width_ != texture_ptr->Width() || height_ != texture_ptr->Height()"}}));
  RecordImageCopy(command_buffer, image(), {0, 0, width_, height_}, texture_ptr->image(), {0, 0},
                  with_barriers);
  return {};
}

Status VulkanTexture::CopyToTexture(VkCommandBuffer command_buffer,
                                    const std::shared_ptr<VulkanTexture>& dst_tex,
                                    const cv::Rect& roi, cv::Point dst_pos,
                                    bool with_barriers) const {
  // Vulkan forbids copies of zero extent. This comes before the checks, so an empty roi succeeds
  // whatever the other arguments are.
  if (roi.width == 0 || roi.height == 0) return {};
  HQC_RETURN_IF_ERROR(CheckCopy(dst_tex.get(), "nullptr == dst_tex"));
  // One minimum replaces six sign tests. Overhangs() would miss a negative origin: x = -8 with
  // width 16 ends at 8, inside a texture 64 wide.
  const int least = std::min({roi.x, roi.y, roi.width, roi.height, dst_pos.x, dst_pos.y});
  HQC_RETURN_IF_ERROR(
      Refuse(kCopyToTexture, {{format_ != dst_tex->Format(), "format_ != dst_tex->Format()"},
                              {least < 0, "roi or dst_pos is negative"},
                              {Overhangs(*this, roi.tl(), roi.size()),
                               "roi.x + roi.width > width_ || roi.y + roi.height > height_"},
                              {Overhangs(*dst_tex, dst_pos, roi.size()),
                               "dst_pos.x + roi.width > dst_tex->Width() || dst_pos.y + roi.height "
                               "> dst_tex->Height()"}}));
  RecordImageCopy(command_buffer, image(), roi, dst_tex->image(), dst_pos, with_barriers);
  return {};
}

}  // namespace hqc
