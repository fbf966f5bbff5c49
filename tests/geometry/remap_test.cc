/*
 * Checks bilinear and nearest-pixel remapping against cv::remap in its wrapping mode and against
 * small answers worked by hand. Noise and Positions make repeatable images and maps, and
 * WrappedByOpenCv turns them into a float reference, so that rounding can be judged apart from
 * interpolation. The hand-worked tests cover kept channels, positions that are not finite,
 * clamping, and inputs that must leave the destination alone.
 */
#include "geometry/remap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>

#include "geometry/angles.h"
#include "geometry/mat33.h"
#include "geometry/wrap_sampling.h"

namespace hqc {
namespace {

using testing::ElementsAre;

cv::Mat Noise(cv::Size size, int type, double low, double high) {
  cv::Mat image(size, type);
  // Seeded afresh at each call, so equal arguments give equal images.
  cv::RNG(7).fill(image, cv::RNG::UNIFORM, low, high);
  return image;
}

// Positions in and all round a small image, on the 1/32 grid that cv::remap resolves exactly.
cv::Mat Positions(cv::Size size) {
  cv::Mat map;
  Noise(size, CV_32SC2, -20 * 32, 40 * 32).convertTo(map, CV_32F, 1.0 / 32);
  return map;
}

cv::Mat WrappedByOpenCv(const cv::Mat& src, const cv::Mat& map) {
  cv::Mat floats;
  cv::Mat out;
  // In floats the reference keeps its fractions; remapping bytes would return values already
  // rounded.
  src.convertTo(floats, CV_32F);
  cv::remap(floats, out, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
  return out;
}

TEST(Mat33, RotationsMultiplyOnTheRight) {
  Eigen::Matrix<float, 3, 3, Eigen::RowMajor> m = Eigen::Matrix3f::Identity();
  const std::span<float, 9> elements(m.data(), 9);
  // 370 degrees must act as 10, and the last call becomes the rightmost factor of the product.
  RotateAroundZ(370, elements);
  RotateAroundY(-20, elements);
  RotateAroundX(30, elements);
  const auto turn = [](double degrees, int axis) {
    return Eigen::AngleAxisf(tvq::ToRadians(degrees), Eigen::Vector3f::Unit(axis));
  };
  EXPECT_TRUE(m.isApprox((turn(10, 2) * turn(-20, 1) * turn(30, 0)).toRotationMatrix()));
}

TEST(Remap, FloatFormsAgreeWithOpenCv) {
  const cv::Mat coords = Positions({23, 17});
  const cv::Mat map = Noise({13, 11}, CV_32FC2, 0, 1);
  const cv::Mat image = Noise({13, 11}, CV_32FC1, 0, 1);
  const auto composed = ComposeMaps(coords.ptr<float>(), map.ptr<float>(), 23, 17, 13, 11);
  EXPECT_LT(cv::norm(cv::Mat(17, 23, CV_32FC2, composed.get()), WrappedByOpenCv(map, coords)),
            1e-4);
  const auto sampled = RemapFloatByMap(image.ptr<float>(), coords.ptr<float>(), 13, 11, 23, 17);
  EXPECT_LT(cv::norm(cv::Mat(17, 23, CV_32F, sampled.get()), WrappedByOpenCv(image, coords)), 1e-4);

  // Column ranges keep the row steps of their parents: 46 floats for 14 used in the coordinates,
  // 26 for 10 in the map, 20 for 14 in the output.
  const cv::Mat some_coords = coords.colRange(2, 9);
  const cv::Mat some_map = map.colRange(1, 6);
  cv::Mat out = cv::Mat(17, 10, CV_32FC2).colRange(0, 7);
  RemapMapBilinearWrap(some_coords.ptr<float>(), some_map.ptr<float>(), out.ptr<float>(), 7, 17, 5,
                       11, some_coords.step1(), some_map.step1(), out.step1());
  EXPECT_LT(cv::norm(out, WrappedByOpenCv(some_map.clone(), some_coords)), 1e-4);
}

TEST(Remap, ByteFormRoundsLikeOpenCv) {
  const cv::Mat map = Positions({23, 17});
  const cv::Mat image = Noise({9, 9}, CV_8UC3, 0, 256);
  // On an axis of 9 pixels a normalised unit spans 9 - 1 = 8 pixels. Dividing by 8, a power of
  // two, adds no rounding.
  const cv::Mat normalized = map / 8;
  const auto out =
      RemapU8ByMap(image.data, normalized.ptr<float>(), 9, 9, 23, 17, 3, kNormalizedMap);
  cv::Mat floats;
  cv::Mat(17, 23, CV_8UC3, out.get()).convertTo(floats, CV_32F);
  // Rounding to nearest strays at most 0.5 from the reference, where truncation could come close
  // to 1.
  EXPECT_LE(cv::norm(floats, WrappedByOpenCv(image, map), cv::NORM_INF), 0.501);
}

TEST(Remap, ChannelsBeyondTheSourceAreKeptAndSamplersTruncate) {
  // Halfway between pixels (10, 20) and (11, 40) lie 10.5 and 30. The remap rounds 10.5 to 11, the
  // byte sampler cuts it to 10 and the float form keeps it. The third byte has no source channel
  // and stays 9.
  const uint8_t image[] = {10, 20, 11, 40};
  const float map[] = {0.5f, 0};
  uint8_t pixel[] = {9, 9, 9};
  RemapU8ByMapChannels(image, pixel, map, 2, 1, 1, 1, 2, 3, 0);
  EXPECT_THAT(pixel, ElementsAre(11, 30, 9));
  SampleThroughMapToU8(image, map, 0, 0, pixel, 2, 1, 1, 1, 2, 3, kNormalizedMap);
  EXPECT_THAT(pixel, ElementsAre(10, 30, 9));
  float values[2];
  SampleThroughMap(image, map, 0, 0, values, 2, 1, 1, 1, 2, 0);
  EXPECT_THAT(values, ElementsAre(10.5, 30));
}

TEST(Remap, AwkwardPositionsStayInsideTheImage) {
  const uint8_t image[] = {10, 20, 30, 40};
  // In float, -1e-10 plus the width 4 is exactly 4, which must become column 0. At -0.25 the
  // position is 3.75: a quarter of 40 and three quarters of 10 make 17.5, cut to 17. Positions
  // that are not finite write 0 over the 99.
  const struct {
    float x;
    int expected;
  } cases[] = {{-1e-10f, 10}, {-4, 10}, {-0.25f, 17}, {1e30f, 10}, {NAN, 0}, {-INFINITY, 0}};
  for (const auto& c : cases) {
    uint8_t value = 99;
    SampleBilinearWrapU8ToU8(image, c.x, 0, &value, 4, 1, 1, 1);
    EXPECT_EQ(value, c.expected) << c.x;
  }
}

TEST(Remap, NormalizedMapTruncatesAndClamps) {
  const cv::Mat map =
      (cv::Mat_<cv::Vec2f>(1, 3) << cv::Vec2f(0.49f, -1), cv::Vec2f(1, 0.5f), cv::Vec2f(NAN, NAN));
  // Scaled by 5 - 1 = 4, 0.49 gives 1.96 and column 1; a scale of 5 would give column 2. An
  // undefined coordinate ends on the last pixel.
  const cv::Point expected[] = {{1, 0}, {4, 2}, {4, 4}};
  for (const int type : {CV_8UC1, CV_8UC2, CV_8UC3, CV_16UC1, CV_16UC2, CV_16UC3}) {
    const cv::Mat src = Noise({5, 5}, type, 0, 255);
    cv::Mat dst(2, 6, type);
    RemapByNormalizedMap(src, dst, map);
    for (int col = 0; col < 6; ++col) {
      const cv::Size one(1, 1);
      EXPECT_EQ(cv::norm(dst({{col, 1}, one}), src({expected[col / 2], one})), 0);
    }
  }
  cv::Mat floats(1, 1, CV_32FC1);
  EXPECT_THROW(RemapByNormalizedMap(floats.clone(), floats, map), const char*);
}

TEST(Remap, NormalizedMapWritesNothingThatItCannotRead) {
  // A cv::Mat of three dimensions holds data but reports -1 rows and columns, so a check for null
  // data would let it through.
  const int three_dims[] = {2, 2, 2};
  const cv::Mat map(2, 2, CV_32FC2, cv::Scalar(0.5, 0.5));
  const cv::Mat src = Noise({5, 5}, CV_16UC3, 0, 255);
  const struct {
    const char* what;
    cv::Mat src, map;
    int dst_type;
  } cases[] = {
      {"an empty source", cv::Mat(), map, CV_8UC1},
      {"an empty map", src, cv::Mat(), CV_16UC3},
      {"a map of three dimensions", src, cv::Mat(3, three_dims, CV_32FC2), CV_16UC3},
      {"a map of one channel", src, cv::Mat(2, 2, CV_32FC1, cv::Scalar(0.5)), CV_16UC3},
      {"a destination of smaller pixels", src, map, CV_8UC1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat dst(4, 4, c.dst_type, cv::Scalar::all(77));
    const cv::Mat before = dst.clone();
    RemapByNormalizedMap(c.src, dst, c.map);
    EXPECT_EQ(cv::norm(dst, before, cv::NORM_INF), 0);
  }
}

TEST(Remap, MaxNeighborClampsToTheImage) {
  const cv::Mat mask = (cv::Mat_<uint8_t>(2, 3) << 9, 1, 2, 3, 5, 4);
  EXPECT_EQ(SampleMaxNeighbor(mask, {-3, -3}), 9);
  // Truncated to (1, 0), the neighbours are 1, 2, 5 and 4; rounding 1.9 up to column 2 would give
  // 4.
  EXPECT_EQ(SampleMaxNeighbor(mask, {1.9f, 0.2f}), 5);
  EXPECT_EQ(SampleMaxNeighbor(mask, {7, 7}), 4);
  // An image without pixels has no neighbours to read.
  const int three_dims[] = {2, 2, 2};
  EXPECT_EQ(SampleMaxNeighbor(cv::Mat(), {0, 0}), 0);
  EXPECT_EQ(SampleMaxNeighbor(cv::Mat(3, three_dims, CV_8UC1, cv::Scalar(9)), {0, 0}), 0);
}

}  // namespace
}  // namespace hqc
