// The flow masks of the belt and the template-alpha switch, on synthetic belt maps.
#include <gtest/gtest.h>

#include "stitch/seamless/seamless_blender_impl.h"

namespace tvq::stitcher {
namespace {

// Republishes inherited members so the tests can set belt geometry, maps and probe values
// directly. The tests here never call init(), so whatever they need beyond the constructor they
// assign themselves.
class Blender : public SeamlessBlenderImpl {
 public:
  using SeamlessBlenderImpl::alphaProbeColumn;
  using SeamlessBlenderImpl::alphaProbeEndRow;
  using SeamlessBlenderImpl::alphaProbeFirstRow;
  using SeamlessBlenderImpl::alphaProbeLeftLimit;
  using SeamlessBlenderImpl::alphaProbeRightLimit;
  using SeamlessBlenderImpl::alphaProbeSpan;
  using SeamlessBlenderImpl::alphaProbeWeight;
  using SeamlessBlenderImpl::calcFlowMasks;
  using SeamlessBlenderImpl::checkAlphaSwitch;
  using SeamlessBlenderImpl::leftFish2LineMap;
  using SeamlessBlenderImpl::leftFlow;
  using SeamlessBlenderImpl::lensTypes;
  using SeamlessBlenderImpl::longitudeMin;
  using SeamlessBlenderImpl::overlapRect;
  using SeamlessBlenderImpl::rightFlow;

  // The default belt of 180 x 3240 over [-200, 200], every entry inside both lenses.
  explicit Blender(int lensType) {
    lensTypes = {lensType, lensType};
    setOptFlowType(kFlowDense);
    overlapRect = cv::Rect(0, 0, 180, 3240);
    // Position (0.5, 0.5) counts as inside the lens image, so without a lens or seam rule every
    // mask pixel is kept, and a cleared one can only come from such a rule. Only the left map is
    // filled, since CombinedMask passes it for both lenses.
    leftFish2LineMap = cv::Mat(3240, 180, CV_32FC2, cv::Scalar(0.5, 0.5));
  }

  cv::Mat CombinedMask() {
    std::vector<cv::Mat> masks;
    // The fourth argument asks for one mask for both lenses, so the two list entries must share
    // one pixel buffer; with false they must not.
    calcFlowMasks(leftFish2LineMap, leftFish2LineMap, masks, true, false);
    EXPECT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0].data, masks[1].data);
    return masks[0];
  }
};

// Per row of the mask, its first and end column kept, or (0, 0) for a row kept nowhere.
struct Kept {
  // Half-open: end is one past the last kept column, so {58, 122} keeps the 64 columns 58 to 121.
  int first, end;
  bool operator==(const Kept&) const = default;
};

Kept KeptColumns(const cv::Mat& mask, int row) {
  const cv::Mat line = mask.row(row);
  int first = 0;
  while (first < line.cols && line.at<uchar>(0, first) == 0) ++first;
  if (first == line.cols) return {0, 0};
  int end = first;
  while (end < line.cols && line.at<uchar>(0, end) == 255) ++end;
  // The scan stops at the first value other than 255, so a second run further right, or a nonzero
  // value that is not 255, makes the count differ from the run's length.
  EXPECT_EQ(cv::countNonZero(line), end - first) << "row " << row << " is not one run";
  return {first, end};
}

TEST(FlowMasks, LensTypesKeepABandAroundTheSeam) {
  // The belt has 3240 rows for 400 degrees, or 8.1 rows a degree, so longitude L lies at row (L +
  // 200) * 8.1: 40 degrees gives 1944, and 152 gives 2851.2, cut to 2851, the first row kept whole
  // again. Across the belt, 8 degrees make 64.8 columns, or 32 each side of column 90. The
  // 20-degree seam band clears 162 rows around -180 (row 162) and again around 180 (row 3078).
  const Kept full{0, 180}, none{0, 0};
  const struct {
    const char* rule;
    int lens_type;
    void (*apply)(Blender&);
    // (row, columns kept)
    std::vector<std::pair<int, Kept>> rows;
  } cases[] = {
      {"type 33: 8 degrees around the seam over the longitudes 40 to 152",
       33,
       [](Blender&) {},
       {{1943, full}, {1944, {58, 122}}, {2850, {58, 122}}, {2851, full}}},
      {"type 33 with the large search range: nothing",
       33,
       [](Blender& b) { b.setLargeSearchRange(true); },
       {{2000, full}}},
      {"type 24: an 8-degree band", 24, [](Blender&) {}, {{0, {58, 122}}, {3239, {58, 122}}}},
      {"type 77: a 15-degree band", 77, [](Blender&) {}, {{1000, {29, 151}}}},
      {"type 71, template mode 2: the cold shoe from 122 to 180 degrees",
       71,
       [](Blender& b) { b.setTemplateMode(2); },
       {{100, full}, {2607, full}, {2608, none}, {3077, none}, {3078, full}}},
      {"type 71, template mode 4: no cold shoe",
       71,
       [](Blender& b) { b.setTemplateMode(4); },
       {{2608, full}, {3000, full}}},
      {"the seam band of 20 degrees",
       41,
       [](Blender& b) { b.setFlowMaskOption(true, 20); },
       {{80, full},
        {81, none},
        {242, none},
        {243, full},
        {2996, full},
        {2997, none},
        {3158, none},
        {3159, full}}},
      {"the seam band, not for drones",
       41,
       [](Blender& b) {
         b.setFlowMaskOption(true, 20);
         // Rows 100 and 3000 lie inside the two bands cleared in the case before, which sets the
         // same option; the drone flag alone keeps them.
         b.setDroneFlag(true);
       },
       {{100, full}, {3000, full}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    Blender blender(c.lens_type);
    c.apply(blender);
    const cv::Mat mask = blender.CombinedMask();
    for (const auto& [row, kept] : c.rows) {
      const Kept got = KeptColumns(mask, row);
      EXPECT_EQ(got, kept) << "row " << row << ": " << got.first << " to " << got.end;
    }
  }
}

TEST(FlowMasks, MaskBandsAndRowsStayInsideNarrowAndShiftedBelts) {
  const struct {
    const char* belt;
    int lens_type;
    float longitude_min, longitude_max;
    int width;
    int kept;  // pixels of the mask left set
  } cases[] = {
      {"type 33 over [-380, 20]: the rows of 40 to 152 degrees lie beyond the belt", 33, -380, 20,
       180, 180 * 3240},
      {"type 24 on a belt narrower than its band", 24, -200, 200, 40, 40 * 3240},
      {"type 83 on a belt of one column", 83, -200, 200, 1, 3240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.belt);
    Blender blender(c.lens_type);
    // The constructor's range starts at -200 and range mode 1 moves the start to -380. The counts
    // rest on this: a belt ending at 20 degrees never reaches the rows that type 33 narrows, which
    // begin at 40.
    if (c.longitude_min == -380) blender.setRangeMode(1);
    ASSERT_EQ(blender.longitudeMin, c.longitude_min);
    blender.overlapRect = cv::Rect(0, 0, c.width, 3240);
    blender.leftFish2LineMap = cv::Mat(3240, c.width, CV_32FC2, cv::Scalar(0.5, 0.5));
    EXPECT_EQ(cv::countNonZero(blender.CombinedMask()), c.kept);
  }
}

TEST(FlowMasks, OnlyPositionsInsideTheLensImageCount) {
  Blender blender(41);
  cv::Mat map(1, 5, CV_32FC2, cv::Scalar(0.5, 0.5));
  map.at<cv::Vec2f>(0, 1) = {1.0f, 1.0f};
  map.at<cv::Vec2f>(0, 2) = {0.0f, 0.5f};
  map.at<cv::Vec2f>(0, 3) = {1.0001f, 0.5f};
  map.at<cv::Vec2f>(0, 4) = {0.5f, 0.0f};
  blender.overlapRect = cv::Rect(0, 0, 5, 1);
  blender.leftFish2LineMap = map;
  std::vector<cv::Mat> masks;
  blender.calcFlowMasks(map, map, masks, false, false);
  ASSERT_EQ(masks.size(), 2u);
  // Both coordinates must be above 0 and at most 1: (1, 1) stays, while a 0 in either one, or
  // 1.0001, clears the pixel.
  EXPECT_EQ(cv::countNonZero(masks[0] != (cv::Mat_<uchar>(1, 5) << 255, 255, 0, 0, 0)), 0);
  EXPECT_NE(masks[0].data, masks[1].data);
}

TEST(FlowMasks, AlphaSwitchesOnADisplacementBeyondTheProbeLimits) {
  Blender blender(33);
  blender.leftFlow = cv::Mat::zeros(3240, 180, CV_32FC2);
  blender.rightFlow = cv::Mat::zeros(3240, 180, CV_32FC2);
  EXPECT_FALSE(blender.checkAlphaSwitch());  // no probe set up
  blender.alphaProbeColumn = 100;
  // The left flow is read at column 80, the value of alphaProbeSpan, and the right flow at column
  // 100, that of alphaProbeColumn, both in rows 10 to 19. The lower limit itself does not switch:
  // -80 stays, -80.5 switches.
  blender.alphaProbeSpan = 80;
  blender.alphaProbeWeight = 0.5f;
  blender.alphaProbeLeftLimit = 40;    // lower = (40 - 80) / 0.5 = -80
  blender.alphaProbeRightLimit = 140;  // upper = (140 - 100) / 0.5 = 80
  blender.alphaProbeFirstRow = 10;
  blender.alphaProbeEndRow = 20;
  EXPECT_FALSE(blender.checkAlphaSwitch());
  const struct {
    const char* flow;
    cv::Mat* map;
    int row, column;
    float x;
    bool switched;
  } cases[] = {
      {"left, at the lower limit", &blender.leftFlow, 15, 80, -80.0f, false},
      {"left, beyond it", &blender.leftFlow, 15, 80, -80.5f, true},
      {"left, beyond it in the end row", &blender.leftFlow, 20, 80, -90.0f, false},
      {"left, beyond it in another column", &blender.leftFlow, 15, 81, -90.0f, false},
      {"right, beyond the upper limit", &blender.rightFlow, 10, 100, 80.5f, true},
      {"right, beyond it before the first row", &blender.rightFlow, 9, 100, 90.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flow);
    c.map->setTo(cv::Scalar::all(0));
    c.map->at<cv::Vec2f>(c.row, c.column)[0] = c.x;
    EXPECT_EQ(blender.checkAlphaSwitch(), c.switched);
    c.map->setTo(cv::Scalar::all(0));
  }
}

}  // namespace
}  // namespace tvq::stitcher
