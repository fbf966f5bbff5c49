#include "render/model/render_model_type.h"

#include <gtest/gtest.h>

#include "render/stitcher/dynamic_stitcher.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace qelrender {
namespace {

using T = RenderModelType;

TEST(RenderModelTypeTest, DefaultsAndNames) {
  const T sphere(T::SPHERE_STITCHING);
  EXPECT_EQ(sphere.GetSphereSlices(), 100u);
  EXPECT_EQ(sphere.GetSphereStacks(), 50);
  EXPECT_FLOAT_EQ(sphere.GetMaxVerticalAngle(), 1.0471976f);
  EXPECT_EQ(sphere.GetOffset(), "");
  EXPECT_EQ(sphere.GetHWAccelFlags(), 15);
  EXPECT_EQ(sphere.GetStitchModeOfDIS(), 1);
  EXPECT_EQ(sphere.cubemapRenderParams_.type, 0);
  EXPECT_EQ(sphere.cubemapRenderParams_.panoWidth, -1);
  EXPECT_EQ(sphere.cubemapRenderParams_.cubeWidthExtend, -1);
  EXPECT_NE(sphere.InfoText().find(",\n maxVerticalAngle:1.0472,"), std::string::npos);
  EXPECT_EQ(T::TypeName(5), "Unknown: 5");
  EXPECT_EQ(T::TypeName(-3), "Unknown: -3");
  EXPECT_EQ(T::TypeName(20), "PLANE");
  EXPECT_EQ(sphere.ToString(), "SPHERE_STITCHING(offset: empty )");

  const struct {
    int type;
    int category;
    bool offset;
  } cases[] = {{2, 1, true},   {3, 1, false},  {4, 1, true},  {6, 1, false},
               {7, 2, false},  {11, 2, true},  {13, 2, true}, {15, 2, false},
               {16, 2, false}, {20, 3, false}, {21, 3, false}};
  for (const auto& c : cases) {
    const T t(static_cast<T::Type>(c.type));
    EXPECT_EQ(t.GetCategory(), c.category) << c.type;
    EXPECT_EQ(t.RequireOffset(), c.offset) << c.type;
  }
  EXPECT_DEATH(T(T::PLANE_AUTO).GetCategory(),
               "GetCategory with an unsupport type orwith an auto type: PLANE_AUTO");
}

TEST(RenderModelTypeTest, OffsetsByVersionAndPreference) {
  T t(T::SPHERE_STITCHING);
  t.SetOffsetV1(support::kPairOffsetV1);
  EXPECT_TRUE(t.GetOffsetV2().empty());
  EXPECT_TRUE(t.GetOffsetV3().empty());
  ASSERT_NE(t.GetFisheyeModel(), nullptr);
  EXPECT_EQ(t.GetOffset(), t.GetFisheyeModel()->ToOffsetString());
  EXPECT_EQ(t.GetOffsetV1(), t.GetOffset());
  {
    support::LogCapture log;
    const auto before = t.GetFisheyeModel();
    t.SetOffset(support::kPairOffsetV3, 2);
    EXPECT_TRUE(log.Contains("set offset, version not match, require: 2, indeed: 3"));
    EXPECT_EQ(t.GetFisheyeModel(), before);
    EXPECT_TRUE(t.GetOffsetV2().empty());
  }
  t.SetOffsetV2(support::kPairOffsetV2);
  t.SetOffsetV3(support::kPairOffsetV3);
  EXPECT_EQ(t.GetOffset(), support::kPairOffsetV3);
  t.preferOffsetV3_ = false;
  EXPECT_EQ(t.GetOffset(), t.GetFisheyeModel()->ToOffsetString());
  t.SetOffset("");
  EXPECT_EQ(t.GetFisheyeModel(), nullptr);
  EXPECT_TRUE(t.GetOffsetV3().empty());

  EXPECT_FALSE(T::IsOffsetCompatible(T::SPHERE_STITCHING, support::kSingleOffsetV1));
  EXPECT_TRUE(T::IsOffsetCompatible(T::SPHERE_FISHEYE_DEWARP, support::kSingleOffsetV1));
  EXPECT_TRUE(T::IsOffsetCompatible(T::PLANE, ""));
  EXPECT_TRUE(T::IsOffsetCompatible(T::PLANE_STITCHING, support::kPairOffsetV2));
  EXPECT_FALSE(T::IsOffsetCompatible(T::SPHERE_STITCHING, ""));
  support::LogCapture log;
  EXPECT_FALSE(T::IsOffsetCompatible(T::SPHERE_STITCHING, "2_1_2"));
  EXPECT_TRUE(log.Contains("offset invalid: 2_1_2"));
}

TEST(RenderModelTypeTest, SecondaryStreamAndCustomAngle) {
  T t(T::SPHERE_STITCHING);
  t.SetImageLayout(2);
  EXPECT_EQ(t.GetSecStreamImageLayout(), 0);
  t.SetSecStreamImageLayout(4);
  EXPECT_EQ(t.GetSecStreamImageLayout(), 4);
  EXPECT_EQ(t.GetSecStreamType(), T::SPHERE_STITCHING);
  t.SetSecStreamType(T::SPHERE_EQUIRECTANGULAR);
  EXPECT_EQ(t.GetSecStreamType(), T::SPHERE_EQUIRECTANGULAR);
  T plane(T::PLANE);
  plane.SetSecStreamType(T::SPHERE_STITCHING);
  EXPECT_EQ(plane.GetSecStreamType(), T::PLANE);

  t.SetOffsetV1(support::kPairOffsetV1);
  t.SetCustomTemplateBlendAngle(7.9f);
  EXPECT_EQ(t.GetFisheyeModel()->blenderAngle, 7);
  t.cameraModelName_ = "no such camera";
  EXPECT_EQ(t.GetMapBuildMode(), 14);
  t.cameraModelName_ = "Telvanor Pomu";
  EXPECT_EQ(t.GetMapBuildMode(), 8);
  std::string text;
  t.SetDebugInfo(11, "why");
  EXPECT_EQ(t.GetDebugInfo(&text), 11);
  EXPECT_EQ(text, "why");
  const glm::quat half = T::GetFacingRotation(1);
  EXPECT_NEAR(half.y, 1.0f, 1e-6);
  EXPECT_NEAR(half.w, 0.0f, 1e-6);
  EXPECT_EQ(T::GetFacingRotation(0), glm::quat(1, 0, 0, 0));
}

TEST(RenderModelTypeTest, SameModelAndNewStitcherRules) {
  T a = T::MakeSphereStitching(CreateFisheyeModelFromOffset(support::kPairOffsetV1), false, 0, 0);
  T b = T::MakeSphereStitching(CreateFisheyeModelFromOffset(support::kPairOffsetV1), false, 0, 0);
  EXPECT_TRUE(a.IsSameModel(b));
  b.flowModelPath_ = "elsewhere.mnn";
  EXPECT_TRUE(a.IsSameModel(b));
  EXPECT_FALSE(T::NeedsNewDynamicStitcher(a, b));

  struct Change {
    const char* what;
    std::function<void(T&)> apply;
    bool sameModel;
    bool newStitcher;
  };
  const Change changes[] = {
      {"content mode", [](T& t) { t.SetContentMode(1); }, false, false},
      {"slices", [](T& t) { t.SetSphereSlices(64); }, false, false},
      {"blend angle", [](T& t) { t.SetBlendAngle(0.2f); }, false, true},
      {"hw flags", [](T& t) { t.SetHWAccelFlags(8); }, false, true},
      {"async", [](T& t) { t.async_ = true; }, true, true},
      {"stitch type", [](T& t) { t.SetDynamicStitchType(2); }, false, true},
      {"camera", [](T& t) { t.cameraModelName_ = "Telvanor Tarn"; }, true, false},
      {"lens yaw", [](T& t) { t.GetFisheyeModel()->lenses[1].yaw += 0.01f; }, false, true},
      {"range mode", [](T& t) { t.rangeModeEnable_ = true; }, true, true},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    T changed =
        T::MakeSphereStitching(CreateFisheyeModelFromOffset(support::kPairOffsetV1), false, 0, 0);
    c.apply(changed);
    EXPECT_EQ(a.IsSameModel(changed), c.sameModel);
    EXPECT_EQ(T::NeedsNewDynamicStitcher(a, changed), c.newStitcher);
  }
  support::LogCapture log;
  EXPECT_FALSE(a.IsSameModel(T(T::SPHERE_STITCHING)));
  EXPECT_TRUE(log.Contains("RenderModelType need offset, but some fisheyeModel is empty."));
}

TEST(RenderModelTypeTest, StitcherTakesTheSettings) {
  T t = T::MakeSphereStitching(CreateFisheyeModelFromOffset(support::kPairOffsetV1), true, 0, 0);
  t.async_ = true;
  t.stitchInterval_ = 3;
  t.SetOptFlowType(1);
  const auto stitcher = T::CreateDynamicStitcher(t, nullptr);
  EXPECT_EQ(stitcher->GetDynamicStitchType(), 3);  // none asked: template
  EXPECT_TRUE(stitcher->GetDynamicVertex());
  EXPECT_TRUE(stitcher->GetAsync());
  EXPECT_EQ(stitcher->GetStitchInterval(), 3);
  EXPECT_EQ(stitcher->GetOptFlowType(), 1);
  EXPECT_EQ(stitcher->GetStitchModeOfDIS(), 1);
}

}  // namespace
}  // namespace qelrender
