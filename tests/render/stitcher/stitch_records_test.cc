/*
 * Covers the step that turns OpenCV lookup maps into CPU images, and the copy and ownership rules
 * of the records that carry them. The conversion tests feed in matrices and compare the image
 * bytes with the source pixels, or expect a null pointer where the map is refused. The remaining
 * tests assign, reset and fill the records directly, without a stitcher. No state passes from one
 * test to the next.
 */
#include "render/stitcher/stitch_records.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/log_capture.h"

namespace qelrender {
namespace {

TEST(StitchRecordsTest, UVMapImageInterleavesBothMaps) {
  cv::Mat left(2, 4, CV_32FC2), right(2, 4, CV_32FC2);
  cv::randu(left, 0.0f, 1.0f);
  cv::randu(right, 0.0f, 1.0f);
  const auto image = StitchUVMapFrom(left, right);
  EXPECT_EQ(image->GetWidth(), 4u);
  EXPECT_EQ(image->GetHeight(), 2u);
  EXPECT_EQ(image->GetFormat(), ColorFormat::FLOAT4);
  EXPECT_EQ(image->GetUsage(), 1);
  // 4 x 2 pixels of four floats each: 8 * 16 = 128 bytes.
  ASSERT_EQ(image->Size(), 128);
  const auto* px = reinterpret_cast<const float*>(image->Data());
  EXPECT_EQ(px[0], left.at<cv::Vec2f>(0, 0)[0]);
  EXPECT_EQ(px[1], left.at<cv::Vec2f>(0, 0)[1]);
  EXPECT_EQ(px[2], right.at<cv::Vec2f>(0, 0)[0]);
  EXPECT_EQ(px[3], right.at<cv::Vec2f>(0, 0)[1]);
  // Pixel 7 is row 1, column 3 (1 * 4 + 3). Each pixel takes four floats, left pair first, so + 2
  // lands on the first float of the right map.
  EXPECT_EQ(px[4 * 7 + 2], right.at<cv::Vec2f>(1, 3)[0]);
}

TEST(StitchRecordsTest, AlphaMapImageCopiesPaddedRows) {
  cv::Mat wide(3, 9, CV_32FC1);
  cv::randu(wide, 0.0f, 1.0f);
  // A view into a wider matrix: each row holds 5 floats (20 bytes) but the next row starts 9
  // floats (36 bytes) later. Copying the map as one block would pull in columns outside the view.
  const cv::Mat alpha = wide(cv::Rect(2, 0, 5, 3));
  const auto image = StitchAlphaMapFrom(alpha);
  EXPECT_EQ(image->GetWidth(), 5u);
  EXPECT_EQ(image->GetHeight(), 3u);
  EXPECT_EQ(image->GetFormat(), ColorFormat::FLOAT1);
  EXPECT_EQ(image->GetUsage(), 2);
  ASSERT_EQ(image->Size(), 5 * 3 * 4);
  const auto* px = reinterpret_cast<const float*>(image->Data());
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 5; ++c) EXPECT_EQ(px[r * 5 + c], alpha.at<float>(r, c));
  }
  // The image owns its bytes.
  wide.setTo(0);
  EXPECT_NE(px[0], 0.0f);
}

// Maps of another type or shape give no image: neither a stop nor rows read past their ends.
TEST(StitchRecordsTest, MapsOfAnotherTypeOrSizeGiveNoImage) {
  const cv::Mat uv(2, 4, CV_32FC2, cv::Scalar::all(0.5f));
  const struct {
    const char* name;
    cv::Mat left, right;
  } uvCases[] = {
      {"right smaller", uv, cv::Mat(2, 3, CV_32FC2, cv::Scalar::all(0.5f))},
      {"right larger", uv, cv::Mat(3, 4, CV_32FC2, cv::Scalar::all(0.5f))},
      {"left of one channel", cv::Mat(2, 4, CV_32FC1, cv::Scalar(0.5f)), uv},
      {"right of doubles", uv, cv::Mat(2, 4, CV_64FC2, cv::Scalar::all(0.5))},
  };
  for (const auto& c : uvCases) EXPECT_EQ(StitchUVMapFrom(c.left, c.right), nullptr) << c.name;
  const cv::Mat alphaCases[] = {cv::Mat(2, 2, CV_32FC2), cv::Mat(2, 2, CV_8UC1), cv::Mat()};
  for (const cv::Mat& alpha : alphaCases) {
    EXPECT_EQ(StitchAlphaMapFrom(alpha), nullptr) << alpha.type();
    EXPECT_EQ(FloatImageFrom(alpha, kColorAdjustMap), nullptr) << alpha.type();
  }
  // The map used in the cases above is accepted when it stands on both sides, so those refusals
  // come from the altered side.
  ASSERT_NE(StitchUVMapFrom(uv, uv), nullptr);
}

// Maps whose images would pass the 32-bit byte count. The headers claim more than their buffer
// holds: a refusal reads none of it.
TEST(StitchRecordsTest, MapsPastTheImageSizeGiveNoImage) {
  float buffer[16] = {};
  // Each input alone would take 2^30 bytes, which still fits. Only the joined image, at 16 bytes a
  // pixel, passes the limit.
  const cv::Mat uv(1, 1 << 27, CV_32FC2, buffer);  // 2^31 bytes as FLOAT4
  EXPECT_EQ(StitchUVMapFrom(uv, uv), nullptr);
  // 2^32 pixels: here even the pixel count would wrap to 0 in 32 bits, so a check made after a
  // 32-bit multiplication would let it through.
  const cv::Mat tall(1 << 16, 1 << 16, CV_32FC2, buffer);
  EXPECT_EQ(StitchUVMapFrom(tall, tall), nullptr);
  // The pixel count fits an int, but 600,000,000 * 4 = 2,400,000,000 bytes is above 2,147,483,647.
  const cv::Mat alpha(1, 600'000'000, CV_32FC1, buffer);
  EXPECT_EQ(FloatImageFrom(alpha, kColorAdjustMap), nullptr);
  EXPECT_EQ(StitchAlphaMapFrom(cv::Mat(1 << 16, 1 << 15, CV_32FC1, buffer)), nullptr);
}

TEST(StitchRecordsTest, ResultAssignmentFollowsTheSourceQuaternion) {
  // The two sources fill opposite fields, so each assignment below has to clear what the target
  // held as well as set what it lacks.
  StitchResult with;
  with.uvLookupMap = std::make_shared<ImageCPUData>(1, 1, ColorFormat::FLOAT4, kUVLookupMap);
  with.calmtrackQuat = glm::quat(1, 0, 0, 0);
  StitchResult without;
  without.alphaLookupMap = std::make_shared<ImageCPUData>(1, 1, ColorFormat::FLOAT1, 2);

  StitchResult target = with;
  EXPECT_TRUE(target.calmtrackQuat.has_value());
  EXPECT_EQ(target.uvLookupMap, with.uvLookupMap);  // shared, not copied
  target = without;
  EXPECT_FALSE(target.calmtrackQuat.has_value());
  EXPECT_EQ(target.uvLookupMap, nullptr);
  EXPECT_EQ(target.alphaLookupMap, without.alphaLookupMap);
  target = with;
  ASSERT_TRUE(target.calmtrackQuat.has_value());
  EXPECT_EQ(*target.calmtrackQuat, *with.calmtrackQuat);

  target.Reset();
  EXPECT_EQ(target.uvLookupMap, nullptr);
  EXPECT_EQ(target.alphaLookupMap, nullptr);
  EXPECT_FALSE(target.calmtrackQuat.has_value());
}

TEST(StitchRecordsTest, ImageTakesAFilledBufferOver) {
  const float values[] = {1.0f, 2.0f};
  chisel::WritableBufferRef buffer(values, sizeof(values));
  ImageCPUData image(2, 1, ColorFormat::FLOAT1, kColorAdjustMap);
  EXPECT_EQ(image.Size(), 0);
  // The size now comes from the buffer: two floats, 8 bytes. Until this assignment the image had
  // its width, height and format but no bytes.
  image = std::move(buffer);
  ASSERT_EQ(image.Size(), 8);
  EXPECT_EQ(std::memcmp(image.Data(), values, 8), 0);
  EXPECT_FALSE(image.IsWritable());
  const ImageCPUData copied(2, 1, ColorFormat::FLOAT1, kColorAdjustMap, values, 8);
  EXPECT_EQ(std::memcmp(copied.Data(), values, 8), 0);
  EXPECT_NE(copied.Data(), reinterpret_cast<const uint8_t*>(values));
}

// Bytes that are not there make an empty image, not a read of null or a failed check.
TEST(StitchRecordsTest, ImageOfMissingBytesIsEmpty) {
  const float values[] = {1.0f, 2.0f};
  const struct {
    const char* name;
    const void* data;
    int32_t size;
    int32_t kept;
  } cases[] = {
      {"null with a size", nullptr, 64, 0},
      {"negative size", values, -5, 0},
      {"null and negative", nullptr, -1, 0},
      {"null and empty", nullptr, 0, 0},
      {"no bytes", values, 0, 0},
      {"all bytes", values, 8, 8},
  };
  for (const auto& c : cases) {
    // Capturing starts before the image is built, because the message comes from the constructor.
    support::LogCapture log;
    const ImageCPUData image(2, 1, ColorFormat::FLOAT1, kColorAdjustMap, c.data, c.size);
    EXPECT_EQ(image.Size(), c.kept) << c.name;
    EXPECT_EQ(image.GetWidth(), 2u) << c.name;
    // Only a negative size, or null with a positive size, is logged. A size of zero gives an empty
    // image silently, whether the pointer is null or not.
    EXPECT_EQ(log.Contains("copies nothing"), c.size < 0 || (c.data == nullptr && c.size > 0))
        << c.name;
  }
}

}  // namespace
}  // namespace qelrender
