#include "stitch/seamless/seamless_blender_impl.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include "support/log_capture.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

class Blender : public SeamlessBlenderImpl {
 public:
  using SeamlessBlenderImpl::alphaProbeEndRow;
  using SeamlessBlenderImpl::alphaProbeFirstRow;
  using SeamlessBlenderImpl::calcSeamRowRanges;
  using SeamlessBlenderImpl::flowMasks;
  using SeamlessBlenderImpl::leftFish2LineMap;
  using SeamlessBlenderImpl::lensRects;
  using SeamlessBlenderImpl::opticalFlow;
  using SeamlessBlenderImpl::sphereMap;
  using SeamlessBlenderImpl::templateBlender;
};

// The pair offset with another lens type in place of type 41; only the low byte of the code counts.
std::string PairOffsetOfType(int type) {
  std::string text = support::kPairOffsetV1;
  const size_t at = text.rfind('_');
  return text.substr(0, at + 1) + std::to_string(3072 + type);
}

TEST(SeamlessBlenderImpl, InitRefusesAnOffsetWithoutTwoLenses) {
  Blender blender;
  const hqc::Status status = blender.init(support::kSingleOffsetV1);
  EXPECT_EQ(status.code, hqc::kInvalidParam);
  EXPECT_EQ(status.domain, "hqc");
  EXPECT_EQ(blender.templateBlender, nullptr);
  EXPECT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code,
            hqc::kCanceled);
}

TEST(SeamlessBlenderImpl, InitRefusesABeltOfNegativeOrHugeSizeAndKeepsTheLastGeometry) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    std::function<void(Blender&)> set;
    const char* reason = "has no size";
    // The block grid is laid on the stored longitude span; one of NaN gives its rows no angle.
    int stitcher_code = hqc::kOk;
  } cases[] = {
      {"blend angle -5", [](Blender& b) { b.setBlendAngle(-5); }},
      {"blend angle NaN", [&](Blender& b) { b.setBlendAngle(nan); }},
      {"blend angle inf", [&](Blender& b) { b.setBlendAngle(inf); }},
      {"blend angle 1e9", [](Blender& b) { b.setBlendAngle(1e9f); }},
      {"belt -5 x -5", [](Blender& b) { b.setBeltSize(-5, -5), b.setSpeed(0); }},
      {"belt geometry NaN", [&](Blender& b) { b.setBeltGeometry(nan, nan, nan); }, "has no size",
       hqc::kInvalidParam},
      // More pixels than an int counts: before, the belt maps' allocation threw out of init.
      {"belt angle 1e9", [](Blender& b) { b.setBeltGeometry(1e9f, 360, 2); }, "too large"},
      {"span 1e9", [](Blender& b) { b.setBeltGeometry(20, 1e9f, 2); }, "too large"},
      {"36000 x 72000", [](Blender& b) { b.setBeltGeometry(360, 720, 100); }, "too large"},
      {"full belt 65536 x 32768", [](Blender& b) { b.setBeltSize(65536, 32768); }, "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Blender blender;
    blender.setSpeed(0);
    blender.setOptFlowType(kFlowDynamicStitcher);
    ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
    const cv::Mat belt_map = blender.leftFish2LineMap;
    const auto first_blender = blender.templateBlender;
    c.set(blender);
    hqc::Status status;
    EXPECT_NO_THROW(status = blender.init(support::kPairOffsetV1));
    EXPECT_EQ(status.code, hqc::kInvalidParam);
    EXPECT_NE(status.message.find(c.reason), std::string::npos) << status.message;
    EXPECT_EQ(blender.templateBlender, first_blender);
    EXPECT_EQ(blender.leftFish2LineMap.data, belt_map.data);
    EXPECT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code,
              c.stitcher_code);
  }
}

TEST(SeamlessBlenderImpl, DynamicStitcherRefusesAGridTheBeltCannotHold) {
  // Before, each of these answered success and every later frame answered 0, refining nothing;
  // the most rows overflowed an int on the way.
  const struct {
    const char* grid;
    int rows, columns;
  } cases[] = {
      {"no rows", 0, 7},         {"no columns", 60, 0},         {"negative rows", -3, 7},
      {"most rows", INT_MAX, 7}, {"most columns", 60, INT_MAX}, {"blocks one pixel high", 3000, 7},
  };
  const cv::Mat image(304, 608, CV_8UC1, cv::Scalar(90));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grid);
    Blender blender;
    blender.setSpeed(0);
    blender.setOptFlowType(kFlowDynamicStitcher);
    ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
    const hqc::Status status =
        blender.initDynamicStitcher(0, 20, "", true, true, true, true, c.rows, c.columns);
    EXPECT_EQ(status.code, hqc::kInvalidParam);
    EXPECT_NE(status.message.find("holds no grid"), std::string::npos) << status.message;
    EXPECT_FALSE(blender.isDynamicStitcherReady());
    EXPECT_EQ(blender.setFrame(image), -1);
    // The grid at the edge that the belt holds, and the usual one, are taken.
    for (const auto& [rows, columns] : {std::pair{60, 7}, std::pair{2, 1}}) {
      EXPECT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, rows, columns).code,
                0);
      EXPECT_EQ(blender.setFrame(image), 0);
    }
  }
}

TEST(SeamlessBlenderImpl, OverlapIsABandAcrossTheSeamForDynamicStitchLensTypes) {
  const struct {
    int lens_type;
    int flow_type;
    int speed;
    cv::Rect overlap;
    float narrow_belt_angle = 0;  // degrees across the seam at 3 pixels a degree, when set
  } cases[] = {
      {24, kFlowDynamicStitcher, 2, {58, 0, 64, 3240}},
      {27, kFlowDynamicStitcher, 2, {29, 0, 121, 3240}},
      {52, kFlowDynamicStitcher, 2, {49, 0, 81, 3240}},
      {24, kFlowDynamicStitcher, 0, {19, 0, 21, 1080}},
      {24, kFlowDense, 0, {0, 0, 60, 1080}},
      {41, kFlowDynamicStitcher, 0, {0, 0, 60, 1080}},
      // An 8-degree band (24 columns) on a belt 6 columns wide is the whole belt.
      {24, kFlowDynamicStitcher, 2, {0, 0, 6, 1200}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.lens_type << ", flow " << c.flow_type
                                    << ", speed " << c.speed << ", belt " << c.narrow_belt_angle);
    Blender blender;
    blender.setOptFlowType(c.flow_type);
    blender.setSpeed(c.speed);
    if (c.narrow_belt_angle > 0) blender.setBeltGeometry(c.narrow_belt_angle, 400, 3);
    ASSERT_EQ(blender.init(PairOffsetOfType(c.lens_type)).code, 0);
    EXPECT_EQ(blender.getOverlapRect(), c.overlap);
    EXPECT_EQ(blender.opticalFlow != nullptr, c.flow_type == kFlowDense);
  }
}

TEST(SeamlessBlenderImpl, AlphaProbeBandIsClippedToTheBelt) {
  // Lens type 33 has two templates; its probe band runs from longitude 59 to 133 degrees, rows
  // 2098 to 2697 of the default belt of 3240 rows over [-200, 200].
  const struct {
    const char* range;
    void (*apply)(Blender&);
    int first, end;
  } cases[] = {
      {"[-200, 200]", [](Blender&) {}, 2098, 2697},
      {"[-120, 120] over 2160 rows: cut at the end",
       [](Blender& b) { b.setBeltGeometry(20, 240, 9); }, 1611, 2160},
      {"[-380, 20]: beyond the belt, no probe", [](Blender& b) { b.setRangeMode(1); }, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    Blender blender;
    blender.setSpeed(2);
    blender.setOptFlowType(kFlowDynamicStitcher);
    c.apply(blender);
    ASSERT_EQ(blender.init(PairOffsetOfType(33)).code, 0);
    EXPECT_EQ(blender.alphaProbeFirstRow, c.first);
    EXPECT_EQ(blender.alphaProbeEndRow, c.end);
  }
}

TEST(SeamlessBlenderImpl, InitBuildsComplementaryAlphasAndBeltMaps) {
  Blender blender;
  blender.setSpeed(0);
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
  cv::Mat left, right, left_s2l, right_s2l, line2sphere, map;
  blender.getLeftAlpha(left);
  blender.getRightAlpha(right);
  ASSERT_EQ(left.size(), cv::Size(800, 400));
  cv::Mat sum = left + right;
  EXPECT_EQ(cv::countNonZero(cv::abs(sum - 1.0f) > 1e-6f), 0);
  // A ramp, 0 on one side and 1 on the other, 0.5 on the seam.
  double low, high;
  cv::minMaxLoc(left, &low, &high);
  EXPECT_EQ(low, 0.0);
  EXPECT_EQ(high, 1.0);

  blender.getSphere2LineMap(left_s2l, right_s2l);
  EXPECT_EQ(left_s2l.size(), cv::Size(60, 1080));
  blender.getFish2SphereMap(map);
  EXPECT_EQ(map.size(), cv::Size(800, 800));
  EXPECT_EQ(blender.lensRects, std::vector<cv::Rect>({{0, 0, 800, 400}, {0, 400, 800, 400}}));
  // Shared storage: the getters hand out the blender's own pixels.
  cv::Mat again;
  blender.getLeftAlpha(again);
  EXPECT_EQ(again.data, left.data);

  // Most belt pixels in the middle of the belt see the lens; the far side is cut.
  cv::Mat channels[2];
  cv::split(blender.leftFish2LineMap, channels);
  EXPECT_GT(cv::countNonZero(channels[0] > 0), 1080 * 30);
}

TEST(SeamlessBlenderImpl, BlendZoneFlagWidensOnlyTheSeamAlpha) {
  Blender blender;
  blender.setSpeed(0);
  blender.setBlendRatio(0.5f);
  blender.setBlendZoneFlag(true);
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
  EXPECT_FLOAT_EQ(blender.templateBlender->blendAngle, 8.0f);
  cv::Mat left;
  blender.getLeftAlpha(left);
  // On the equator, alpha = clamp(0.5 + (90 - angle from +x) / 28).
  const int row = 400 / 2;
  for (int c = 0; c < 800; c += 7) {
    const cv::Vec3f d = blender.sphereMap.at<cv::Vec3f>(row, c);
    const double angle = std::acos(std::clamp<double>(d[0], -1, 1)) * 180 / std::numbers::pi;
    EXPECT_NEAR(left.at<float>(row, c), std::clamp(0.5 + (90 - angle) / 28, 0.0, 1.0), 1e-4) << c;
  }
}

// The template blender's angle is the blend angle times the ratio, clamped; a NaN ratio changes
// nothing, where it made that angle NaN and init refused it.
TEST(SeamlessBlenderImpl, BlendRatioIsClampedAndNaNChangesNothing) {
  const struct {
    float ratio;
    float template_angle;
  } cases[] = {{0.25f, 4}, {-3, 0}, {7, 16}, {std::numeric_limits<float>::quiet_NaN(), 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    Blender blender;
    blender.setSpeed(0);
    blender.setBlendRatio(0.5f);
    blender.setBlendRatio(c.ratio);
    ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
    EXPECT_FLOAT_EQ(blender.templateBlender->blendAngle, c.template_angle);
  }
}

TEST(SeamlessBlenderImpl, DynamicStitcherNeedsTheMapsOfTheCurrentInit) {
  Blender blender;
  blender.setSpeed(0);
  blender.setOptFlowType(kFlowDynamicStitcher);
  EXPECT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code,
            hqc::kCanceled);
  ASSERT_EQ(blender.init(PairOffsetOfType(24)).code, 0);
  const hqc::Status status = blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.domain, "hqc");
  EXPECT_TRUE(blender.isDynamicStitcherReady());
  // A new init is a new geometry: the stitcher must be set up on it again.
  blender.flowMasks = {cv::Mat(2, 2, CV_8UC1)};
  ASSERT_EQ(blender.init(PairOffsetOfType(24)).code, 0);
  EXPECT_FALSE(blender.isDynamicStitcherReady());
  EXPECT_TRUE(blender.flowMasks.empty());
}

TEST(SeamlessBlenderImpl, OffsetsWithoutATemplateMapWaitForOneFromOutside) {
  // Offsets of versions 2 and 3 give the template blender no fisheye-to-sphere map of its own:
  // the block matcher has no source until a map is handed in.
  Blender geometric;
  geometric.setSpeed(0);
  ASSERT_EQ(geometric.init(support::kPairOffsetV1).code, 0);
  cv::Mat map;
  geometric.getFish2SphereMap(map);
  for (const char* offset : {support::kPairOffsetV2, support::kPairOffsetV3}) {
    SCOPED_TRACE(offset);
    Blender blender;
    blender.setSpeed(0);
    blender.setOptFlowType(kFlowDynamicStitcher);
    ASSERT_EQ(blender.init(offset).code, 0);
    EXPECT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code,
              hqc::kCanceled);
    blender.setFisheye2SphereMap(map.clone());
    EXPECT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
    EXPECT_GT(cv::countNonZero(blender.leftFish2LineMap.reshape(1) > 0), 1000);
  }
}

TEST(SeamlessBlenderImpl, SeamRowsFollowTheTemplateModeAndRange) {
  // Default range [-200, 200] over 3240 rows.
  const auto row = [](double longitude) {
    return static_cast<int>((longitude + 200) / (400.0 / 3240));
  };
  const struct {
    const char* setting;
    void (*apply)(Blender&);
    std::vector<int> rows;
  } cases[] = {
      {"template mode 2",
       [](Blender& b) { b.setTemplateMode(2); },
       {row(-190), row(-170), row(122), row(190)}},
      {"template mode 0", [](Blender&) {}, {row(-190), row(-170), row(170), row(190)}},
      {"template mode 1",
       [](Blender& b) { b.setTemplateMode(1); },
       {row(-190), row(-122), row(122), row(190)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    Blender blender;
    blender.setSpeed(2);
    c.apply(blender);
    ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
    std::vector<int> rows;
    blender.calcSeamRowRanges(rows);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_NEAR(rows[i], c.rows[i], 1) << i;
  }
  // The shifted range has one seam, clamped into the belt.
  Blender shifted;
  shifted.setShiftedRange(true);
  shifted.setSpeed(2);
  ASSERT_EQ(shifted.init(support::kPairOffsetV1).code, 0);
  std::vector<int> rows;
  shifted.calcSeamRowRanges(rows);
  EXPECT_EQ(rows.size(), 2u);
  for (const int r : rows) {
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 3240);
  }
}

TEST(SeamlessBlenderImpl, SharedMemoryOpenclTypeWarnsOutsideFastDynamicStitching) {
  for (const int speed : {0, 1}) {
    SCOPED_TRACE(speed);
    Blender blender;
    blender.setBlenderType(OPENCL2_SVM);
    blender.setOptFlowType(kFlowDynamicStitcher);
    blender.setSpeed(speed);
    support::LogCapture log;
    EXPECT_EQ(blender.init(support::kPairOffsetV1).code, 0);
    EXPECT_EQ(log.Contains("hqc: opencl2 svm just support fast dynamic stich"), speed == 1);
  }
}

}  // namespace
}  // namespace tvq::stitcher
