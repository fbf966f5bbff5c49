/*
 * Checks the equalisation of brightness between the two belts, from the statistic up to the
 * corrected pixels. The statistic is the mean of the middle half of the pixels pooled from a list
 * of rectangles, compared with fixed references and with scipy run as a child process. The grids
 * supply those rectangles, one list for every two belt rows, and the adjustment uses them to
 * brighten the darker belt in place. The grid tests set the overlap rectangle by hand and need no
 * init.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "stitch/seamless/seamless_blender_impl.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace tvq::stitcher {
namespace {

class Blender : public SeamlessBlenderImpl {
 public:
  using SeamlessBlenderImpl::adjustIntensityOfInputImage;
  using SeamlessBlenderImpl::calcIntensityGrids;
  using SeamlessBlenderImpl::calcRectMeanVal;
  using SeamlessBlenderImpl::overlapRect;
};

cv::Mat Pattern() {
  cv::Mat image(20, 30, CV_8UC1);
  for (int r = 0; r < 20; ++r) {
    for (int c = 0; c < 30; ++c)
      image.at<uchar>(r, c) = static_cast<uchar>((r * 37 + c * 11 + r * c) % 256);
  }
  return image;
}

TEST(IntensityEqualisation, RectMeanIsTheInterquartileMean) {
  // References from scipy.stats.trim_mean(values, 0.25) over the same pixels.
  const cv::Mat image = Pattern();
  // The rectangles are pooled into one sample, not averaged one by one: 32 + 12 = 44 pixels, of
  // which 11 are dropped at each end and the middle 22 averaged.
  EXPECT_NEAR(Blender::calcRectMeanVal(image, {{2, 3, 8, 4}, {10, 12, 6, 2}}), 139.27272727f, 1e-3);
  EXPECT_NEAR(Blender::calcRectMeanVal(image, {{0, 0, 30, 20}}), 126.79666667f, 1e-3);

  cv::Mat window(8, 10, CV_8UC1, cv::Scalar(255));
  // 20 of the 80 pixels are 0, exactly the quarter that is cut, so not one of them may leak into
  // the mean.
  window.rowRange(0, 2).setTo(0);
  EXPECT_EQ(Blender::calcRectMeanVal(window, {{0, 0, 10, 8}}), 255.0f);

  support::LogCapture log;
  // The first rectangle ends at column 35 of a 30-column image and the second has no width. With
  // no usable pixel left the mean is 0.
  EXPECT_EQ(Blender::calcRectMeanVal(image, {{25, 0, 10, 4}, {0, 0, 0, 4}}), 0.0f);
  EXPECT_TRUE(log.Contains("rect is out of range: rects[i].area=40, rects: 25 0 10 4"));
  EXPECT_EQ(Blender::calcRectMeanVal(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9)), {{0, 0, 4, 4}}),
            0.0f);
}

TEST(IntensityEqualisation, RectMeanMatchesTheTrimmedMeanOfScipy) {
  // Images whose top values saturate, so that the bin of 255 holds one or both quartiles.
  std::vector<cv::Mat> images;
  for (const auto& [low, high] : {std::pair{0, 400}, std::pair{100, 1200}}) {
    cv::Mat wide(48, 64, CV_32SC1);
    // The upper bound is exclusive. About 36% of the first image's values and 86% of the second's
    // reach 255 or more, so the upper quartile, or both, fall into the top bin.
    cv::RNG(low + 7).fill(wide, cv::RNG::UNIFORM, low, high);
    cv::Mat image;
    // convertTo saturates where a plain cast would wrap, and that is what fills the bin of 255.
    wide.convertTo(image, CV_8UC1);
    images.push_back(image);
  }
  // Pixel counts divisible by 4, where the quartiles fall on whole pixels.
  const std::vector<std::vector<cv::Rect>> windows = {
      {{0, 0, 64, 48}}, {{3, 5, 8, 6}, {20, 30, 12, 3}},
      {{10, 10, 4, 1}}, {{0, 0, 2, 2}, {60, 44, 4, 4}},
      {{31, 0, 1, 48}},
  };
  std::ostringstream values;
  std::vector<float> ours;
  for (const cv::Mat& image : images) {
    for (const auto& rects : windows) {
      for (const cv::Rect& rect : rects) {
        for (int r = rect.y; r < rect.br().y; ++r) {
          // Converting to int prints a number; a uchar would be written as a character.
          for (int c = rect.x; c < rect.br().x; ++c) values << int{image.at<uchar>(r, c)} << ' ';
        }
      }
      // One line per case, with all its rectangles pooled. The script prints one mean per line in
      // the same order, so results pair up by index.
      values << '\n';
      ours.push_back(Blender::calcRectMeanVal(image, rects));
    }
  }
  const std::vector<double> expected = support::ParseNumbers(support::RunPython(R"(
import sys, numpy as np
from scipy.stats import trim_mean
for line in sys.stdin:
    print(trim_mean(np.array(line.split(), float), 0.25)))",
                                                                                {}, values.str()));
  ASSERT_EQ(expected.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(ours[i], expected[i], 1e-3) << "case " << i;
  // The second image's middle half is 255 over the whole image.
  EXPECT_EQ(ours[windows.size()], 255.0f);
}

TEST(IntensityEqualisation, TheDarkerBeltIsBrightenedToTheOther) {
  const struct {
    int left, right;
    int left_after, right_after;
  } cases[] = {{100, 80, 100, 100}, {80, 100, 100, 100}, {250, 200, 250, 250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << " and " << c.right);
    Blender blender;
    blender.overlapRect = cv::Rect(0, 0, 60, 1080);
    blender.setSpeed(0);
    std::vector<std::vector<cv::Rect>> grids;
    blender.calcIntensityGrids(cv::Mat(), grids);
    // 1080 rows give 540 grids, one for each row of the belt at half height.
    ASSERT_EQ(grids.size(), 540u);
    cv::Mat left(1080, 60, CV_8UC1, cv::Scalar(c.left));
    cv::Mat right(1080, 60, CV_8UC1, cv::Scalar(c.right));
    blender.adjustIntensityOfInputImage(left, right, grids);
    // A zero infinity norm means every pixel has the expected value. In the first case the right
    // belt needs a gain of 100 / 80 = 1.25, while the brighter left one stays as it was.
    EXPECT_EQ(cv::norm(left, cv::Mat(1080, 60, CV_8UC1, cv::Scalar(c.left_after)), cv::NORM_INF),
              0);
    EXPECT_EQ(cv::norm(right, cv::Mat(1080, 60, CV_8UC1, cv::Scalar(c.right_after)), cv::NORM_INF),
              0);
  }
}

TEST(IntensityEqualisation, GridsFollowTheOverlapMaskAndTheirSizeIsChecked) {
  Blender blender;
  blender.overlapRect = cv::Rect(0, 0, 180, 3240);
  std::vector<std::vector<cv::Rect>> grids;
  cv::Mat mask(3240, 180, CV_8UC1, cv::Scalar(255));
  mask.rowRange(1000, 1100).setTo(0);
  blender.calcIntensityGrids(mask, grids);
  ASSERT_EQ(grids.size(), 1620u);
  // Rectangles are in half-size coordinates: grid 800 stands for belt row 1600, and its window
  // covers half-size rows 796 to 803. By the same spacing grid 525 covers belt rows 1042 to 1057,
  // inside the cleared band.
  EXPECT_EQ(grids[800], std::vector<cv::Rect>({{15, 796, 60, 8}}));
  EXPECT_TRUE(grids[525].empty());  // the window lies on rows without overlap
  EXPECT_EQ(grids[0].size(), 2u);

  support::LogCapture log;
  // 544 rows halve to 272, which does not match the 1620 grids made for 3240 rows. The left belt
  // is much darker, so it would have been brightened had the call gone ahead.
  cv::Mat left(544, 64, CV_8UC1, cv::Scalar(10)), right(544, 64, CV_8UC1, cv::Scalar(90));
  blender.adjustIntensityOfInputImage(left, right, grids);
  EXPECT_TRUE(log.Contains("grids.size() != small_h, grids.size()=1620, small_h=272"));
  EXPECT_EQ(left.at<uchar>(5, 5), 10);
}

}  // namespace
}  // namespace tvq::stitcher
