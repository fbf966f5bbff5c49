// A caller with the seamless facade's header alone names every value that its setters take.
#include "stitch/facade/seamless_blender.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Keeps what the facade hands on.
struct Settings : tvq::stitcher::SeamlessBlenderBase {
  void setOptFlowType(int type) override { flow = type; }
  void setFisheyeArrangeType(int type) override { arrangement = type; }
  hqc::Status init(const std::string&) override { return hqc::Status(); }
  void setRotation(cv::InputArray) override {}

  int flow = -1, arrangement = -1;
};

TEST(SeamlessBlenderHeader, NamesTheValuesOfItsSetters) {
  const auto settings = std::make_shared<Settings>();
  tvq::stitcher::SeamlessBlender blender(settings, tvq::stitcher::BGR_CPU, 0);
  // The numbers that the blenders take: 5 the dense optical flow, 2 two separate images.
  blender.setOptFlowType(tvq::stitcher::kFlowDense);
  blender.setFisheyeArrangeType(tvq::stitcher::kArrangeSeparate);
  EXPECT_EQ(settings->flow, 5);
  EXPECT_EQ(settings->arrangement, 2);
  blender.setOptFlowType(tvq::stitcher::kFlowDynamicStitcher);
  EXPECT_EQ(settings->flow, 4);
}

}  // namespace
