/*
 * Moves pixels between cv::Mat and VulkanTexture, through mapped linear memory or through stage
 * buffers, and compares the result with the same operation done by OpenCV. With stage buffers an
 * upload can be downloaded once commands have copied the buffer to the image and the image to the
 * other buffer, so those tests run the copies before reading back. Some tests replace Vulkan entry
 * points for the length of a scope, to make a driver call fail or to see which bytes are written.
 * Others pin the status codes of refused calls and the state a texture is left in.
 */
#include <unistd.h>

#include <climits>

#include "fixture.h"

namespace hqc {
namespace {

class Texture : public Fixture {
 protected:
  // Takes what was uploaded through the image and into the download stage buffer.
  void PassThroughImage(const VulkanTexture& texture) {
    Execute([&](auto& commands) {
      // The image has to be filled from the upload buffer before it is read into the download
      // buffer. The other way round, the download would return what the image held earlier.
      texture.CopyFromStageBuffer(commands.handle());
      texture.CopyToStageBuffer(commands.handle());
    });
  }

  // The height stays at 8, so the cases differ just in format, width and view format.
  static Status Create(VulkanTexture& texture, VkFormat format, int width,
                       VkFormat view_format = VK_FORMAT_UNDEFINED) {
    return texture.CreateTexture2D(format, width, 8, VK_IMAGE_USAGE_SAMPLED_BIT,
                                   VK_IMAGE_TILING_OPTIMAL, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                                   VK_IMAGE_LAYOUT_UNDEFINED, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                                   view_format);
  }
};

// The parameter says whether the transfers are staged.
class TextureTransfer : public Texture, public testing::WithParamInterface<bool> {
 protected:
  // Test bodies have to ask GetParam() again wherever the two kinds need different steps.
  std::shared_ptr<VulkanTexture> Make(int type) {
    return GetParam() ? StagedTexture(type) : LinearTexture(type);
  }
};

INSTANTIATE_TEST_SUITE_P(, TextureTransfer, testing::Bool(),
                         [](const auto& info) { return info.param ? "Staged" : "Direct"; });

// The corner patch ends at column 88 + 13 = 101 and row 30 + 7 = 37, the far edges of the picture,
// so an offset or pitch that is off by one shows. The inner region covers columns 80 to 94 and
// rows 25 to 33. It shares 7 x 4 pixels with the patch, so what is read back mixes both uploads.
TEST_P(TextureTransfer, WholeAndRegionEqualMatrixSlicing) {
  for (const int type : {CV_8UC1, CV_8UC4, CV_32FC1, CV_32FC2}) {
    SCOPED_TRACE(type);
    const auto texture = Make(type);
    cv::Mat expected = RandomImage(type);
    const cv::Rect corner(88, 30, 13, 7), inner(80, 25, 15, 9);
    const cv::Mat patch = RandomImage(type, corner.size());
    ASSERT_TRUE(IsOk(texture->Upload(expected, false, true)));
    // The flags false, true suit both kinds of texture, while here GetParam() names the path
    // outright.
    ASSERT_TRUE(IsOk(texture->UploadToROI(patch, corner.x, corner.y, GetParam(), false)));
    patch.copyTo(expected(corner));
    // A staged upload has so far reached the upload buffer alone, and the comparison below reads
    // the download buffer.
    if (GetParam()) PassThroughImage(*texture);

    EXPECT_EQ(MaxDifference(Downloaded(*texture, type), expected), 0);
    cv::Mat region = RandomImage(type, inner.size());
    ASSERT_TRUE(IsOk(texture->DownloadFromROI(region, inner.x, inner.y)));
    EXPECT_EQ(MaxDifference(region, expected(inner)), 0);
  }
}

TEST_P(TextureTransfer, ChannelsEqualMatrixSlicing) {
  for (const int depth : {CV_8U, CV_32F}) {
    const int type = CV_MAKETYPE(depth, 4);
    const auto texture = Make(type);
    cv::Mat expected = RandomImage(type), plane = RandomImage(depth), expected_plane;
    ASSERT_TRUE(IsOk(texture->Upload(expected, false, true)));
    // The staged path answers kNotImplement, yet the plane is expected in the picture for both
    // kinds, so the status does not mean that nothing was written.
    EXPECT_THAT(texture->Upload(plane, 3, false, true),
                IsStatus(GetParam() ? kNotImplement : kOk, ""));
    cv::insertChannel(plane, expected, 3);
    if (GetParam()) PassThroughImage(*texture);

    EXPECT_EQ(MaxDifference(Downloaded(*texture, type), expected), 0);
    ASSERT_TRUE(IsOk(texture->Download(plane, 2)));
    cv::extractChannel(expected, expected_plane, 2);
    EXPECT_EQ(MaxDifference(plane, expected_plane), 0);
  }
}

TEST_P(TextureTransfer, WhatDoesNotFitIsRefusedBeforeMapping) {
  const auto texture = Make(CV_8UC4);
  // A case that got as far as mapping would run into this failure, so a kInvalidParam that names
  // the failed condition shows that the arguments were checked first.
  const ScopedEntryPoint no_mapping(vkMapMemory,
                                    [](auto...) { return VK_ERROR_MEMORY_MAP_FAILED; });
  cv::Mat rgb(kSize, CV_8UC3), floats(kSize, CV_32FC1), low(36, 101, CV_8UC4),
      narrow(37, 100, CV_8UC4), patch(4, 4, CV_8UC4), wide_patch(4, 4, CV_32FC4);
  // The calls run while this table is built, so the replaced entry point has to be in place before
  // it. Examples: three channels starting at channel 2 need 2 + 3 = 5 of 4, and a 4-pixel patch at
  // column 98 ends at 102 of 101. The INT_MAX offset shows that the sum must not wrap around to a
  // small number. In the last case the floats have the right 4 bytes per pixel, so the refusal
  // comes from asking for the path this texture lacks.
  const std::pair<Status, std::string> cases[] = {
      {texture->Upload(rgb, false, true),
       "src_image.elemSize() != vulkan_utils::FormatBytes(format_)"},
      {texture->Upload(cv::Mat(), false, true), "src_image.elemSize() !="},
      {texture->Upload(low, false, true), "src_image.rows != height_"},
      {texture->Upload(narrow, false, true), "src_image.cols != width_"},
      {texture->Download(low), "dst_image.rows != height_"},
      {texture->Download(narrow), "dst_image.cols != width_"},
      {texture->Upload(rgb, 2, false, true), "channel + src_image.channels() > 4"},
      {texture->Upload(floats, 0, false, true), "4 * src_image.elemSize1() !="},
      {texture->Download(rgb, -1), "channel < 0"},
      {texture->Download(low, 0), "dst_image.rows != height_"},
      {texture->UploadToROI(patch, 98, 0, false, true), "src_image.cols + offset_x >"},
      {texture->UploadToROI(patch, -1, 0, false, true), "offset_x < 0"},
      {texture->DownloadFromROI(patch, 0, INT_MAX), "dst_image.rows + offset_y >"},
      {texture->DownloadFromROI(patch, 0, -4), "offset_y < 0"},
      {texture->DownloadTextureFromROI(wide_patch, 97, 33), "dst_image.elemSize() !="},
      {texture->Upload(floats, !GetParam(), false),
       GetParam() ? "tiling_" : "!upload_stage_buffer_"},
  };
  for (const auto& [status, message] : cases) {
    EXPECT_EQ(status.code, kInvalidParam) << message;
    EXPECT_THAT(status.message, testing::HasSubstr(message));
  }
  // An empty region asks for no bytes and succeeds although mapping would still fail here.
  cv::Mat empty;
  EXPECT_TRUE(IsOk(texture->DownloadTextureFromROI(empty, 0, 0)));
}

// A row of 10 floats is 40 bytes, which is also 5 pairs of 8 bytes. The reshape views the same
// values as two-channel pixels for the comparison.
TEST_F(Texture, StagedFloatsMayBeReadAsPairs) {
  const auto texture = StagedTexture(CV_32FC1, {10, 3});
  const cv::Mat image = RandomImage(CV_32FC1, {10, 3}).clone();
  ASSERT_TRUE(IsOk(texture->Upload(image, false, true)));
  PassThroughImage(*texture);
  cv::Mat pairs(3, 5, CV_32FC2);
  ASSERT_TRUE(IsOk(texture->Download(pairs)));
  EXPECT_EQ(MaxDifference(pairs, image.reshape(2)), 0);
}

TEST_F(Texture, DirectRowsBeginAtTheSubresourceOffset) {
  // The real function has to be saved before the entry point is replaced, or the replacement would
  // call itself. It is static, like the memory, so that the lambdas can use it without a capture.
  static const auto real = vkGetImageSubresourceLayout;
  static uint8_t memory[4096];
  const ScopedEntryPoint layout(vkGetImageSubresourceLayout,
                                [](VkDevice device, VkImage image, auto* part, auto* rows) {
                                  real(device, image, part, rows);
                                  rows->offset = 3;
                                  rows->rowPitch = 5;
                                });
  const ScopedEntryPoint map(
      vkMapMemory, [](VkDevice, VkDeviceMemory, VkDeviceSize, VkDeviceSize, VkFlags, void** data) {
        *data = memory;
        return VK_SUCCESS;
      });
  // The mapping was faked, so flushing and unmapping must be faked as well. The driver would
  // otherwise be handed memory that it never mapped.
  const ScopedEntryPoint flush(vkFlushMappedMemoryRanges, [](auto...) { return VK_SUCCESS; });
  const ScopedEntryPoint unmap(vkUnmapMemory, [](auto...) {});
  ASSERT_TRUE(IsOk(LinearTexture(CV_8UC1, {2, 2})
                       ->Upload(cv::Mat_<uint8_t>({2, 2}, {1, 2, 3, 4}), false, true)));
  // With offset 3 and pitch 5 the rows begin at bytes 3 and 8. The zeros between them show that
  // the padding is left alone.
  EXPECT_THAT(std::vector(memory, memory + 11),
              testing::ElementsAre(0, 0, 0, 1, 2, 0, 0, 0, 3, 4, 0));
}

TEST_F(Texture, CopiesBetweenTexturesCanBeRepeated) {
  const auto source = StagedTexture(CV_8UC4), target = StagedTexture(CV_8UC4);
  const cv::Rect roi(3, 5, 20, 10);
  const cv::Point position(81, 27);
  // The commands are recorded once and submitted three times, so the state the images are left in
  // must suit the start of the same recording. The region copy follows the whole copy because it
  // overwrites part of it. It ends at 81 + 20 = 101 and 27 + 10 = 37, the far corner.
  VulkanCommandBuffer commands(device_);
  ASSERT_TRUE(commands.Create().ok() && commands.Begin().ok());
  source->CopyFromStageBuffer(commands.handle());
  ASSERT_TRUE(IsOk(source->CopyToTexture(commands.handle(), target, true)));
  ASSERT_TRUE(IsOk(source->CopyToTexture(commands.handle(), target, roi, position, true)));
  target->CopyToStageBuffer(commands.handle());
  ASSERT_EQ(commands.End(), VK_SUCCESS);
  for (int round = 0; round < 3; ++round) {
    // New pixels in each round keep a leftover of the round before from passing.
    cv::Mat expected = RandomImage(CV_8UC4);
    ASSERT_TRUE(source->Upload(expected, false, true).ok() && commands.Submit(true).ok());
    expected(roi).copyTo(expected(cv::Rect(position, roi.size())));
    EXPECT_EQ(MaxDifference(Downloaded(*target, CV_8UC4), expected), 0);
  }
}

TEST_F(Texture, ImpossibleCopiesRecordNothing) {
  const auto source = LinearTexture(CV_8UC4), small = LinearTexture(CV_8UC4, {8, 8}),
             grey = LinearTexture(CV_8UC1);
  // Nothing can be recorded into a null command buffer, so these calls have to return before they
  // reach a Vulkan command. That holds for the region of no width too, which counts as success.
  const VkCommandBuffer none = VK_NULL_HANDLE;
  for (const Status& status :
       {source->CopyToTexture(none, small, true), source->CopyToTexture(none, grey, true),
        source->CopyToTexture(none, grey, {0, 0, 4, 4}, {0, 0}, true),
        source->CopyToTexture(none, small, {98, 0, 4, 4}, {0, 0}, true),
        source->CopyToTexture(none, small, {0, 0, 4, 4}, {0, 5}, true),
        source->CopyToTexture(none, small, {-1, 0, 4, 4}, {0, 0}, true)}) {
    EXPECT_EQ(status.code, kInvalidParam);
  }
  EXPECT_TRUE(IsOk(source->CopyToTexture(none, small, {0, 0, 0, 4}, {0, 0}, true)));
  const auto blank = std::make_shared<VulkanTexture>(device_);
  const auto also_blank = std::make_shared<VulkanTexture>(device_);
  EXPECT_EQ(source->CopyToTexture(none, nullptr, true).code, kInvalidParam);
  EXPECT_EQ(source->CopyToTexture(none, nullptr, {0, 0, 4, 4}, {0, 0}, true).code, kInvalidParam);
  EXPECT_EQ(blank->CopyToTexture(none, also_blank, true).code, kUninited);
  const support::LogCapture log;
  source->CopyToStageBuffer(none);
  source->CopyFromStageBuffer(none);
  EXPECT_TRUE(log.Contains("hqc: no out stage buffer, cann't copy to stage buffer"));
  EXPECT_TRUE(log.Contains("hqc: no in stage buffer, cann't copy from stage buffer"));
}

TEST_F(Texture, ExportWithoutAPlaceForTheHandleIsRefused) {
  const auto create = [&](VulkanTexture& texture, SharedMemoryHandle* handle) {
    return texture.CreateWin32ExternalTexture2D(
        VK_FORMAT_R8G8B8A8_UNORM, 8, 8, VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_TILING_OPTIMAL,
        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
        VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, handle);
  };
  VulkanTexture texture(device_);
  EXPECT_THAT(create(texture, nullptr), IsStatus(kInvalidParam, "nullptr == handle"));
  EXPECT_EQ(texture.image(), VK_NULL_HANDLE);
  // The start value of -1 shows that the call wrote the handle. The exported descriptor belongs to
  // the caller, who has to close it.
  SharedMemoryHandle handle = -1;
  ASSERT_TRUE(IsOk(create(texture, &handle)));
  EXPECT_GE(handle, 0);
  close(handle);
}

// One object goes through all the failures, so each must leave it fit for another attempt. The
// first format is refused by the texture's own list, the second passes that list and is refused by
// the driver.
TEST_F(Texture, CreationMayBeTriedUntilItSucceeds) {
  VulkanTexture texture(device_);
  EXPECT_THAT(Create(texture, VK_FORMAT_R16G16_UNORM, 8),
              IsStatus(kVulkanError, "unsupported format"));
  EXPECT_THAT(Create(texture, VK_FORMAT_R8G8B8_UNORM, 8),
              IsStatus(kVulkanError, "ERROR_FORMAT_NOT_SUPPORTED vkCreateImage failed!"));
  EXPECT_EQ(Create(texture, VK_FORMAT_R8_UNORM, -8).code, kInvalidParam);
  EXPECT_EQ(Create(texture, VK_FORMAT_R8_UNORM, 1 << 20).code, kInvalidParam);
  {
    // The image exists by the time its view fails, so this reaches the cleanup of a half-built
    // texture. The block puts the real function back before the creation that has to succeed.
    const ScopedEntryPoint failing(vkCreateImageView,
                                   [](auto...) { return VK_ERROR_OUT_OF_HOST_MEMORY; });
    EXPECT_EQ(Create(texture, VK_FORMAT_R8_UNORM, 8).code, kVulkanError);
  }
  EXPECT_EQ(texture.CreateUploadStageBuffer(VK_IMAGE_LAYOUT_GENERAL).code, kUninited);

  ASSERT_TRUE(IsOk(Create(texture, VK_FORMAT_R8G8B8A8_UNORM, 8, VK_FORMAT_R32_UINT)));
  // A second creation must not replace or release what the first one made, so the width is still 8
  // afterwards.
  EXPECT_THAT(Create(texture, VK_FORMAT_R8_UNORM, 4),
              IsStatus(kException, "resources is allocated"));
  EXPECT_EQ(texture.Width(), 8);
  const ScopedEntryPoint full(vkAllocateMemory,
                              [](auto...) { return VK_ERROR_OUT_OF_DEVICE_MEMORY; });
  EXPECT_THAT(texture.CreateDownloadStageBuffer(VK_IMAGE_LAYOUT_GENERAL),
              IsStatus(kVulkanError, "ERROR_OUT_OF_DEVICE_MEMORY vkAllocateMemory failed!"));
}

}  // namespace
}  // namespace hqc
