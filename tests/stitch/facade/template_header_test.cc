// A caller with the template facade's header alone names every value that its setters take.
#include "stitch/facade/template_blender.h"

#include <gtest/gtest.h>

namespace {

TEST(TemplateBlenderHeader, NamesTheValuesOfItsSetters) {
  tvq::stitcher::TemplateBlender blender(tvq::stitcher::BGR_CPU, 0);
  blender.setTransformType(tvq::stitcher::TRANSFORMTYPE::CUBE);
  blender.setFisheyeArrangeType(tvq::stitcher::kArrangeStacked);
  // The numbers that the blenders take: 1 the cube image, 1 one lens above the other.
  EXPECT_EQ(blender.implementation()->transformType, 1);
  EXPECT_EQ(blender.implementation()->fisheyeArrangeType, 1);
}

}  // namespace
