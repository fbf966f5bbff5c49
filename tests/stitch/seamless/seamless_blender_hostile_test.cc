// Configurations at the edges of the belt geometry run whole frames without reading outside
// their images (the address sanitiser build checks this).
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "stitch/seamless/seamless_blender_impl.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

// Keeps the text up to and including the last underscore and replaces the final field. Type 33
// gives 3105; 3072 has a zero low byte, so a type below 256 is left intact there.
std::string PairOffsetOfType(int type) {
  std::string text = support::kPairOffsetV1;
  return text.substr(0, text.rfind('_') + 1) + std::to_string(3072 + type);
}

cv::Mat TexturedPair() {
  cv::Mat noise(61, 121, CV_8UC1);
  // The fixed seed gives every case and every run the same texture.
  cv::RNG(41).fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat image;
  cv::resize(noise, image, cv::Size(608, 304), 0, 0, cv::INTER_CUBIC);
  return image;
}

// Each case combines a lens type, a flow type and one unusual geometry, then feeds three frames.
// The test asks for the expected return code and a usable map, not for a good stitch.
TEST(SeamlessBlenderEdges, ShiftedRangesAndNarrowBeltsRunWholeFrames) {
  const struct {
    const char* setting;
    int lens_type;
    int flow_type;
    void (*apply)(SeamlessBlenderImpl&);
  } cases[] = {
      {"two templates, range [-380, 20], block matching", 33, kFlowDynamicStitcher,
       [](SeamlessBlenderImpl& b) { b.setRangeMode(1); }},
      {"two templates, shifted range, dense flow", 33, kFlowDense,
       [](SeamlessBlenderImpl& b) { b.setShiftedRange(true); }},
      {"two templates, range [-380, 20], neural flow", 59, kFlowNeural,
       [](SeamlessBlenderImpl& b) { b.setRangeMode(1); }},
      {"a belt narrower than the band, block matching", 24, kFlowDynamicStitcher,
       [](SeamlessBlenderImpl& b) { b.setBeltGeometry(1, 400, 3); }},
      {"a belt narrower than the mask band, dense flow", 83, kFlowDense,
       [](SeamlessBlenderImpl& b) { b.setBeltGeometry(1, 400, 3); }},
      {"a span under a full turn with wrap smoothing", 86, kFlowDense,
       [](SeamlessBlenderImpl& b) { b.setBeltGeometry(20, 300, 3); }},
      {"intensity equalisation on a narrow belt", 41, kFlowDense,
       [](SeamlessBlenderImpl& b) {
         // 2 degrees at 3 pixels a degree make 6 columns, few enough that the dense flow is
         // expected to refuse the frames.
         b.setBeltGeometry(2, 400, 3);
         b.setAdjustIntensityFlag(true);
       }},
      {"seam bands wider than the belt", 41, kFlowDense,
       [](SeamlessBlenderImpl& b) {
         // 4 degrees at 2 pixels a degree make 8 columns, which the limit of 8 below does not
         // count as narrow, so these frames must succeed.
         b.setBeltGeometry(4, 400, 2);
         b.setFlowMaskOption(true, 60);
         b.setTemplateMode(1);
       }},
  };
  const cv::Mat image = TexturedPair();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    SeamlessBlenderImpl blender;
    blender.setSpeed(2);
    blender.setOptFlowType(c.flow_type);
    // Applied before init, which lays out the belts from these settings; a change made afterwards
    // would not reach the maps until another init.
    c.apply(blender);
    ASSERT_EQ(blender.init(PairOffsetOfType(c.lens_type)).code, 0);
    if (c.flow_type == kFlowDynamicStitcher) {
      ASSERT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
    }
    cv::Mat map;
    blender.getFish2SphereMap(map);
    const cv::Mat before = map.clone();
    // The dense flow engine refuses belts of a few columns; that is a failed frame, not a crash.
    const bool dense_on_narrow = c.flow_type == kFlowDense && blender.getOverlapRect().width < 8;
    // Repeating the frame also runs the code with whatever state the previous one left. A refused
    // belt must be refused each time, not just at first.
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_EQ(blender.setFrame(image), dense_on_narrow ? -1 : 0) << frame;
    }
    // Whatever the flow did, the map keeps its layout and no entry became NaN.
    EXPECT_EQ(map.size(), before.size());
    // With its default bounds checkRange rejects infinities as well as NaN.
    EXPECT_TRUE(cv::checkRange(map));
  }
}

}  // namespace
}  // namespace tvq::stitcher
