// A scene whose two lenses disagree by about a degree across the seam: the flow-refined map
// brings the two warped lenses closer in the blend zone.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "stitch/seamless/parallax_scene.h"
#include "stitch/seamless/seamless_blender_impl.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

using testing::kFine;
using testing::Panorama;
using testing::Render;
using testing::SeamDifference;

class Blender : public SeamlessBlenderImpl {
 public:
  using SeamlessBlenderImpl::leftAlpha;
};

TEST(Parallax, FlowRefinementHalvesTheSeamDifference) {
  for (const int flow_type : {kFlowDense, kFlowDynamicStitcher}) {
    SCOPED_TRACE(flow_type);
    Blender blender;
    blender.setSpeed(0);
    blender.setOptFlowType(flow_type);
    ASSERT_EQ(blender.init(support::kPairOffsetV1).code, 0);
    if (flow_type == kFlowDynamicStitcher) {
      ASSERT_EQ(blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).code, 0);
    }
    cv::Mat map;
    blender.getFish2SphereMap(map);
    const cv::Mat unrefined = map.clone();
    const cv::Mat scene0 = Panorama(800 * kFine, 400 * kFine, 0);
    const cv::Mat scene1 = Panorama(800 * kFine, 400 * kFine, 9);  // about one degree
    const cv::Mat frame = Render(unrefined, scene0, scene1);
    const double before = SeamDifference(frame, unrefined, blender.leftAlpha);
    cv::Mat colour;
    cv::cvtColor(frame, colour, cv::COLOR_GRAY2BGR);
    cv::Mat panorama_before(400, 800, CV_8UC3, cv::Scalar::all(0));
    ASSERT_EQ(blender.blendImageWithNotSetImage(colour, panorama_before), 0);
    for (int n = 0; n < 10; ++n) ASSERT_EQ(blender.setFrame(frame), 0);
    const double after = SeamDifference(frame, map, blender.leftAlpha);
    EXPECT_LT(after, 0.5 * before) << "before " << before << ", after " << after;
    EXPECT_GT(before, 3.0);  // the scene does disagree across the seam

    // The panorama follows the refined map; off the blend zone both stay as they were.
    cv::Mat panorama_after(400, 800, CV_8UC3, cv::Scalar::all(0));
    ASSERT_EQ(blender.blendImageWithNotSetImage(colour, panorama_after), 0);
    const cv::Mat outside = (blender.leftAlpha <= 0) | (blender.leftAlpha >= 1);
    cv::Mat changed;
    cv::transform(panorama_after != panorama_before, changed, cv::Matx13f(1, 1, 1));
    EXPECT_GT(cv::countNonZero(changed), 1000);
    for (int lens = 0; lens < 2; ++lens) {
      const cv::Rect block(0, lens * 400, 800, 400);
      cv::Mat moved;
      cv::transform(map(block) != unrefined(block), moved, cv::Matx12f(1, 1));
      EXPECT_EQ(cv::countNonZero(moved & outside), 0) << "lens " << lens;
    }
    std::cout << "seam difference " << before << " -> " << after << std::endl;
  }
}

}  // namespace
}  // namespace tvq::stitcher
