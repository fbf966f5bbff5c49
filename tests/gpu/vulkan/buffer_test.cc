/*
 * Checks VulkanBuffer against a model kept in host memory: what the tests upload, stage or copy is
 * read back with Download and compared with the same change made by OpenCV or worked out by hand.
 * The failure tests swap a Vulkan entry point through ScopedEntryPoint for one scope, or ask for
 * something impossible, and look at the returned Status and sometimes the captured log. Copies on
 * the device are recorded through Execute, and their results are read only after it returns.
 */
#include <climits>

#include "fixture.h"

namespace hqc {
namespace {

using Buffer = Fixture;

// The buffer knows no shape, so the caller names the type and kSize gives the rest. A function
// that returns a value cannot use ASSERT_TRUE: a failed download is recorded and the matrix is
// returned all the same.
cv::Mat Contents(VulkanBuffer& buffer, int type) {
  cv::Mat packed(kSize, type);
  EXPECT_TRUE(IsOk(buffer.Download(packed.data, packed.total() * packed.elemSize())));
  return packed;
}

// `expected` mirrors the buffer: each upload is repeated on it with plain OpenCV, so a later step
// also shows whether an earlier one wrote outside its region.
TEST_F(Buffer, TransfersEqualMatrixSlicing) {
  // One, two, four and eight bytes a channel, so a pixel of four channels takes 4 to 32 bytes.
  for (const int depth : {CV_8U, CV_16U, CV_32F, CV_64F}) {
    SCOPED_TRACE(depth);
    const int type = CV_MAKETYPE(depth, 4);
    cv::Mat expected = RandomImage(type);
    const auto buffer = HostBuffer(expected.total() * expected.elemSize());
    ASSERT_TRUE(IsOk(buffer->Upload(expected)));

    const cv::Rect corner(90, 30, 11, 7);
    const cv::Mat patch = RandomImage(type, corner.size());
    // The last two arguments are the size of the whole image, from which the row stride follows.
    // The patch covers columns 90 to 100 and rows 30 to 36.
    ASSERT_TRUE(IsOk(buffer->UploadToROI(patch, corner.x, corner.y, kSize.width, kSize.height)));
    patch.copyTo(expected(corner));

    const cv::Mat pair = RandomImage(CV_MAKETYPE(depth, 2));
    // Two channels go into a four-channel image from channel 2 on; channels 0 and 1 must survive.
    // The pairs below say the same: source 0 to 2, source 1 to 3.
    ASSERT_TRUE(IsOk(buffer->Upload(pair, 2, 4)));
    cv::mixChannels(pair, expected, {0, 2, 1, 3});
    EXPECT_EQ(MaxDifference(Contents(*buffer, type), expected), 0);

    // Random contents keep a download that writes nothing from passing as a match.
    cv::Mat whole = RandomImage(type), band(5, kSize.width, type), plane = RandomImage(depth),
            expected_plane;
    ASSERT_TRUE(IsOk(buffer->Download(whole)));
    EXPECT_EQ(MaxDifference(whole, expected), 0);
    // Five rows from row 32 on, that is 32 to 36, which overlap the patch written above.
    ASSERT_TRUE(IsOk(buffer->DownloadFromROI(band, 0, 32, kSize.width, kSize.height)));
    EXPECT_EQ(MaxDifference(band, expected.rowRange(32, 37)), 0);
    ASSERT_TRUE(IsOk(buffer->Download(plane, 1, 4)));
    cv::extractChannel(expected, expected_plane, 1);
    EXPECT_EQ(MaxDifference(plane, expected_plane), 0);
  }
}

TEST_F(Buffer, WhatDoesNotFitIsRefusedBeforeMapping) {
  const auto buffer = HostBuffer(4096);
  // With mapping made to fail, a check that came too late would show as kVulkanError in place of
  // kInvalidParam.
  const ScopedEntryPoint no_mapping(vkMapMemory,
                                    [](auto...) { return VK_ERROR_MEMORY_MAP_FAILED; });
  cv::Mat small(4, 4, CV_8UC2), large(64, 65, CV_8UC1), cube({2, 2, 2}, CV_8UC1, cv::Scalar());
  // The calls run while this array is built. `large` has 64 * 65 = 4160 bytes, over the 4096 of
  // the buffer; its first 16 rows, as one channel of four, span 16 * 65 * 4 = 4160 too. INT_MAX +
  // 4 does not fit an int, and 65536 * 65536 is 0 in 32 bits, yet both must be refused.
  const std::pair<Status, std::string> cases[] = {
      {buffer->Upload(large.data, 4097), "mem_reqs.size < size"},
      {buffer->Download(large.data, 4097), "mem_reqs.size < size"},
      {buffer->Upload(nullptr, 16), "data == nullptr"},
      {buffer->Download(nullptr, 16), "data == nullptr"},
      {buffer->Upload(large),
       "mem_reqs.size < src_image.rows * src_image.cols * src_image.elemSize()"},
      {buffer->Download(large),
       "mem_reqs.size < dst_image.rows * dst_image.cols * dst_image.elemSize()"},
      {buffer->Upload(cube), "src_image.dims > 2"},
      {buffer->Upload(large.rowRange(0, 16), 0, 4),
       "mem_reqs.size < src_image.rows * src_image.cols * 4 * src_image.elemSize1()"},
      {buffer->Upload(small, 3, 4), "channel < 0 || channel + src_image.channels() > 4"},
      {buffer->Download(small, -1, 4), "channel < 0 || channel + dst_image.channels() > 4"},
      {buffer->Download(small, 0, 3), "channels != 4"},
      {buffer->UploadToROI(small, 5, 5, 8, 8), "src_image.rows + offset_y > tex_h"},
      {buffer->DownloadFromROI(small, INT_MAX, 0, 8, 8), "dst_image.cols + offset_x > tex_w"},
      {buffer->DownloadFromROI(small, 0, -1, 8, 8), "offset_x < 0 || offset_y < 0"},
      {buffer->UploadToROI(small, 0, 0, 1 << 16, 1 << 16),
       "mem_reqs.size < tex_w * tex_h * src_image.elemSize()"},
  };
  for (const auto& [status, message] : cases) EXPECT_THAT(status, IsStatus(kInvalidParam, message));
  // An empty image is a success that never reaches the mapping, while the valid upload after it
  // does, which proves that the replacement was in force.
  EXPECT_TRUE(IsOk(buffer->Upload(cv::Mat())));
  EXPECT_THAT(buffer->Upload(small),
              IsStatus(kVulkanError, "ERROR_MEMORY_MAP_FAILED vkMapMemory failed!"));
}

TEST_F(Buffer, FailedFlushIsReportedAndLeavesTheMemoryUnmapped) {
  const auto buffer = HostBuffer(4);
  {
    const ScopedEntryPoint failing(vkFlushMappedMemoryRanges,
                                   [](auto...) { return VK_ERROR_OUT_OF_HOST_MEMORY; });
    const support::LogCapture log;
    EXPECT_EQ(buffer->Upload("abc", 4).code, kVulkanError);
    EXPECT_TRUE(log.Contains(
        "hqc: vulkan error -1 :ERROR_OUT_OF_HOST_MEMORY vkFlushMappedMemoryRanges failed!"));
  }
  // Vulkan forbids mapping memory that is already mapped, so this upload relies on the failed one
  // having unmapped it.
  EXPECT_TRUE(IsOk(buffer->Upload("abc", 4)));
}

TEST_F(Buffer, StagedUploadArrivesOnlyWithItsCopy) {
  const auto buffer = HostBuffer(4);
  char text[4];
  // "old" goes in before the stage buffer exists and so lands directly; later uploads go to the
  // stage, while Download keeps reading the buffer itself.
  ASSERT_TRUE(buffer->Upload("old", 4).ok() && buffer->CreateUploadStageBuffer().ok());
  ASSERT_TRUE(buffer->Upload("new", 4).ok() && buffer->Download(text, 4).ok());
  EXPECT_STREQ(text, "old");
  Execute([&](auto& commands) { buffer->CopyFromStageBuffer(commands.handle()); });
  ASSERT_TRUE(IsOk(buffer->Download(text, 4)));
  EXPECT_STREQ(text, "new");
}

TEST_F(Buffer, CopyTakesTheSmallerSize) {
  const auto small = HostBuffer(2), large = HostBuffer(6), middle = HostBuffer(4);
  ASSERT_TRUE(small->Upload("AB", 2).ok() && large->Upload("abcdef", 6).ok());
  // Two bytes turn "abcdef" into "ABcdef", then four of those reach `middle`. The second copy
  // reads what the first wrote, so their order on the device matters.
  Execute([&](auto& commands) {
    small->CopyToBuffer(commands.handle(), large);
    large->CopyToBuffer(commands.handle(), middle);
  });
  std::string text(4, ' ');
  ASSERT_TRUE(IsOk(middle->Download(text.data(), text.size())));
  EXPECT_EQ(text, "ABcd");

  // A copy with a side that does not exist records nothing, under the validation layer's eye.
  const auto blank = std::make_shared<VulkanBuffer>(device_);
  const support::LogCapture log;
  Execute([&](auto& commands) {
    small->CopyToBuffer(commands.handle(), nullptr);
    small->CopyToBuffer(commands.handle(), blank);
    blank->CopyToBuffer(commands.handle(), middle);
  });
  ASSERT_TRUE(IsOk(middle->Download(text.data(), text.size())));
  EXPECT_EQ(text, "ABcd");
  EXPECT_TRUE(log.Contains("hqc: hqc::VulkanBuffer::CopyToBuffer: !buffer_"));
}

TEST_F(Buffer, UnavailableMemoryFailsCreation) {
  VulkanBuffer buffer(device_);
  EXPECT_THAT(buffer.Create(16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                            VK_MEMORY_PROPERTY_PROTECTED_BIT, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER),
              IsStatus(kVulkanError, "memory requirement not match"));
  // A failed Create leaves nothing to upload to, but the same object may try Create again, as
  // below.
  EXPECT_EQ(buffer.Upload("a", 1).code, kInvalidParam);
  // More than the memory heap holds is refused before the driver is asked, as a driver that keeps
  // to its heap answers; the buffer is then unusable.
  EXPECT_THAT(buffer.Create(UINT32_MAX, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER),
              IsStatus(kVulkanError, "ERROR_OUT_OF_DEVICE_MEMORY vkAllocateMemory failed!"));
  EXPECT_EQ(buffer.Upload("a", 1).code, kInvalidParam);
}

}  // namespace
}  // namespace hqc
