#include "stitch/seamless/dynamic_belt_image.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "stitch/seamless/seamless_blender_impl.h"
#include "support/offsets.h"

namespace hqc::dynamic_stitcher {
namespace {

using Blocks = DynamicBeltImage::Blocks;

TEST(DynamicBeltImage, DefaultBlocksFollowTheBlockMatcherRows) {
  DynamicBeltImage image;
  image.initBlocksForUpdate({}, {}, 180, 3240, {0, 0});
  Blocks rows, columns;
  image.makeDefaultBlocks(rows, columns);
  ASSERT_EQ(columns.size(), 8u);
  EXPECT_EQ(columns[6], std::pair(150, 175));
  EXPECT_EQ(columns[7], std::pair(155, 180));
  ASSERT_EQ(rows.size(), 60u);
  EXPECT_EQ(rows[0], std::pair(0, 159));
  EXPECT_EQ(rows[1], std::pair(27, 186));
  EXPECT_EQ(rows[59], std::pair(3081, 3240));

  DynamicBeltImage small;
  small.initBlocksForUpdate({}, {}, 60, 1080, {0, 0});
  small.makeDefaultBlocks(rows, columns);
  EXPECT_EQ(rows[59], std::pair(995, 1047));
}

TEST(DynamicBeltImage, ViewProjectionPutsTheAxisInTheMiddle) {
  // Unturned, the view looks along -x.
  const cv::Point2f centre = DynamicBeltImage::projectDirectionToView({-1, 0, 0}, 90, 0, 0, 0, 0);
  EXPECT_NEAR(centre.x, 0.5f, 1e-6);
  EXPECT_NEAR(centre.y, 0.5f, 1e-6);
  EXPECT_EQ(DynamicBeltImage::projectDirectionToView({1, 0, 0}, 90, 0, 0, 0, 0),
            cv::Point2f(-2, -2));
  // Half the field of view from the axis lands on the border.
  const float s = std::sqrt(0.5f);
  const cv::Point2f edge = DynamicBeltImage::projectDirectionToView({-s, s, 0}, 90, 0, 0, 0, 0);
  EXPECT_NEAR(edge.x, 1.0f, 1e-5);
  EXPECT_NEAR(edge.y, 0.5f, 1e-5);
}

TEST(DynamicBeltImage, ViewModeSamplesTheVisibleBlockAndItsNeighbours) {
  // Every belt point faces +x, behind the unturned view, except the middle of block 30, which
  // faces -x, the view's axis: sphere column 400 of 800 on the equator row 199.5 of 400.
  cv::Mat sphere2line(3240, 180, CV_32FC2, cv::Scalar(0, 199.5));
  const int middle_of_30 = (1564 + 1723) / 2;
  sphere2line.at<cv::Vec2f>(middle_of_30, 90) = {400, 199.5f};
  DynamicBeltImage image;
  image.setSphere2LineMap(sphere2line, 800, 400);
  image.initBlocksForView({}, 180, 3240);
  image.updateRoisForView(90, 0, 0, 0, 0);
  std::vector<uint8_t> active;
  image.getActiveBlocks(active);
  ASSERT_EQ(active.size(), 60u);
  for (size_t j = 0; j < active.size(); ++j) EXPECT_EQ(active[j], j >= 29 && j <= 31) << j;
  std::vector<cv::Rect> rois;
  image.getRois(rois);
  // From the first row of block 29 to the end of block 31, over the full width.
  EXPECT_EQ(rois, std::vector<cv::Rect>({{0, 1511, 180, 1776 - 1511}}));

  // Turned half a turn about z, the view looks along +x and sees every other block.
  image.updateRoisForView(90, 0, 180, 0, 0);
  image.getRois(rois);
  EXPECT_EQ(rois, std::vector<cv::Rect>({{0, 0, 180, 3240}}));
}

// A map of another type is not read as two floats a pixel (before, its rows were read past their
// bytes): it counts as no map, and no direction is made.
TEST(DynamicBeltImage, AMapOfAnotherTypeIsNone) {
  for (const int type : {CV_8UC2, CV_32FC1, CV_16UC2}) {
    SCOPED_TRACE(type);
    DynamicBeltImage image;
    image.setSphere2LineMap(cv::Mat(3240, 180, type, cv::Scalar::all(1)), 800, 400);
    image.initBlocksForView({}, 180, 3240);
    std::vector<cv::Vec3f> directions = {{7, 7, 7}};
    image.calcBlockDirections({{179, 3239}, {0, 0}}, directions);
    EXPECT_EQ(directions, std::vector<cv::Vec3f>({{7, 7, 7}}));
  }
}

TEST(DynamicBeltImage, ScoresSelectFullWidthBandsAndTheCentreElsewhere) {
  DynamicBeltImage image;
  image.initBlocksForUpdate({}, {}, 180, 3240, {0, 0});
  std::vector<cv::Rect> rois;
  // The central band covers the column blocks of the middle third, two columns wider each side.
  image.updateRoisFromBlockScores(std::vector<cv::Point2f>(60, {1, 0}), -1);
  image.getRois(rois);
  EXPECT_EQ(rois, std::vector<cv::Rect>({{48, 0, 79, 3240}}));

  // Blocks 10 and 12 active: their widened bands overlap and merge.
  std::vector<cv::Point2f> scores(60, {1, 0});
  scores[10] = {100, 0};
  scores[12] = {-100, 0};
  image.updateRoisFromBlockScores(scores, -1);
  image.getRois(rois);
  // Blocks start 53 rows apart from row -26 (the first is cut at 0), so the pitch read from the
  // first two is 27: blocks 10 and 12 are [504, 663) and [610, 769), widened by 27 each side.
  const int top = 53 * 10 - 26 - 27, bottom = 53 * 12 - 26 + 159 + 27;
  EXPECT_EQ(rois,
            std::vector<cv::Rect>(
                {{48, 0, 79, top}, {0, top, 180, bottom - top}, {48, bottom, 79, 3240 - bottom}}));
  image.updateRoisFromBlockScores({}, -1);
  image.getRois(rois);
  EXPECT_EQ(rois, std::vector<cv::Rect>({{0, 0, 180, 3240}}));
}

TEST(DynamicBeltImage, UpdateModeSamplesOnlySelectedRectanglesBetweenFullFrames) {
  class Blender : public tvq::stitcher::SeamlessBlenderImpl {};
  Blender blender;
  blender.setSpeed(0);
  blender.setOptFlowType(tvq::stitcher::kFlowDynamicStitcher);
  blender.setBeltUpdateFlag(true);
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
  ASSERT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
  cv::Mat noise(61, 121, CV_8UC1), image;
  cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 10, 256);
  cv::resize(noise, image, cv::Size(608, 304), 0, 0, cv::INTER_CUBIC);
  cv::Mat left, right;
  ASSERT_EQ(blender.setFrame(image), 0);
  blender.getBeltImages(left, right);
  const int whole = cv::countNonZero(left);
  ASSERT_EQ(blender.setFrame(image), 0);
  blender.getBeltImages(left, right);
  // Between the full frames, part of the belt is not sampled and stays cleared.
  EXPECT_LT(cv::countNonZero(left), whole);
  EXPECT_GT(cv::countNonZero(left), 0);
}

}  // namespace
}  // namespace hqc::dynamic_stitcher
