/*
 * Checks the format tables and name lookups of the Vulkan helpers against OpenCV's element sizes
 * and fixed expectations, including the answers for values the tables do not list.
 */
#include "fixture.h"

namespace hqc::vulkan_utils {
namespace {

TEST(Formats, SizesAgreeWithOpenCv) {
  for (const int depth : {CV_8U, CV_16U, CV_32F}) {
    for (int channels = 1; channels <= 4; ++channels) {
      const int type = CV_MAKETYPE(depth, channels);
      // For 16 bits just the single channel has a format. The others convert to the undefined
      // format, whose size is 0.
      const bool supported = depth != CV_16U || channels == 1;
      EXPECT_EQ(FormatBytes(ConvertOpencvImageType(type)), supported ? CV_ELEM_SIZE(type) : 0)
          << type;
    }
  }
  const support::LogCapture log;
  EXPECT_EQ(ConvertOpencvImageType(CV_8SC1), VK_FORMAT_UNDEFINED);
  EXPECT_TRUE(log.Contains("hqc: unsupport format:UNDEFINED"));
}

TEST(Formats, SupportedRanges) {
  for (int f = 0; f < 190; ++f) {
    const bool expected =
        (f >= 9 && f <= 50) || f == 70 || f == 71 || (f >= 74 && f <= 76) || (f >= 97 && f <= 121);
    EXPECT_EQ(IsSupportedFormat(static_cast<VkFormat>(f)), expected) << f;
  }
  // This enum value lies far above the loop's range, so it needs a check of its own.
  EXPECT_TRUE(IsSupportedFormat(VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM));
}

TEST(Names, UnlistedValuesHaveFallbacks) {
  // Success has no entry, so it gets the fallback too.
  EXPECT_EQ(VkResultName(VK_SUCCESS), "UNKNOWN_ERROR");
  EXPECT_EQ(DeviceTypeName(VK_PHYSICAL_DEVICE_TYPE_CPU), "UNKNOWN_DEVICE_TYPE");
  EXPECT_EQ(VkFormatName(VK_FORMAT_B8G8R8A8_SRGB), "B8G8R8A8_SRGB");
  EXPECT_EQ(VkFormatName(VK_FORMAT_R8_USCALED), "unknow format:11");
  EXPECT_EQ(DescriptorTypeName(VK_DESCRIPTOR_TYPE_SAMPLER), "unknow description type:0");
}

}  // namespace
}  // namespace hqc::vulkan_utils
