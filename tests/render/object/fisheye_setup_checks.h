// What a fisheye object's creation settings hold when nobody set them.
#pragma once

#include <gtest/gtest.h>

#include "render/object/fisheye_render_object.h"

namespace qelrender {

// Expects every setting of `s` to have its default value, but for the dynamic-vertex switch and
// the stabiliser setting, which the factory always writes.
inline void ExpectDefaultSetup(const FisheyeRenderObject::Setup& s, bool dynamicVertex,
                               int stabilizerSetting) {
  EXPECT_EQ(s.radius, 1.0f);
  EXPECT_FALSE(s.useIcoSphere);
  EXPECT_EQ(s.slices, 100);
  EXPECT_EQ(s.stacks, 50);
  EXPECT_EQ(s.icoSphereLevel, 1);
  EXPECT_EQ(s.imageLayout, 0);
  EXPECT_EQ(s.fisheyeModel, nullptr);
  EXPECT_TRUE(s.offset.empty());
  EXPECT_EQ(s.dynamicVertex, dynamicVertex);
  EXPECT_EQ(s.mapWidth, 200);
  EXPECT_EQ(s.mapHeight, 100);
  EXPECT_EQ(s.stabilizerSetting, stabilizerSetting);
  EXPECT_FALSE(s.modelTypeFlag);
  EXPECT_FLOAT_EQ(s.blendAngle, 0.10472f);
  EXPECT_EQ(s.hwaccelFlags, 15);
  EXPECT_EQ(s.povMode, 0);
  EXPECT_EQ(s.outputWidth, 800);
  EXPECT_EQ(s.outputHeight, 800);
  EXPECT_FALSE(s.stitchOptimize);
  EXPECT_EQ(s.occlusionRate, 0.0f);
  EXPECT_FALSE(s.useRotationMetaForFisheyeObjects);
  EXPECT_EQ(s.modelValue, 0);
  EXPECT_TRUE(s.modelText.empty());
  EXPECT_FALSE(s.clipEnable);
  EXPECT_FALSE(s.clipSidePositive);
}

}  // namespace qelrender
