/*
 * Checks how the belts are cut into strips and core rows for the neural flow, and how a flow
 * handed in by the caller refines the sphere map. Two tests call prepareAIFlowInputs directly on
 * belts whose pixels encode their row, so a strip's contents tell which rows were taken, and equal
 * data pointers tell views from copies. The last test keeps the order of real use: init, then
 * setFrame, which only prepares, then setFlow, which moves the map.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "stitch/seamless/seamless_blender_impl.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

class Blender : public SeamlessBlenderImpl {
 public:
  using SeamlessBlenderImpl::aiLeftFlow;
  using SeamlessBlenderImpl::flowMasks;
  using SeamlessBlenderImpl::leftAlpha;
  using SeamlessBlenderImpl::masks;
  using SeamlessBlenderImpl::prepareAIFlowInputs;
};

// A belt of the neural size whose row r holds r modulo 200.
cv::Mat RowNumbered() {
  cv::Mat belt(544, 64, CV_8UC1);
  // Without the modulo, rows above 255 would all saturate to one 8-bit value; with it row 462
  // holds 62.
  for (int r = 0; r < belt.rows; ++r) belt.row(r).setTo(r % 200);
  return belt;
}

std::vector<int> StripRows(const cv::Mat& strip) {
  std::vector<int> rows;
  // One column is enough, as RowNumbered fills a whole row with one value.
  for (int r = 0; r < strip.rows; ++r) rows.push_back(strip.at<uchar>(r, 3));
  return rows;
}

std::vector<int> Rows(int first, int last) {
  std::vector<int> rows;
  // The modulo must match RowNumbered: rows 462 to 488 are expected as 62 to 88.
  for (int r = first; r <= last; ++r) rows.push_back(r % 200);
  return rows;
}

TEST(NeuralFlowStrips, StripsRunAcrossTheWrapOrThroughTheMiddle) {
  const struct {
    const char* range;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*apply)(Blender&);
    std::vector<int> rows;
  } cases[] = {
      {"default", [](Blender&) {},
       [] {
         // Rows 462 to 488 are 27 and rows 0 to 81 are 82, together the 109 rows of the flow; 217
         // to 325 in mode 1 are 109 as well.
         auto rows = Rows(462, 488);
         const auto tail = Rows(0, 81);
         rows.insert(rows.end(), tail.begin(), tail.end());
         return rows;
       }()},
      {"range mode 1", [](Blender& b) { b.setRangeMode(1); }, Rows(217, 325)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    Blender blender;
    c.apply(blender);
    cv::Mat left = RowNumbered(), right = RowNumbered();
    // A second header on the same pixels: the call narrows left itself, while full still finds row
    // 64 of the whole belt.
    const cv::Mat full = left;
    cv::Mat left_strip, right_strip, left_flow, right_flow, core;
    std::vector<cv::Mat> masks = {cv::Mat(1080, 60, CV_8UC1, cv::Scalar(255))};
    blender.prepareAIFlowInputs(left_strip, right_strip, left, right, left_flow, right_flow, core,
                                masks);
    EXPECT_EQ(StripRows(left_strip), c.rows);
    EXPECT_EQ(left_flow.size(), cv::Size(64, 109));
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0].size(), cv::Size(64, 109));
    EXPECT_EQ(masks[0].data, masks[1].data);
    EXPECT_EQ(core.size(), cv::Size(64, 416));
    // The belts are now views of their core rows.
    EXPECT_EQ(left.size(), cv::Size(64, 416));
    EXPECT_EQ(left.data, full.ptr(64));

    // A second call keeps the flow outputs and the masks.
    const uchar* mask_pixels = masks[0].data;
    // Fresh belts of full height, because the first call cut left and right down to 416 rows.
    cv::Mat again_left = RowNumbered(), again_right = RowNumbered();
    blender.prepareAIFlowInputs(left_strip, right_strip, again_left, again_right, left_flow,
                                right_flow, core, masks);
    EXPECT_EQ(masks[0].data, mask_pixels);
  }
}

TEST(NeuralFlowStrips, RangeModeTwoOnlyNarrowsTheBelts) {
  Blender blender;
  blender.setRangeMode(2);
  cv::Mat left = RowNumbered(), right = RowNumbered();
  const cv::Mat full = left;
  cv::Mat left_strip, right_strip, left_flow, right_flow, core;
  std::vector<cv::Mat> masks = {cv::Mat(1080, 60, CV_8UC1, cv::Scalar(255))};
  // The first call cuts the core of the mask, resized to the neural belt.
  blender.prepareAIFlowInputs(left_strip, right_strip, left, right, left_flow, right_flow, core,
                              masks);
  EXPECT_TRUE(left_strip.empty());
  EXPECT_TRUE(left_flow.empty());
  ASSERT_EQ(masks[0].size(), cv::Size(64, 544));
  EXPECT_EQ(core.size(), cv::Size(64, 416));
  EXPECT_EQ(core.data, masks[0].ptr(64));
  EXPECT_EQ(left.data, full.ptr(64));
  // With the core already cut, a second call leaves the masks alone.
  const cv::Mat kept = masks[0];
  cv::Mat again_left = RowNumbered(), again_right = RowNumbered();
  blender.prepareAIFlowInputs(left_strip, right_strip, again_left, again_right, left_flow,
                              right_flow, core, masks);
  EXPECT_EQ(masks[0].data, kept.data);
  EXPECT_EQ(core.data, kept.ptr(64));
  EXPECT_EQ(again_left.size(), cv::Size(64, 416));
}

cv::Mat TexturedPair() {
  cv::Mat noise(61, 121, CV_8UC1);
  cv::RNG(31).fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat image;
  // Enlarging the noise about five times gives a smooth texture, and the fixed seed gives the same
  // one on each run.
  cv::resize(noise, image, cv::Size(608, 304), 0, 0, cv::INTER_CUBIC);
  return image;
}

TEST(NeuralFlowStrips, FramesPrepareAndTheNeuralFlowRefines) {
  Blender blender;
  blender.setSpeed(0);
  blender.setOptFlowType(kFlowNeural);
  ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
  cv::Mat map;
  blender.getFish2SphereMap(map);
  // The clone is essential: map shares its pixels with the blender, so the refinement by setFlow
  // later shows in map without another get.
  const cv::Mat before = map.clone();
  // A quarter of the 64 x 416 core each way, the size setFlow accepts below, so here only the
  // missing frame refuses it.
  const cv::Mat flow(104, 16, CV_32FC2, cv::Scalar(1.0, 0.0));
  EXPECT_EQ(blender.setFlow(flow, flow, false), -1);  // no frame yet

  ASSERT_EQ(blender.setFrame(TexturedPair()), 0);
  EXPECT_EQ(cv::norm(map, before, cv::NORM_INF), 0.0);  // the frame only prepares
  cv::Mat belt_left, belt_right;
  blender.getBeltImages(belt_left, belt_right);
  EXPECT_EQ(belt_left.size(), cv::Size(64, 416));
  EXPECT_EQ(blender.aiLeftFlow.size(), cv::Size(64, 109));

  // First both flows have a wrong height, then only the second has a wrong channel count.
  EXPECT_EQ(blender.setFlow(cv::Mat(200, 16, CV_32FC2), cv::Mat(200, 16, CV_32FC2), false), -1);
  EXPECT_EQ(blender.setFlow(flow, cv::Mat(104, 16, CV_32FC1), false), -1);
  const cv::Mat forward(104, 16, CV_32FC2, cv::Scalar(1.5, 0.0));
  const cv::Mat backward(104, 16, CV_32FC2, cv::Scalar(-1.5, 0.0));
  ASSERT_EQ(blender.setFlow(forward, backward, false), 0);
  EXPECT_GT(cv::norm(map, before, cv::NORM_INF), 1e-5);
  EXPECT_EQ(forward.at<cv::Vec2f>(3, 3), cv::Vec2f(1.5f, 0.0f));  // the caller's flows stay
  // Only the blend zone moves.
  for (int lens = 0; lens < 2; ++lens) {
    // The map stacks the lenses: rows 0 to 399 belong to lens 0, rows 400 to 799 to lens 1.
    const cv::Rect block(0, lens * 400, 800, 400);
    cv::Mat diff;
    cv::absdiff(map(block), before(block), diff);
    cv::Mat channels[2];
    cv::split(diff, channels);
    // The blend zone is where alpha lies strictly between 0 and 1; leftAlpha bounds it for both
    // lenses.
    const cv::Mat outside = (blender.leftAlpha <= 0) | (blender.leftAlpha >= 1);
    // The differences are absolute, so their sum is zero only where both coordinates are exactly
    // unchanged.
    EXPECT_EQ(cv::countNonZero((channels[0] + channels[1] > 0) & outside), 0) << lens;
  }
}

}  // namespace
}  // namespace tvq::stitcher
