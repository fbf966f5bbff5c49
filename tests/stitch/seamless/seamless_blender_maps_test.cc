#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "stitch/seamless/seamless_blender_impl.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

class Blender : public SeamlessBlenderImpl {
 public:
  using SeamlessBlenderImpl::calcFisheyeValidMasks;
  using SeamlessBlenderImpl::calcInvalidMasks;
  using SeamlessBlenderImpl::calcRadialGainMap;
  using SeamlessBlenderImpl::convertFisheye2SphereMap_57KTo4K;
  using SeamlessBlenderImpl::convertFisheye2SphereMap_57KTo4K_Vertical;
  using SeamlessBlenderImpl::leftFish2LineMap;
  using SeamlessBlenderImpl::rightFish2LineMap;
};

void Init(Blender& blender, int arrangement = kArrangeSideBySide) {
  blender.setSpeed(0);
  blender.setOptFlowType(kFlowDense);
  blender.setFisheyeArrangeType(arrangement);
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
}

TEST(SeamlessBlenderMaps, ANewSphereMapOfTheSameLayoutMovesTheBeltMaps) {
  Blender blender;
  Init(blender);
  cv::Mat map;
  blender.getFish2SphereMap(map);
  const cv::Mat original = map.clone();
  const cv::Mat left_before = blender.leftFish2LineMap.clone();

  // Refused: another size, another type, no image. Nothing changes.
  blender.setFisheye2SphereMap(cv::Mat(400, 800, CV_32FC2, cv::Scalar(0.5, 0.5)));
  blender.setFisheye2SphereMap(cv::Mat(800, 800, CV_32FC3, cv::Scalar::all(0.5)));
  blender.setFisheye2SphereMap(cv::Mat());
  cv::Mat current;
  blender.getFish2SphereMap(current);
  EXPECT_EQ(current.data, map.data);
  EXPECT_EQ(cv::norm(blender.leftFish2LineMap, left_before, cv::NORM_INF), 0.0);

  // A moved map, handed in as a view with a row step of its own.
  cv::Mat parent(800, 900, CV_32FC2, cv::Scalar(0, 0));
  cv::Mat moved = parent.colRange(50, 850);
  cv::Mat channels[2];
  cv::split(original, channels);
  cv::add(original, cv::Scalar(0.01, 0), moved, channels[0] > 0);
  blender.setFisheye2SphereMap(moved);
  blender.getFish2SphereMap(current);
  EXPECT_EQ(current.data, moved.data);
  int moved_entries = 0;
  for (int r = 0; r < left_before.rows; r += 3) {
    for (int c = 15; c < 45; ++c) {  // the middle of the belt, well inside the lens
      const cv::Vec2f was = left_before.at<cv::Vec2f>(r, c);
      const cv::Vec2f now = blender.leftFish2LineMap.at<cv::Vec2f>(r, c);
      if (was[0] <= 0.05f || now[0] <= 0) continue;
      ASSERT_NEAR(now[0] - was[0], 0.01f, 2e-4) << r << ", " << c;
      ASSERT_NEAR(now[1], was[1], 2e-4);
      ++moved_entries;
    }
  }
  EXPECT_GT(moved_entries, 5000);

  // Before init there is no layout to match.
  Blender fresh;
  fresh.setFisheye2SphereMap(moved);
  cv::Mat none;
  fresh.getFish2SphereMap(none);
  EXPECT_TRUE(none.empty());
}

TEST(SeamlessBlenderMaps, CalmtrackMapsOfSeparateLensesMoveIntoTheJoinedFrame) {
  Blender blender;
  Init(blender, kArrangeSideBySide);
  cv::Mat map(800, 800, CV_32FC2, cv::Scalar(0.6, 0.4));
  map.at<cv::Vec2f>(10, 10) = cv::Vec2f(0, 0);
  map.at<cv::Vec2f>(700, 10) = cv::Vec2f(0, 0);
  blender.setFisheye2SphereMapForCalmtrack(map, kArrangeStacked);
  EXPECT_EQ(map.at<cv::Vec2f>(5, 5), cv::Vec2f(0.3f, 0.4f));
  EXPECT_EQ(map.at<cv::Vec2f>(600, 5), cv::Vec2f(0.8f, 0.4f));
  EXPECT_EQ(map.at<cv::Vec2f>(10, 10), cv::Vec2f(0, 0));
  EXPECT_EQ(map.at<cv::Vec2f>(700, 10), cv::Vec2f(0, 0));
}

TEST(SeamlessBlenderMaps, ModeGettersAddTheWrapColumnAndShift) {
  Blender blender;
  Init(blender);
  cv::Mat untouched(2, 2, CV_32FC2, cv::Scalar(7, 7));
  blender.getLeftMap(untouched, 2);  // no input size yet
  EXPECT_EQ(untouched.size(), cv::Size(2, 2));
  cv::Mat plain_block;
  blender.getLeftMap(plain_block, 0);  // the block itself needs none
  EXPECT_EQ(plain_block.size(), cv::Size(800, 400));

  // Before init there are no template alphas to hand out, in any mode.
  Blender fresh;
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    cv::Mat left_alpha(2, 2, CV_32F, cv::Scalar(5)), right_alpha = left_alpha.clone();
    fresh.getLeftTemplateAlpha(left_alpha, mode);
    fresh.getRightTemplateAlpha(right_alpha, mode);
    EXPECT_EQ(left_alpha.size(), cv::Size(2, 2));
    EXPECT_EQ(right_alpha.size(), cv::Size(2, 2));
  }

  blender.setInputSize(3040, 3040);
  cv::Mat block, wide, right_wide;
  blender.getLeftMap(block, 0);
  EXPECT_EQ(block.size(), cv::Size(800, 400));
  blender.getLeftMap(wide, 2);
  blender.getRightMap(right_wide, 2);
  ASSERT_EQ(wide.size(), cv::Size(801, 400));
  EXPECT_EQ(cv::norm(wide.col(0), wide.col(800), cv::NORM_INF), 0.0);
  for (const cv::Mat* m : {&wide, &right_wide}) {
    cv::Mat channels[2];
    cv::split(*m, channels);
    double low, high;
    cv::minMaxLoc(channels[0], &low, &high, nullptr, nullptr, channels[0] > 0);
    EXPECT_GT(low, 0.0);
    EXPECT_LE(high, 1.0 + 1e-3);
  }
  // Mode 1 only shifts by half an input pixel.
  cv::Mat shifted;
  blender.getLeftMap(shifted, 1);
  int compared = 0;
  for (int c = 0; c < 800; c += 10) {
    const cv::Vec2f a = block.at<cv::Vec2f>(200, c), b = shifted.at<cv::Vec2f>(200, c);
    if (a[0] <= 0) continue;
    EXPECT_NEAR(b[0] - a[0], 0.5f / 3040, 1e-7);
    EXPECT_NEAR(b[1] - a[1], 0.5f / 3040, 1e-7);
    ++compared;
  }
  EXPECT_GT(compared, 10);

  cv::Mat alpha;
  blender.getRightTemplateAlpha(alpha, 1);
  EXPECT_EQ(alpha.size(), cv::Size(801, 400));
}

TEST(SeamlessBlenderMaps, ColourBeltsAndGreyBeltsShareTheirMembersSafely) {
  cv::Mat noise(40, 40, CV_8UC3), colour;
  cv::RNG(4).fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::resize(noise, colour, cv::Size(304, 304));
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  // Level 1 samples both kinds at the full belt size first, into members of its own.
  for (const int level : {0, 1}) {
    SCOPED_TRACE(level);
    Blender blender;
    blender.setBeltImgAccuracyLevel(level);
    Init(blender, kArrangeSeparate);
    for (int round = 0; round < 2; ++round) {
      cv::Mat left_belt, right_belt;
      blender.getBeltImages(colour, colour, left_belt, right_belt);
      ASSERT_EQ(left_belt.type(), CV_8UC3);
      EXPECT_EQ(left_belt.size(), cv::Size(60, 1080));
      EXPECT_GT(cv::countNonZero(left_belt.reshape(1)), 60 * 1080);
      ASSERT_EQ(blender.setImage(grey, grey, true), 0);
      blender.getBeltImages(left_belt, right_belt);
      EXPECT_EQ(left_belt.type(), CV_8UC1);
      EXPECT_EQ(left_belt.size(), cv::Size(60, 1080));
    }
  }
  // One lens image holding both, or a grey one: nothing to sample.
  Blender joined;
  Init(joined, kArrangeSideBySide);
  cv::Mat out;
  joined.getBeltImages(colour, colour, out, out);
  EXPECT_TRUE(out.empty());
}

// Two lenses whose circles (radius, centre x, centre y) differ, in 6080 x 3040.
constexpr char kUnevenCircles[] = "2_1400_1500_1560_0_0_180_1300_4620_1480_0_0_0_6080_3040_3113";

// The rim gains of the two lenses from entry 84 on, in hundredths of the radius; every entry
// before them is below 1 and so gives the floor of 1.
constexpr float kRimGains[2][18] = {
    {0.9888001f, 0.9914706f, 0.9944238f, 0.997186f, 1.0004969f, 1.0038652f, 1.0070415f, 1.0107986f,
     1.0153465f, 1.0203136f, 1.0250018f, 1.0311896f, 1.0392673f, 1.047842f, 1.0579075f, 1.0707375f,
     1.0861704f, 1.1053284f},
    {0.9860704f, 0.98861974f, 0.9908176f, 0.9937512f, 0.99655104f, 1.0001158f, 1.0036582f,
     1.0066749f, 1.0096905f, 1.0144712f, 1.0200859f, 1.026696f, 1.0338225f, 1.0421408f, 1.052764f,
     1.0641918f, 1.0795199f, 1.104434f}};

// Each half of the map holds one lens: the gain at hundredths u of its radius from the centre is
// the table read linearly between entries, clamped to [1, 1.5], and 1 from 101 on. The circles
// are scaled by the map's height over the offset's.
cv::Mat RimGains(cv::Size size, const float circles[2][3]) {
  cv::Mat gains(size, CV_32F, cv::Scalar(1));
  const int half = size.width / 2;
  const float e = static_cast<float>(size.height) / 3040;
  for (int lens = 0; lens < 2; ++lens) {
    const float cx = e * circles[lens][1] - static_cast<float>(lens * half);
    const float cy = e * circles[lens][2];
    const float scale = 100 / (e * circles[lens][0]);
    const auto entry = [&](int k) { return k < 84 ? 0.0f : kRimGains[lens][k - 84]; };
    for (int r = 0; r < size.height; ++r) {
      for (int c = 0; c < half; ++c) {
        const float dy = static_cast<float>(r) - cy, dx = static_cast<float>(c) - cx;
        const float u = std::sqrt(dy * dy + dx * dx) * scale;
        if (!(u < 101)) continue;
        const int k = static_cast<int>(u);
        const float g =
            (static_cast<float>(k + 1) - u) * entry(k) + (u - static_cast<float>(k)) * entry(k + 1);
        gains.at<float>(r, lens * half + c) = std::clamp(g, 1.0f, 1.5f);
      }
    }
  }
  return gains;
}

TEST(SeamlessBlenderMaps, ColourAdjustMapBrightensOnlyTheRim) {
  Blender blender;
  blender.setSpeed(0);
  blender.setOptFlowType(kFlowDense);
  ASSERT_EQ(blender.init(kUnevenCircles).code, 0);
  const float circles[2][3] = {{1400, 1500, 1560}, {1300, 4620, 1480}};
  // Twice as wide as high, and narrower: the circles scale with the height alone.
  for (const cv::Size size : {cv::Size(400, 200), cv::Size(300, 200)}) {
    SCOPED_TRACE(size);
    cv::Mat gains;
    blender.calcFisheyeColorAdjustMap(gains, size.width, size.height);
    ASSERT_EQ(gains.size(), size);
    ASSERT_EQ(gains.type(), CV_32F);
    const cv::Mat expected = RimGains(size, circles);
    cv::Mat difference;
    cv::absdiff(gains, expected, difference);
    EXPECT_EQ(cv::countNonZero(difference > 1e-6), 0) << cv::norm(difference, cv::NORM_INF);
    // Both rims brighten.
    for (const cv::Rect half : {cv::Rect(0, 0, size.width / 2, size.height),
                                cv::Rect(size.width / 2, 0, size.width / 2, size.height)}) {
      EXPECT_GT(cv::countNonZero(expected(half) > 1.02f), 100);
    }
  }
  std::vector<cv::Mat> list;
  blender.calcFisheyeColorAdjustMap(list, 400, 200);
  EXPECT_TRUE(list.empty());
}

TEST(SeamlessBlenderMaps, ValidMasksMarkBeltPixelsWithASource) {
  Blender blender;
  Init(blender);
  std::vector<cv::Mat> valid;
  blender.calcFisheyeValidMasks(valid, 60, 1080);
  ASSERT_EQ(valid.size(), 2u);
  cv::Mat channels[2];
  cv::split(blender.leftFish2LineMap, channels);
  const cv::Mat has_source =
      (channels[0] > 0) & (channels[0] <= 1) & (channels[1] > 0) & (channels[1] <= 1);
  // Every valid pixel has a source; most pixels with one are valid.
  EXPECT_EQ(cv::countNonZero(valid[0] & ~has_source), 0);
  EXPECT_GT(cv::countNonZero(valid[0]), cv::countNonZero(has_source) * 9 / 10);
  blender.calcFisheyeValidMasks(valid, 30, 540);  // sampled at half the size
  EXPECT_EQ(valid[1].size(), cv::Size(30, 540));
  EXPECT_GT(cv::countNonZero(valid[1]), 0);
}

TEST(SeamlessBlenderMaps, SmallMapsConvertMaskAndGainAsTheirRulesSay) {
  // Two lenses of two rows each; (0, 0) marks no source.
  cv::Mat map(4, 2, CV_32FC2, cv::Scalar(0.8, 0.2));
  map.at<cv::Vec2f>(0, 1) = {0, 0};
  map.at<cv::Vec2f>(3, 1) = {0, 0.3f};
  cv::Mat side = map.clone(), stacked = map.clone();
  Blender::convertFisheye2SphereMap_57KTo4K(side);
  Blender::convertFisheye2SphereMap_57KTo4K_Vertical(stacked);
  const struct {
    int row, col;
    cv::Vec2f side, stacked;
  } entries[] = {
      {0, 0, {0.4f, 0.2f}, {0.8f, 0.1f}},
      {1, 0, {0.4f, 0.2f}, {0.8f, 0.1f}},
      {2, 0, {0.9f, 0.2f}, {0.8f, 0.6f}},
      {3, 0, {0.9f, 0.2f}, {0.8f, 0.6f}},
      {0, 1, {0, 0}, {0, 0}},
      {3, 1, {0.5f, 0.3f}, {0, 0.65f}},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(testing::Message() << "row " << e.row << " col " << e.col);
    EXPECT_NEAR(cv::norm(side.at<cv::Vec2f>(e.row, e.col) - e.side), 0, 1e-6);
    EXPECT_NEAR(cv::norm(stacked.at<cv::Vec2f>(e.row, e.col) - e.stacked), 0, 1e-6);
  }
  support::LogCapture log;
  cv::Mat plane(4, 2, CV_32FC1, cv::Scalar(0.2));
  Blender::convertFisheye2SphereMap_57KTo4K_Vertical(plane);
  EXPECT_TRUE(log.Contains("f2smap.type() == CV_32FC2"));
  EXPECT_EQ(cv::countNonZero(plane != 0.2f), 0);

  cv::Mat belt(2, 3, CV_32FC2, cv::Scalar(0.5, 0.5));
  belt.at<cv::Vec2f>(0, 1) = {1.0f, 1.0f};
  belt.at<cv::Vec2f>(1, 2) = {1.01f, 0.5f};
  std::vector<cv::Mat> invalid;
  Blender().calcInvalidMasks(belt, cv::Mat(2, 3, CV_32FC2, cv::Scalar(0, 0.5)), invalid);
  ASSERT_EQ(invalid.size(), 2u);
  EXPECT_EQ(cv::countNonZero(invalid[0] != (cv::Mat_<uchar>(2, 3) << 0, 0, 0, 0, 0, 255)), 0);
  EXPECT_EQ(cv::countNonZero(invalid[1]), 6);

  // Two table steps over the radius 100: 50 pixels out is the second entry.
  cv::Mat gains(1, 101, CV_32FC1, cv::Scalar(7));
  Blender::calcRadialGainMap({1.0f, 1.2f, 2.0f}, gains, 2, 0, 0, 100);
  EXPECT_FLOAT_EQ(gains.at<float>(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(gains.at<float>(0, 50), 1.2f);
  EXPECT_FLOAT_EQ(gains.at<float>(0, 75), 1.5f);   // 1.6, clamped
  EXPECT_FLOAT_EQ(gains.at<float>(0, 100), 7.0f);  // at the table's end: not written
}

TEST(SeamlessBlenderMaps, FetchAndResetStopsTheTemplateBlenderOnce) {
  Blender blender;
  EXPECT_EQ(blender.fetchAndResetIndex(), -1);
  Init(blender);
  EXPECT_EQ(blender.fetchAndResetIndex(), 0);
  EXPECT_EQ(blender.fetchAndResetIndex(), -1);
}

}  // namespace
}  // namespace tvq::stitcher
