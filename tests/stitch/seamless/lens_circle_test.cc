#include <gtest/gtest.h>

#include "stitch/seamless/seamless_blender_impl.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

class Blender : public SeamlessBlenderImpl {
 public:
  using SeamlessBlenderImpl::circleCentreX;
  using SeamlessBlenderImpl::circleCentreY;
  using SeamlessBlenderImpl::circleRadius;
  using SeamlessBlenderImpl::leftFish2LineMap;
  using SeamlessBlenderImpl::lensCircleTables;
  using SeamlessBlenderImpl::maskLensCircleByPolarTable;
  using SeamlessBlenderImpl::rightFish2LineMap;
};

void Init(Blender& blender, int mode) {
  blender.setSpeed(0);
  blender.setMapBuildMode(mode);
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
}

TEST(LensCircleMasks, OutlineReachesTheCalibratedCircleAtHalfTheFieldOfView) {
  Blender blender;
  Init(blender, 20);
  std::vector<cv::Mat> masks = {cv::Mat(1080, 60, CV_8UC1, cv::Scalar(255)),
                                cv::Mat(1080, 60, CV_8UC1, cv::Scalar(255))};
  blender.maskLensCircleByPolarTable(masks, {{0, 10}});
  const auto& left = blender.lensCircleTables[0].points;
  ASSERT_EQ(left.size(), 3u);
  // 100 degrees is half of the 200-degree lens: the calibrated circle, in units of half the width.
  EXPECT_EQ(left[2].first, 47.0f);
  EXPECT_NEAR(left[2].second, blender.circleRadius[0] / 3040, 1e-5);
  EXPECT_LT(left[0].second, left[2].second);
  EXPECT_EQ(blender.lensCircleTables[1].points.size(), 6u);
}

TEST(LensCircleMasks, RowsAreWalkedOutwardUntilASetPixelInside) {
  Blender blender;
  Init(blender, 20);
  const float cx = blender.circleCentreX[0] / 3040, cy = blender.circleCentreY[0] / 3040;
  // Left lens walks from the last column: outside (cleared), inside and clear (set), inside and
  // set (stop), then a point outside that is no longer reached.
  cv::Mat map(1, 4, CV_32FC2);
  map.at<cv::Vec2f>(0, 3) = {cx, cy + 0.49f};
  map.at<cv::Vec2f>(0, 2) = {cx, cy + 0.1f};
  map.at<cv::Vec2f>(0, 1) = {cx + 0.05f, cy};
  map.at<cv::Vec2f>(0, 0) = {cx, cy + 0.49f};
  blender.leftFish2LineMap = map;
  blender.rightFish2LineMap = map.clone();
  cv::Mat left_mask = (cv::Mat_<uchar>(1, 4) << 255, 255, 0, 255);
  std::vector<cv::Mat> masks = {left_mask, cv::Mat(1, 4, CV_8UC1, cv::Scalar(7))};
  blender.maskLensCircleByPolarTable(masks, {{0, 1}});
  EXPECT_EQ(masks[0].at<uchar>(0, 3), 0);
  EXPECT_EQ(masks[0].at<uchar>(0, 2), 255);
  EXPECT_EQ(masks[0].at<uchar>(0, 1), 255);
  EXPECT_EQ(masks[0].at<uchar>(0, 0), 255);

  // Without map build mode 20 there is no outline and nothing changes.
  Blender plain;
  Init(plain, 0);
  plain.leftFish2LineMap = map;
  plain.rightFish2LineMap = map.clone();
  cv::Mat untouched = (cv::Mat_<uchar>(1, 4) << 255, 255, 0, 255);
  std::vector<cv::Mat> plain_masks = {untouched, untouched.clone()};
  plain.maskLensCircleByPolarTable(plain_masks, {{0, 1}});
  EXPECT_EQ(cv::countNonZero(plain_masks[0] != (cv::Mat_<uchar>(1, 4) << 255, 255, 0, 255)), 0);
}

}  // namespace
}  // namespace tvq::stitcher
