/*
 * Runs MapLineImage on small planes and compares the two belts it writes with a CPU model of the
 * same sampling. A test fills a plane, wraps its coordinate maps and output belts in textures,
 * prepares the helper through InitLineImageKernel for the belt size, and only then maps and
 * downloads. The plane and textures live in the fixture, which lets its destructor release them
 * before it counts live resources on the host build. Other tests pass missing, empty or undersized
 * inputs and check the status returned.
 */
#include "stitch/cuda/line_image_kernel.h"

#include <gmock/gmock.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <memory>

#include "support/cuda.h"
#include "support/log_capture.h"

namespace tvq::stitcher {
namespace {

using hqc::cud::CudBuffer2D;
using hqc::cud::CudTexture;

class LineImage : public testing::Test {
 protected:
  LineImage() { support::UseCudaDevice(); }
#ifndef TELVANOR_CUDA_DEVICE
  // Members are destroyed only after this body has run, so both are emptied by hand first;
  // otherwise the count would still include what they hold.
  ~LineImage() override {
    textures_ = {};
    plane_.reset();
    EXPECT_EQ(hostcuda::LiveResourceCount(), 0);
  }
#endif

  std::shared_ptr<CudTexture> MapTexture(const cv::Mat& map) {
    auto texture = std::make_shared<CudTexture>();
    texture->SetTextureDesc(cudaAddressModeClamp, cudaFilterModeLinear, cudaReadModeElementType, 1);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(texture->Create(map.cols, map.rows, CV_32FC2, CudTexture::kSampled).ok());
    EXPECT_TRUE(texture->Upload(map).ok());
    return texture;
  }
  std::shared_ptr<CudTexture> LineTexture(cv::Size size) {
    auto texture = std::make_shared<CudTexture>();
    EXPECT_TRUE(texture
                    ->Create(size.width, size.height, CV_8UC1,
                             CudTexture::kSampled | CudTexture::kSurfaceWrite)
                    .ok());
    return texture;
  }

  // The belt from its definition: bilinear at (u w, v h) clamped, neighbours stopping at the
  // edges, rounded to even.
  static cv::Mat Expected(const cv::Mat& plane, const cv::Mat& map) {
    cv::Mat belt(map.size(), CV_8UC1);
    // forEach may run on several threads; each call writes only its own pixel. The position is
    // given as row, then column.
    belt.forEach<uchar>([&](uchar& out, const int* at) {
      const cv::Vec2f uv = map.at<cv::Vec2f>(at[0], at[1]);
      // There is no half-pixel shift: on a plane 41 wide, u = 6.5 / 41 falls midway between
      // columns 6 and 7, and u = 1 gives 41, clamped to 40.
      const float sx = std::clamp(uv[0] * plane.cols, 0.f, plane.cols - 1.f);
      const float sy = std::clamp(uv[1] * plane.rows, 0.f, plane.rows - 1.f);
      // The cast truncates, which equals floor here because the clamp has removed negative values.
      const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
      // At the last column x0 + 1 would lie outside the plane, so the neighbour becomes the pixel
      // itself.
      const int x1 = std::min(x0 + 1, plane.cols - 1), y1 = std::min(y0 + 1, plane.rows - 1);
      const float fx = sx - x0, fy = sy - y0;
      const auto p = [&](int y, int x) { return static_cast<float>(plane.at<uchar>(y, x)); };
      out =
          static_cast<uchar>(std::rint((1 - fx) * (1 - fy) * p(y0, x0) + fx * (1 - fy) * p(y0, x1) +
                                       (1 - fx) * fy * p(y1, x0) + fx * fy * p(y1, x1)));
    });
    return belt;
  }

  std::shared_ptr<CudBuffer2D> plane_;
  // Filled in the order left map, right map, left belt, right belt.
  std::vector<std::shared_ptr<CudTexture>> textures_;
};

TEST_F(LineImage, SamplesEachBeltThroughItsOwnMap) {
  cv::Mat plane(33, 41, CV_8UC1);
  cv::RNG(3).fill(plane, cv::RNG::UNIFORM, 0, 256);
  // Columns 6 and 7 hold 10 and 11 in both rows, so a sample midway between them is 10.5, even if
  // its row coordinate lands slightly past 5.
  plane.at<uchar>(5, 6) = 10;
  plane.at<uchar>(5, 7) = 11;
  plane.at<uchar>(6, 6) = 10;
  plane.at<uchar>(6, 7) = 11;
  const cv::Size belt(13, 29);
  cv::Mat left_map(belt, CV_32FC2), right_map(belt, CV_32FC2);
  // The left map leaves [0, 1] on both sides to exercise the clamp: -0.1 * 41 = -4.1 reads column
  // 0, and 1.1 * 41 = 45.1 reads column 40.
  cv::RNG(4).fill(left_map, cv::RNG::UNIFORM, -0.1, 1.1);
  cv::RNG(5).fill(right_map, cv::RNG::UNIFORM, 0, 1);
  left_map.at<cv::Vec2f>(0, 0) = {1, 1};                  // The last pixel.
  left_map.at<cv::Vec2f>(1, 0) = {6.5f / 41, 5.0f / 33};  // 10.5 rounds to 10.
  plane_ = std::make_shared<CudBuffer2D>();
  ASSERT_TRUE(plane_->Create(plane.cols, plane.rows, 1).ok());
  ASSERT_TRUE(plane_->Upload(plane).ok());
  textures_ = {MapTexture(left_map), MapTexture(right_map), LineTexture(belt), LineTexture(belt)};
  hqc::cud::CudKernelHelper helper;
  ASSERT_TRUE(InitLineImageKernel(helper, belt.width, belt.height).ok());
  // One plane serves both sides, so the belts differ only through their maps, and a mix-up of maps
  // or outputs would show.
  ASSERT_EQ(
      MapLineImage(plane_, plane_, textures_[0], textures_[1], textures_[2], textures_[3], helper)
          .code,
      0);
  cv::Mat left(belt, CV_8UC1), right(belt, CV_8UC1);
  ASSERT_TRUE(textures_[2]->Download(left).ok());
  ASSERT_TRUE(textures_[3]->Download(right).ok());
  const cv::Mat expected_left = Expected(plane, left_map);
  // A sum near a half may round either way in single precision.
  EXPECT_LE(cv::norm(left, expected_left, cv::NORM_INF), 1);
  // At most 2 of the 13 * 29 = 377 pixels may differ.
  EXPECT_LE(cv::countNonZero(left != expected_left), 2);
  EXPECT_LE(cv::countNonZero(right != Expected(plane, right_map)), 2);
  EXPECT_EQ(left.at<uchar>(0, 0), plane.at<uchar>(32, 40));
  // Half to even gives 10, where rounding halves up would give 11.
  EXPECT_EQ(left.at<uchar>(1, 0), 10);
}

TEST_F(LineImage, RefusesMissingInputsLeftFirst) {
  const support::LogCapture log;
  hqc::cud::CudKernelHelper helper;
  const std::shared_ptr<CudBuffer2D> none;
  const std::shared_ptr<CudTexture> no_texture;
  auto status = MapLineImage(none, none, no_texture, no_texture, no_texture, no_texture, helper);
  EXPECT_EQ(status.code, hqc::kInvalidParam);
  EXPECT_EQ(status.message, "left_image == nullptr");
  // A buffer without Create is enough here: the missing right image is reported before the left
  // one's emptiness.
  plane_ = std::make_shared<CudBuffer2D>();
  status = MapLineImage(plane_, none, no_texture, no_texture, no_texture, no_texture, helper);
  EXPECT_EQ(status.message, "right_image == nullptr");
  EXPECT_TRUE(log.Contains(
      "hqc: tvq::stitcher::CudaHpcSeamlessBlenderImpl::HpcCudaMapLineImage: right_image == "
      "nullptr"));
  ASSERT_TRUE(plane_->Create(8, 6, 1).ok());
  status = MapLineImage(plane_, plane_, no_texture, no_texture, no_texture, no_texture, helper);
  EXPECT_EQ(status.code, hqc::kInvalidParam);
  // A plane without pixels, with everything else in place.
  const cv::Size belt(5, 4);
  const cv::Mat map(belt, CV_32FC2, cv::Scalar(0.5, 0.5));
  textures_ = {MapTexture(map), MapTexture(map), LineTexture(belt), LineTexture(belt)};
  // The helper fits the belts, which leaves the empty plane as the only reason to refuse.
  ASSERT_TRUE(InitLineImageKernel(helper, belt.width, belt.height).ok());
  const auto empty = std::make_shared<CudBuffer2D>();
  status =
      MapLineImage(empty, plane_, textures_[0], textures_[1], textures_[2], textures_[3], helper);
  EXPECT_EQ(status.code, hqc::kInvalidParam);
  EXPECT_EQ(status.message, "left_image is empty");
  status =
      MapLineImage(plane_, empty, textures_[0], textures_[1], textures_[2], textures_[3], helper);
  EXPECT_EQ(status.message, "right_image is empty");
  // The same textures and helper succeed once both planes have pixels. Nothing was uploaded to the
  // plane, so only the status is checked.
  EXPECT_EQ(
      MapLineImage(plane_, plane_, textures_[0], textures_[1], textures_[2], textures_[3], helper)
          .code,
      0);
}

// A helper whose grid covers a smaller belt would write only part of each belt: it is refused with
// the belts untouched, one of the textures' size or larger is taken.
TEST_F(LineImage, RefusesAHelperForASmallerBelt) {
  const support::LogCapture log;
  plane_ = std::make_shared<CudBuffer2D>();
  ASSERT_TRUE(plane_->Create(8, 6, 1).ok());
  // On a uniform plane every bilinear mix is 77, so the expected belt needs no model.
  ASSERT_TRUE(plane_->Upload(cv::Mat(6, 8, CV_8UC1, cv::Scalar(77))).ok());
  const cv::Size belt(100, 300);
  const cv::Mat map(belt, CV_32FC2, cv::Scalar(0.5, 0.5));
  textures_ = {MapTexture(map), MapTexture(map), LineTexture(belt), LineTexture(belt)};
  const cv::Mat before(belt, CV_8UC1, cv::Scalar(1));
  // The starting value 1 differs from the plane's 77, so even a partial write would be visible.
  ASSERT_TRUE(textures_[2]->Upload(before).ok());
  // The empty size stands for a helper that was never initialised; 100 x 299 is a single row short
  // of the belt.
  for (const cv::Size helped : {cv::Size(), cv::Size(5, 4), cv::Size(100, 299)}) {
    SCOPED_TRACE(helped);
    hqc::cud::CudKernelHelper helper;
    if (!helped.empty()) {
      ASSERT_TRUE(InitLineImageKernel(helper, helped.width, helped.height).ok());
    }
    const hqc::Status status = MapLineImage(plane_, plane_, textures_[0], textures_[1],
                                            textures_[2], textures_[3], helper);
    EXPECT_EQ(status.code, hqc::kInvalidParam);
    EXPECT_EQ(status.message, "kernel helper is for a smaller belt");
    cv::Mat left(belt, CV_8UC1);
    ASSERT_TRUE(textures_[2]->Download(left).ok());
    EXPECT_EQ(cv::countNonZero(left != before), 0);
  }
  for (const cv::Size helped : {belt, cv::Size(120, 310)}) {
    hqc::cud::CudKernelHelper helper;
    ASSERT_TRUE(InitLineImageKernel(helper, helped.width, helped.height).ok());
    ASSERT_EQ(
        MapLineImage(plane_, plane_, textures_[0], textures_[1], textures_[2], textures_[3], helper)
            .code,
        0)
        << helped;
    cv::Mat left(belt, CV_8UC1);
    ASSERT_TRUE(textures_[2]->Download(left).ok());
    EXPECT_EQ(cv::countNonZero(left != 77), 0) << helped;
  }
}

}  // namespace
}  // namespace tvq::stitcher
