// Which fisheye object the factory makes for a render model type, and with which settings.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "object/fisheye_setup_checks.h"
#include "render/model/render_model_type.h"
#include "render/object/dynamic_stitch_render_object.h"
#include "render/object/dynamic_stitch_stitch_object.h"
#include "render/object/dynamic_vertex_render_object.h"
#include "render/object/dynamic_vertex_stitch_object.h"
#include "render/object/pov_render_object.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace qelrender {
namespace {

using T = RenderModelType;

TEST(FisheyeFactoryTest, SetupOfAFreshModelType) {
  // The model type's dynamic-vertex switch is off; the stabiliser setting is the one asked for.
  ExpectDefaultSetup(FisheyeRenderObject::SetupFrom(T(T::SPHERE_STITCHING), 7, 0), false, 7);
}

TEST(FisheyeFactoryTest, SettingsOfTheModelTypeReachTheSetup) {
  T type(T::SPHERE_STITCHING);
  type.useIcoSphere_ = true;
  type.icoSphereDivideLevel_ = 0;
  type.SetSphereSlices(64);
  type.SetSphereStacks(32);
  type.SetImageLayout(2);
  type.SetSecStreamImageLayout(5);
  type.SetDynamicVertex(true);
  type.calmtrackMapWidth_ = 320;
  type.renderMapHeight_ = 640;
  type.SetBlenderAngleOptimize(true);
  type.SetDebugInfo(3, "text");
  type.fisheyeObjectOption_ = true;
  type.rangeModeSecond_ = true;
  const FisheyeRenderObject::Setup main = FisheyeRenderObject::SetupFrom(type, 1, 0);
  EXPECT_TRUE(main.useIcoSphere);
  EXPECT_EQ(main.icoSphereLevel, 0);
  EXPECT_EQ(main.slices, 64);
  EXPECT_EQ(main.stacks, 32);
  EXPECT_EQ(main.imageLayout, 2);
  EXPECT_TRUE(main.dynamicVertex);
  EXPECT_EQ(main.mapWidth, 320);
  EXPECT_EQ(main.outputHeight, 640);
  EXPECT_TRUE(main.modelTypeFlag);
  EXPECT_EQ(main.modelValue, 3);
  EXPECT_EQ(main.modelText, "text");
  EXPECT_TRUE(main.clipEnable);
  EXPECT_TRUE(main.clipSidePositive);
  // The secondary stream has its own layout.
  EXPECT_EQ(FisheyeRenderObject::SetupFrom(type, 1, 1).imageLayout, 5);
}

TEST(FisheyeFactoryTest, OlderOffsetsMakeTheDynamicVertexSpheres) {
  T stitching(T::SPHERE_STITCHING);
  stitching.SetOffsetV1(support::kPairOffsetV1);
  ASSERT_NE(stitching.GetFisheyeModel(), nullptr);
  stitching.frustomCullingEnable_ = false;
  stitching.fixedBoxFilteringSize_ = 2.5f;
  stitching.boxFilteringParam_ = 1;
  const std::unique_ptr<FisheyeRenderObject> both =
      FisheyeRenderObject::CreateObject(stitching, 1, 0);
  auto* twoLenses = dynamic_cast<DynamicVertexDoubleFisheyeRenderObject*>(both.get());
  ASSERT_NE(twoLenses, nullptr);
  EXPECT_EQ(twoLenses->Name(), "DynamicVertexDoubleFisheyeRenderObject");
  EXPECT_FALSE(twoLenses->frustomCullingEnable_);
  EXPECT_EQ(twoLenses->fixedBoxFilteringSize_, 2.5f);
  EXPECT_EQ(twoLenses->fractionalBoxSize_, 1);
  EXPECT_FALSE(twoLenses->NeedStitcher());
  EXPECT_FALSE(twoLenses->NeedImageFusion());

  T dewarp(T::SPHERE_FISHEYE_DEWARP);
  dewarp.SetOffsetV1(support::kPairOffsetV1);
  dewarp.SetFisheyeIndex(1);
  const std::unique_ptr<FisheyeRenderObject> one = FisheyeRenderObject::CreateObject(dewarp, 1, 0);
  auto* oneLens = dynamic_cast<DynamicVertexSingleFisheyeRenderObject*>(one.get());
  ASSERT_NE(oneLens, nullptr);
  EXPECT_EQ(oneLens->Name(), "DynamicVertexSingleFisheyeRenderObject");
  // Lens 1, with the lenses side by side: described within its own half.
  EXPECT_EQ(oneLens->DrawnLens().width, dewarp.GetFisheyeModel()->lenses[1].width / 2);

  // The secondary stream's type chooses for stream 1.
  T secondary(T::SPHERE_STITCHING);
  secondary.SetOffsetV1(support::kPairOffsetV1);
  secondary.SetSecStreamType(T::SPHERE_FISHEYE_DEWARP);
  const std::unique_ptr<FisheyeRenderObject> second =
      FisheyeRenderObject::CreateObject(secondary, 1, 1);
  EXPECT_NE(dynamic_cast<DynamicVertexSingleFisheyeRenderObject*>(second.get()), nullptr);
}

// The plane types with older offsets make the dynamic-vertex planes; the one-lens plane spans the
// full turn, or half of it with half the slices for a half-width output.
TEST(FisheyeFactoryTest, OlderOffsetsMakeTheDynamicVertexPlanes) {
  T stitching(T::PLANE_STITCHING);
  stitching.SetOffsetV1(support::kPairOffsetV1);
  stitching.fixedBoxFilteringSize_ = 2.5f;
  const std::unique_ptr<FisheyeRenderObject> both =
      FisheyeRenderObject::CreateObject(stitching, 1, 0);
  auto* twoLenses = dynamic_cast<DynamicVertexDoubleFisheyeStitchObject*>(both.get());
  ASSERT_NE(twoLenses, nullptr);
  EXPECT_EQ(twoLenses->Name(), "DynamicVertexDoubleFisheyeStitchObject");
  EXPECT_EQ(twoLenses->fixedBoxFilteringSize_, 2.5f);
  EXPECT_FALSE(twoLenses->NeedStitcher());
  EXPECT_FALSE(twoLenses->NeedImageFusion());

  const struct {
    int32_t outputEquiType;
    float span;
    int32_t slices;
  } cases[] = {{0, 6.2831855f, 101}, {1, 3.1415927f, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outputEquiType);
    T dewarp(T::PLANE_FISHEYE_DEWARP);
    dewarp.SetOffsetV1(support::kPairOffsetV1);
    dewarp.SetFisheyeIndex(1);
    dewarp.SetSphereSlices(101);
    dewarp.SetOutputEquiType(c.outputEquiType);
    const std::unique_ptr<FisheyeRenderObject> one =
        FisheyeRenderObject::CreateObject(dewarp, 1, 0);
    auto* oneLens = dynamic_cast<DynamicVertexSingleFisheyeStitchObject*>(one.get());
    ASSERT_NE(oneLens, nullptr);
    EXPECT_EQ(oneLens->Name(), "DynamicVertexSingleFisheyeStitchObject");
    EXPECT_EQ(oneLens->GetHorizontalSpan(), c.span);
    EXPECT_EQ(oneLens->GetSetup().slices, c.slices);
    EXPECT_EQ(oneLens->GetLensIndex(), 1);
    // Lens 1, with the lenses side by side: described within its own half.
    EXPECT_EQ(oneLens->DrawnLens().width, dewarp.GetFisheyeModel()->lenses[1].width / 2);
  }
}

// Newer offsets, or a dynamic stitch type, make the dynamic-stitch objects, which take the
// type's switches.
TEST(FisheyeFactoryTest, DynamicStitchTypesAndNewerOffsetsMakeTheDynamicStitchObjects) {
  const struct {
    T::Type type;
    bool newOffset;
    bool plane;
  } cases[] = {
      {T::SPHERE_STITCHING, true, false},      {T::SPHERE_STITCHING, false, false},
      {T::SPHERE_FISHEYE_DEWARP, true, false}, {T::PLANE_STITCHING, true, true},
      {T::PLANE_STITCHING, false, true},       {T::PLANE_FISHEYE_DEWARP, true, true},
      {static_cast<T::Type>(16), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << (c.newOffset ? " v2" : " v1"));
    T type(c.type);
    if (c.newOffset) {
      type.SetOffsetV2(support::kPairOffsetV2);
    } else {
      type.SetOffsetV1(support::kPairOffsetV1);
      type.SetDynamicStitchType(1);
    }
    type.SetImageFusionEnable(true);
    type.SetColorAdjustEnable(true);
    type.useExternalMap_ = true;
    type.rangeModeEnable_ = true;
    type.shiftedRange_ = true;
    type.stitchObjectOption_ = false;
    type.rangeModeSecond_ = true;
    type.cubemapRenderParams_ = tvq::DynsCubeInfo(tvq::kDynsLayerEquiAngularCubeMap);
    type.cubemapRenderParams_.cubeWidth = 960;
    type.fixedBoxFilteringSize_ = 1.5f;
    const std::unique_ptr<FisheyeRenderObject> object =
        FisheyeRenderObject::CreateObject(type, 1, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->fixedBoxFilteringSize_, 1.5f);
    EXPECT_FALSE(object->NeedStitcher());
    EXPECT_TRUE(object->NeedImageFusion());
    if (c.plane) {
      auto* plane = dynamic_cast<DynamicStitchDoubleFisheyeStitchObject*>(object.get());
      ASSERT_NE(plane, nullptr);
      EXPECT_EQ(plane->Name(), "DynamicStitchDoubleFisheyeStitchObject");
      EXPECT_TRUE(plane->useExternalMap_);
      EXPECT_TRUE(plane->clipFlagA_);
      EXPECT_TRUE(plane->clipFlagB_);
      EXPECT_TRUE(plane->IsColorAdjustEnabled());
      EXPECT_TRUE(plane->RendersCubemap());
    } else {
      auto* sphere = dynamic_cast<DynamicStatichDoubleFisheyeRenderObject*>(object.get());
      ASSERT_NE(sphere, nullptr);
      EXPECT_EQ(sphere->Name(), "DynamicStitchDoubleFisheyeRenderObject");
      EXPECT_TRUE(sphere->useExternalMap_);
      EXPECT_TRUE(sphere->clipFlagA_);
      EXPECT_TRUE(sphere->clipFlagB_);
      EXPECT_FALSE(sphere->clipSingleLens_);
      EXPECT_TRUE(sphere->clipSidePositive_);
      EXPECT_TRUE(sphere->IsColorAdjustEnabled());
    }
  }
}

// In POV mode a sphere stitching type or a newer offset makes the stitching POV object, which
// takes the type's switches for sphere stitching only; a dewarp type with an older offset makes
// the one-lens POV object of the type's lens.
TEST(FisheyeFactoryTest, PointOfViewModeMakesThePovObjects) {
  T stitching(T::SPHERE_STITCHING);
  stitching.SetOffsetV2(support::kPairOffsetV2);
  stitching.povMode_ = 1;
  stitching.SetImageFusionEnable(true);
  stitching.SetColorAdjustEnable(true);
  stitching.useExternalMap_ = true;
  stitching.rangeModeEnable_ = true;
  stitching.stitchObjectOption_ = false;
  std::unique_ptr<FisheyeRenderObject> object = FisheyeRenderObject::CreateObject(stitching, 1, 0);
  auto* stitch = dynamic_cast<PovDynamicStitchSingleFisheyeRenderObject*>(object.get());
  ASSERT_NE(stitch, nullptr);
  EXPECT_EQ(stitch->Name(), "PovDynamicStitchObject");
  EXPECT_TRUE(stitch->IsImageFusionEnabled());
  EXPECT_TRUE(stitch->IsColorAdjustEnabled());
  EXPECT_TRUE(stitch->useExternalMap_);
  EXPECT_TRUE(stitch->clipFlagA_);
  EXPECT_FALSE(stitch->clipSingleLens_);

  T dewarp(T::SPHERE_FISHEYE_DEWARP);
  dewarp.SetOffsetV2(support::kPairOffsetV2);
  dewarp.povMode_ = 1;
  dewarp.SetImageFusionEnable(true);
  dewarp.useExternalMap_ = true;
  object = FisheyeRenderObject::CreateObject(dewarp, 1, 0);
  stitch = dynamic_cast<PovDynamicStitchSingleFisheyeRenderObject*>(object.get());
  ASSERT_NE(stitch, nullptr);
  EXPECT_FALSE(stitch->IsImageFusionEnabled());
  EXPECT_FALSE(stitch->useExternalMap_);

  T older(T::SPHERE_FISHEYE_DEWARP);
  older.SetOffsetV1(support::kPairOffsetV1);
  older.povMode_ = 1;
  older.SetFisheyeIndex(1);
  object = FisheyeRenderObject::CreateObject(older, 1, 0);
  auto* vertex = dynamic_cast<PovDynamicVertexSingleFisheyeRenderObject*>(object.get());
  ASSERT_NE(vertex, nullptr);
  EXPECT_EQ(vertex->Name(), "DynamicVertexSingleFisheyeRenderObject");
  EXPECT_EQ(vertex->DrawnLens().width, older.GetFisheyeModel()->lenses[1].width / 2);
}

// The stitch plane refuses a cube map output without a positive face width, and the factory then
// makes no object, where it would otherwise draw the frame as an equirectangular panorama.
TEST(FisheyeFactoryTest, ACubeMapPlaneWithoutAFaceWidthIsNoObject) {
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    int projection;
    float width;
    bool made;
  } cases[] = {{tvq::kDynsLayerEquiAngularCubeMap, 0, false},
               {tvq::kDynsLayerEquiAngularCubeMap, -960, false},
               {tvq::kDynsLayerEquiAngularCubeMap, kNan, false},
               {tvq::kDynsLayerEquiAngularCubeMap, 960, true},
               // An equirectangular output reads no face width.
               {tvq::kDynsLayerNone, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "projection " << c.projection << ", width " << c.width);
    T type(static_cast<T::Type>(16));
    type.SetOffsetV2(support::kPairOffsetV2);
    type.cubemapRenderParams_ = tvq::DynsCubeInfo(c.projection);
    type.cubemapRenderParams_.cubeWidth = c.width;
    support::LogCapture log;
    const std::unique_ptr<FisheyeRenderObject> object =
        FisheyeRenderObject::CreateObject(type, 1, 0);
    EXPECT_EQ(object != nullptr, c.made);
    EXPECT_EQ(log.Contains("cube map output needs a positive cube width"), !c.made);
  }
}

TEST(FisheyeFactoryTest, APlaneTypeInPointOfViewModeIsLoggedAndDrawnAsAPlane) {
  for (const T::Type plane : {T::PLANE_STITCHING, T::PLANE_FISHEYE_DEWARP}) {
    T type(plane);
    type.SetOffsetV1(support::kPairOffsetV1);
    type.povMode_ = 1;
    support::LogCapture log;
    FisheyeRenderObject::CreateObject(type, 1, 0);
    EXPECT_TRUE(log.Contains("Planestitching cannot use pov!!"));
    EXPECT_FALSE(log.Contains("PovDynamic"));
  }
}

// A type outside the table has no object, nor has a per-vertex type whose offset could not be
// read (or was never set): those objects build their meshes from the lenses. The dynamic-stitch
// objects read the offset itself and are made; without lenses they measure no content angle.
TEST(FisheyeFactoryTest, TypesOutsideTheTableAndPerVertexTypesWithoutLensesMakeNoObject) {
  const struct {
    const char* name;
    T::Type type;
    const char* offset;
    int32_t dynamicStitch;
    int32_t pov;
    const char* logged;  // null: an object is made
  } cases[] = {
      {"equirectangular", T::SPHERE_EQUIRECTANGULAR, nullptr, 0, 0, "Not fisheye object"},
      {"sphere, no offset", T::SPHERE_STITCHING, nullptr, 0, 0, "Fisheye model not set"},
      {"dewarp, no offset", T::SPHERE_FISHEYE_DEWARP, nullptr, 0, 0, "Fisheye model not set"},
      {"plane, no offset", T::PLANE_STITCHING, nullptr, 0, 0, "Fisheye model not set"},
      {"plane dewarp, no offset", T::PLANE_FISHEYE_DEWARP, nullptr, 0, 0, "Fisheye model not set"},
      {"pov per vertex, damaged offset", T::SPHERE_FISHEYE_DEWARP, "3_1500_1500_1500_0_0_0", 0, 1,
       "Fisheye model not set"},
      {"dynamic stitch, damaged offset", T::SPHERE_STITCHING, "3_1500_1500_1500_0_0_0", 1, 0,
       nullptr},
      {"pov stitch, damaged offset", T::SPHERE_STITCHING, "3_1500_1500_1500_0_0_0", 0, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    T type(c.type);
    if (c.offset != nullptr) type.SetOffsetV1(c.offset);
    type.SetDynamicStitchType(c.dynamicStitch);
    type.povMode_ = c.pov;
    ASSERT_EQ(type.GetFisheyeModel(), nullptr);
    const support::LogCapture log;
    const std::unique_ptr<FisheyeRenderObject> object =
        FisheyeRenderObject::CreateObject(type, 1, 0);
    if (c.logged != nullptr) {
      EXPECT_EQ(object, nullptr);
      EXPECT_TRUE(log.Contains(c.logged));
    } else {
      ASSERT_NE(object, nullptr);
      EXPECT_LT(object->GetContentMaxAngle(), 0.0f);
    }
  }
}

}  // namespace
}  // namespace qelrender
