/*
 * Checks the settings that describe a render model: defaults, presets, offsets, comparisons, the
 * logged text and the stitcher built from them. Two comparisons are central. IsSameModel tells
 * whether two settings describe the same model, and NeedsNewDynamicStitcher whether they need
 * different stitchers; a change can affect either, both or neither. The fisheye model is held by
 * shared pointer, so copies of a type see each other's lens changes, and tests that compare types
 * build a fresh model for each.
 */
#include "render/model/render_model_type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "render/stitcher/dynamic_stitcher.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace qelrender {
namespace {

using T = RenderModelType;

// The default vertical limit is a third of pi, and the text shows it with the six significant
// digits a stream prints by default, as 1.0472. Numbers without a type, such as 5 between the
// sphere types and -3 below them, still get a name that includes the number.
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

  // Categories are 1 for the sphere types, 2 for the plane types that show panoramas and 3 for
  // types 20 and 21. Needing an offset does not follow the category: among the spheres 2 and 4
  // need one, while 3 and 6 do not.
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
  // An automatic type has no category until it is resolved, and asking for one ends the process.
  // The pattern repeats the message exactly, including its spacing.
  EXPECT_DEATH(T(T::PLANE_AUTO).GetCategory(),
               "GetCategory with an unsupport type orwith an auto type: PLANE_AUTO");
}

// The arguments are given different values, layout 3 and content mode 2 among them, so that a
// preset that swapped two of them would fail. Fields a preset has no argument for must keep their
// defaults: index 0, no dynamic vertex, equi types 0 and a limit of a third of pi.
TEST(RenderModelTypeTest, PresetsFillTheirArguments) {
  const auto model = CreateFisheyeModelFromOffset(support::kPairOffsetV1);
  const struct {
    T type;
    T::Type expected;
    bool hasModel;
    int32_t fisheyeIndex;
    bool dynamicVertex;
    int32_t outputEqui, inputEqui;
    float maxVertical;
  } cases[] = {
      {T::MakeSphereStitching(model, true, 3, 2), T::SPHERE_STITCHING, true, 0, true, 0, 0,
       1.0471976f},
      {T::MakeSphereFisheyeDewarp(model, 1, true, 3, 2), T::SPHERE_FISHEYE_DEWARP, true, 1, true, 0,
       0, 1.0471976f},
      {T::MakePlaneStitching(model, true, 3, 2), T::PLANE_STITCHING, true, 0, true, 0, 0,
       1.0471976f},
      {T::MakePlaneFisheyeDewarp(model, 1, true, 4, 3, 2), T::PLANE_FISHEYE_DEWARP, true, 1, true,
       4, 0, 1.0471976f},
      {T::MakeSphereEquirectangular(5, 3, 2), T::SPHERE_EQUIRECTANGULAR, false, 0, false, 0, 5,
       1.0471976f},
      {T::MakePlaneEquirectangular(5, 3, 2), T::PLANE_EQUIRECTANGULAR, false, 0, false, 0, 5,
       1.0471976f},
      {T::MakePlaneMercator(0.5f, 5, 3, 2), T::PLANE_MERCATOR, false, 0, false, 0, 5, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(T::TypeName(c.expected));
    EXPECT_EQ(c.type.GetType(), c.expected);
    EXPECT_EQ(c.type.GetImageLayout(), 3);
    EXPECT_EQ(c.type.GetContentMode(), 2);
    // This compares pointers: the type must share the model it was given, not hold an equal copy.
    EXPECT_EQ(c.type.GetFisheyeModel(), c.hasModel ? model : nullptr);
    EXPECT_EQ(c.type.GetFisheyeIndex(), c.fisheyeIndex);
    EXPECT_EQ(c.type.GetDynamicVertex(), c.dynamicVertex);
    EXPECT_EQ(c.type.GetOutputEquiType(), c.outputEqui);
    EXPECT_EQ(c.type.GetInputEquiType(), c.inputEqui);
    EXPECT_EQ(c.type.GetMaxVerticalAngle(), c.maxVertical);
  }
}

// The version 1 offset lives in the fisheye model and is written out from it again, while the
// texts of versions 2 and 3 are kept separately. GetOffset returns the version 3 text while that
// is preferred and present, and otherwise the model's own.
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
    // The second argument is the version the caller insists on. A text of version 3 where 2 is
    // required is logged and dropped before anything changes, so the model stays the same object.
    t.SetOffset(support::kPairOffsetV3, 2);
    EXPECT_TRUE(log.Contains("set offset, version not match, require: 2, indeed: 3"));
    EXPECT_EQ(t.GetFisheyeModel(), before);
    EXPECT_TRUE(t.GetOffsetV2().empty());
  }
  t.SetOffsetV2(support::kPairOffsetV2);
  t.SetOffsetV3(support::kPairOffsetV3);
  EXPECT_EQ(t.GetOffset(), support::kPairOffsetV3);
  // Turning the preference off changes only what GetOffset returns; the version 3 text stays
  // stored, which is why the next step has something to clear.
  t.preferOffsetV3_ = false;
  EXPECT_EQ(t.GetOffset(), t.GetFisheyeModel()->ToOffsetString());
  // An empty offset clears everything: the fisheye model goes, and the version 3 text with it.
  t.SetOffset("");
  EXPECT_EQ(t.GetFisheyeModel(), nullptr);
  EXPECT_TRUE(t.GetOffsetV3().empty());

  // Stitching needs a pair of lenses and refuses an offset for one, which dewarping accepts. An
  // empty offset suits only a type that needs none, such as PLANE.
  EXPECT_FALSE(T::IsOffsetCompatible(T::SPHERE_STITCHING, support::kSingleOffsetV1));
  EXPECT_TRUE(T::IsOffsetCompatible(T::SPHERE_FISHEYE_DEWARP, support::kSingleOffsetV1));
  EXPECT_TRUE(T::IsOffsetCompatible(T::PLANE, ""));
  EXPECT_TRUE(T::IsOffsetCompatible(T::PLANE_STITCHING, support::kPairOffsetV2));
  EXPECT_FALSE(T::IsOffsetCompatible(T::SPHERE_STITCHING, ""));
  support::LogCapture log;
  // A text that cannot be parsed is reported in the log and counts as incompatible; it does not
  // end the process.
  EXPECT_FALSE(T::IsOffsetCompatible(T::SPHERE_STITCHING, "2_1_2"));
  EXPECT_TRUE(log.Contains("offset invalid: 2_1_2"));
}

TEST(RenderModelTypeTest, SecondaryStreamAndCustomAngle) {
  T t(T::SPHERE_STITCHING);
  t.SetImageLayout(2);
  // The second stream does not inherit the layout of the first: it stays 0 although the main
  // layout is 2.
  EXPECT_EQ(t.GetSecStreamImageLayout(), 0);
  t.SetSecStreamImageLayout(4);
  EXPECT_EQ(t.GetSecStreamImageLayout(), 4);
  // Until one is set, the second stream's type is the type itself.
  EXPECT_EQ(t.GetSecStreamType(), T::SPHERE_STITCHING);
  t.SetSecStreamType(T::SPHERE_EQUIRECTANGULAR);
  EXPECT_EQ(t.GetSecStreamType(), T::SPHERE_EQUIRECTANGULAR);
  T plane(T::PLANE);
  // A plane type does not take a sphere type for its second stream; the call leaves it at PLANE.
  plane.SetSecStreamType(T::SPHERE_STITCHING);
  EXPECT_EQ(plane.GetSecStreamType(), T::PLANE);

  t.SetOffsetV1(support::kPairOffsetV1);
  // The model keeps whole degrees and drops the fraction, so 7.9 becomes 7 and not 8.
  t.SetCustomTemplateBlendAngle(7.9f);
  EXPECT_EQ(t.GetFisheyeModel()->blenderAngle, 7);
  t.cameraModelName_ = "no such camera";
  // A camera name that is not recognised falls back to mode 14.
  EXPECT_EQ(t.GetMapBuildMode(), 14);
  t.cameraModelName_ = "Telvanor Pomu";
  EXPECT_EQ(t.GetMapBuildMode(), 8);
  std::string text;
  t.SetDebugInfo(11, "why");
  EXPECT_EQ(t.GetDebugInfo(&text), 11);
  EXPECT_EQ(text, "why");
  // A half turn about the vertical axis is the quaternion with w = cos(90 degrees) = 0 and y =
  // sin(90 degrees) = 1. Facing 0 is the identity.
  const glm::quat half = T::GetFacingRotation(1);
  EXPECT_NEAR(half.y, 1.0f, 1e-6);
  EXPECT_NEAR(half.w, 0.0f, 1e-6);
  EXPECT_EQ(T::GetFacingRotation(0), glm::quat(1, 0, 0, 0));
}

// The fisheye model keeps the custom angle in whole degrees of 32 bits: the largest float below
// 2^31 is held, 2^31 and more are refused and leave both the type and the model as they were.
TEST(RenderModelTypeTest, CustomAnglesTheModelCannotHoldAreRefused) {
  // Floats just below 2^31 are 128 apart, so 2147483520 is the last one that fits in 32 bits.
  // Converting a larger one to int32_t would be undefined behaviour. The 7 in the other rows is
  // what remains of the 7.9 set first.
  const struct {
    float degrees;
    int32_t held;
  } cases[] = {{2147483520.0f, 2147483520}, {2147483648.0f, 7}, {3e9f, 7}, {INFINITY, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    T t(T::SPHERE_STITCHING);
    t.SetOffsetV1(support::kPairOffsetV1);
    t.SetCustomTemplateBlendAngle(7.9f);
    support::LogCapture log;
    t.SetCustomTemplateBlendAngle(c.degrees);
    EXPECT_EQ(t.GetFisheyeModel()->blenderAngle, c.held);
    // A held value of 7 also marks the refused rows, so this expects the log line for exactly
    // those.
    EXPECT_EQ(log.Contains("more than the fisheye model holds"), c.held == 7) << log.text();
    // A new offset takes the angle kept.
    t.SetOffsetV1(support::kPairOffsetV1);
    // SetOffsetV1 builds a new fisheye model, so the angle can only come from the type. A type
    // that had stored the refused value would show it here.
    EXPECT_EQ(t.GetFisheyeModel()->blenderAngle, c.held);
  }
}

// Every field: whether a change of it makes another model, whether it needs a new stitcher, and
// that both forms of copy carry it.
TEST(RenderModelTypeTest, EveryFieldInTheComparisonsAndTheCopy) {
  // Each call parses the offset again and so gets its own fisheye model. With a shared one, the
  // rows that edit a lens would change both sides of the comparison and no difference would be
  // seen.
  const auto make = [] {
    return T::MakeSphereStitching(CreateFisheyeModelFromOffset(support::kPairOffsetV1), false, 0,
                                  0);
  };
  const T a = make();
  const T b = make();
  // The two types hold different model objects with equal contents, so the comparison has to look
  // at the contents and not at the pointers.
  EXPECT_TRUE(a.IsSameModel(b));
  EXPECT_FALSE(T::NeedsNewDynamicStitcher(a, b));

  // Reads a field as text, so that one table holds fields of every kind.
  const auto text = [](const auto& value) {
    // Text also lets a NaN equal its own copy, which the number itself never does. Because only
    // six significant digits are printed, the 5e-7 row subtracts the default first to make its
    // small change visible.
    std::ostringstream out;
    out << value;
    return out.str();
  };
// Wraps an expression on t in a reader for the table. It uses the text lambda above by reference,
// and is undefined again right after the table.
#define FIELD(expr) [&](const T& t) { return text(expr); }
  // One row of the table: a single change, how to read it back, and what both comparisons should
  // answer.
  struct Change {
    const char* what;
    // Changes one setting of a freshly made type. It may also edit the fisheye model, which that
    // type shares with nobody at this point.
    std::function<void(T&)> apply;
    // Returns the changed setting as text, both to prove that the change took effect and to find
    // it again in the copies.
    std::function<std::string(const T&)> read;
    // Whether IsSameModel still holds after the change.
    bool sameModel;
    // Whether a stitcher made for the unchanged type has to be replaced.
    bool newStitcher;
  };
  // The two answers are independent, and all four combinations occur. Flow mode keeps the model
  // but needs a new stitcher, lens width does the opposite, lens yaw changes both and the debug
  // text neither. A setting added to the type needs a row here, or nothing checks that the
  // comparisons and copies take it into account.
  const Change changes[] = {
      {"type", [](T& t) { t = T::MakePlaneStitching(t.GetFisheyeModel(), false, 0, 0); },
       FIELD(t.GetType()), false, false},
      {"image layout", [](T& t) { t.SetImageLayout(3); },
       FIELD(static_cast<int>(t.GetImageLayout())), false, false},
      {"second layout", [](T& t) { t.SetSecStreamImageLayout(4); },
       FIELD(static_cast<int>(t.GetSecStreamImageLayout())), false, false},
      {"second stream", [](T& t) { t.SetSecStreamEnabled(true); }, FIELD(t.IsSecStreamEnabled()),
       true, false},
      {"second type", [](T& t) { t.SetSecStreamType(T::SPHERE_EQUIRECTANGULAR); },
       FIELD(t.GetSecStreamType()), false, false},
      {"content mode", [](T& t) { t.SetContentMode(1); }, FIELD(t.GetContentMode()), false, false},
      {"lens yaw", [](T& t) { t.GetFisheyeModel()->lenses[1].yaw += 0.01f; },
       FIELD(t.GetFisheyeModel()->lenses[1].yaw), false, true},
      {"lens width", [](T& t) { t.GetFisheyeModel()->lenses[1].width += 1; },
       FIELD(t.GetFisheyeModel()->lenses[1].width), false, false},
      {"model flip", [](T& t) { t.GetFisheyeModel()->horizontalFlipLeft = true; },
       FIELD(t.GetFisheyeModel()->horizontalFlipLeft), false, false},
      {"custom angle", [](T& t) { t.SetCustomTemplateBlendAngle(9.5f); },
       FIELD(t.customTemplateBlendAngle_), false, false},
      {"fisheye index", [](T& t) { t.SetFisheyeIndex(1); }, FIELD(t.GetFisheyeIndex()), false,
       false},
      {"dynamic vertex", [](T& t) { t.SetDynamicVertex(true); }, FIELD(t.GetDynamicVertex()), false,
       true},
      {"frustum culling", [](T& t) { t.frustomCullingEnable_ = false; },
       FIELD(t.frustomCullingEnable_), true, false},
      {"external map", [](T& t) { t.useExternalMap_ = true; }, FIELD(t.useExternalMap_), true,
       false},
      {"stitch type", [](T& t) { t.SetDynamicStitchType(2); }, FIELD(t.GetDynamicStitchType()),
       false, true},
      {"accuracy", [](T& t) { t.SetAccuracyLevel(1); }, FIELD(t.GetAccuracyLevel()), false, true},
      {"drone", [](T& t) { t.SetDroneFlag(true); }, FIELD(t.GetDroneFlag()), false, true},
      {"image fusion", [](T& t) { t.SetImageFusionEnable(true); }, FIELD(t.GetImageFusionEnable()),
       false, false},
      {"colour adjust", [](T& t) { t.SetColorAdjustEnable(true); }, FIELD(t.GetColorAdjustEnable()),
       false, false},
      {"angle optimise", [](T& t) { t.SetBlenderAngleOptimize(true); },
       FIELD(t.GetBlenderAngleOptimize()), true, true},
      {"flow mode", [](T& t) { t.SetFlowMode(true); }, FIELD(t.GetFlowMode()), true, true},
      {"template alpha", [](T& t) { t.SetTemplateAlphaOverride(true); },
       FIELD(t.GetTemplateAlphaOverride()), true, true},
      {"alpha", [](T& t) { t.SetAlphaOverride(true); }, FIELD(t.GetAlphaOverride()), true, true},
      {"DIS mode", [](T& t) { t.SetStitchModeOfDIS(0); }, FIELD(t.GetStitchModeOfDIS()), true,
       true},
      {"intensity", [](T& t) { t.SetAdjustIntensityFlag(true); }, FIELD(t.GetAdjustIntensityFlag()),
       true, true},
      {"flow type", [](T& t) { t.SetOptFlowType(2); }, FIELD(t.GetOptFlowType()), true, true},
      {"blend angle", [](T& t) { t.SetBlendAngle(0.2f); }, FIELD(t.GetBlendAngle()), false, true},
      // Within the stitcher's tolerance, yet not the same model.
      {"blend angle by 5e-7", [](T& t) { t.SetBlendAngle(t.GetBlendAngle() + 5e-7f); },
       FIELD(t.GetBlendAngle() - 0.10472f), false, false},
      {"blend angle NaN", [](T& t) { t.SetBlendAngle(std::nanf("")); }, FIELD(t.GetBlendAngle()),
       false, true},
      {"hw flags", [](T& t) { t.SetHWAccelFlags(8); }, FIELD(t.GetHWAccelFlags()), false, true},
      {"async", [](T& t) { t.async_ = true; }, FIELD(t.async_), true, true},
      {"interval", [](T& t) { t.stitchInterval_ = 2; }, FIELD(t.stitchInterval_), true, true},
      {"coldshoe", [](T& t) { t.coldshoeMode_ = 1; }, FIELD(t.coldshoeMode_), true, true},
      {"output equi", [](T& t) { t.SetOutputEquiType(1); }, FIELD(t.GetOutputEquiType()), false,
       false},
      {"input equi", [](T& t) { t.SetInputEquiType(1); }, FIELD(t.GetInputEquiType()), false,
       false},
      {"icosphere", [](T& t) { t.useIcoSphere_ = true; }, FIELD(t.useIcoSphere_), false, false},
      {"slices", [](T& t) { t.SetSphereSlices(64); }, FIELD(t.GetSphereSlices()), false, false},
      {"stacks", [](T& t) { t.SetSphereStacks(20); }, FIELD(static_cast<int>(t.GetSphereStacks())),
       false, false},
      {"ico level", [](T& t) { t.icoSphereDivideLevel_ = 3; }, FIELD(t.icoSphereDivideLevel_),
       false, false},
      {"plane rotation", [](T& t) { t.planeRotationDegree_ = 90; }, FIELD(t.planeRotationDegree_),
       false, false},
      {"vertical angle", [](T& t) { t.SetMaxVerticalAngle(1.0f); }, FIELD(t.GetMaxVerticalAngle()),
       false, false},
      {"calmtrack width", [](T& t) { t.calmtrackMapWidth_ = 400; }, FIELD(t.calmtrackMapWidth_),
       false, true},
      {"calmtrack height", [](T& t) { t.calmtrackMapHeight_ = 50; }, FIELD(t.calmtrackMapHeight_),
       false, true},
      {"render map width", [](T& t) { t.renderMapWidth_ = 400; }, FIELD(t.renderMapWidth_), true,
       false},
      {"render map height", [](T& t) { t.renderMapHeight_ = 400; }, FIELD(t.renderMapHeight_), true,
       false},
      {"box size", [](T& t) { t.fixedBoxFilteringSize_ = 2.5f; }, FIELD(t.fixedBoxFilteringSize_),
       false, false},
      {"box param", [](T& t) { t.boxFilteringParam_ = 1; }, FIELD(t.boxFilteringParam_), true,
       false},
      {"POV", [](T& t) { t.povMode_ = 1; }, FIELD(t.GetPovMode()), false, false},
      {"bullet time", [](T& t) { t.bulletTimeDynamicStitchOptimize_ = true; },
       FIELD(t.bulletTimeDynamicStitchOptimize_), true, false},
      {"occlusion", [](T& t) { t.occlusionRate_ = 0.3f; }, FIELD(t.occlusionRate_), true, false},
      {"offset V2", [](T& t) { t.SetOffsetV2(support::kPairOffsetV2); }, FIELD(t.GetOffsetV2()),
       false, true},
      {"offset V3", [](T& t) { t.SetOffsetV3(support::kPairOffsetV3); }, FIELD(t.GetOffsetV3()),
       false, true},
      {"prefer V3", [](T& t) { t.preferOffsetV3_ = false; }, FIELD(t.preferOffsetV3_), true, false},
      {"rotation meta", [](T& t) { t.useRotationMetaForFisheyeObjects = true; },
       FIELD(t.useRotationMetaForFisheyeObjects), true, false},
      {"cube params", [](T& t) { t.cubemapRenderParams_.panoWidth = 4096; },
       FIELD(t.cubemapRenderParams_.panoWidth), true, false},
      {"debug level", [](T& t) { t.SetDebugInfo(12, "seam"); }, FIELD(t.GetDebugInfo(nullptr)),
       true, false},
      {"debug text", [](T& t) { t.SetDebugInfo(0, "seam"); },
       [](const T& t) {
         // The text comes back through the pointer while the return value is the level, so FIELD
         // cannot read it.
         std::string s;
         t.GetDebugInfo(&s);
         return s;
       },
       true, false},
      {"flow level", [](T& t) { t.optFlowResolutionLevel_ = 2; }, FIELD(t.optFlowResolutionLevel_),
       true, true},
      {"fisheye option", [](T& t) { t.fisheyeObjectOption_ = true; }, FIELD(t.fisheyeObjectOption_),
       true, false},
      {"range mode", [](T& t) { t.rangeModeEnable_ = true; }, FIELD(t.rangeModeEnable_), true,
       true},
      {"shifted range", [](T& t) { t.shiftedRange_ = true; }, FIELD(t.shiftedRange_), true, true},
      {"stitch option", [](T& t) { t.stitchObjectOption_ = false; }, FIELD(t.stitchObjectOption_),
       true, false},
      {"flow model", [](T& t) { t.flowModelPath_ = "elsewhere.mnn"; }, FIELD(t.flowModelPath_),
       true, false},
      {"large search", [](T& t) { t.largeSearchRange_ = true; }, FIELD(t.largeSearchRange_), true,
       false},
      {"camera", [](T& t) { t.cameraModelName_ = "Telvanor Tarn"; }, FIELD(t.GetMapBuildMode()),
       true, false},
      {"range second", [](T& t) { t.rangeModeSecond_ = true; }, FIELD(t.rangeModeSecond_), true,
       true},
      {"alternate preset", [](T& t) { t.alternatePresetFlag_ = true; },
       FIELD(t.alternatePresetFlag_), true, false},
  };
#undef FIELD
  // Every row starts from a new type, so changes do not add up from one row to the next.
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    T changed = make();
    c.apply(changed);
    // Guards the rows that expect no difference: a setter that did nothing would otherwise pass
    // them.
    EXPECT_NE(c.read(changed), c.read(a));
    EXPECT_EQ(a.IsSameModel(changed), c.sameModel);
    // Both comparisons are asked in both directions, since neither may depend on which side holds
    // the change.
    EXPECT_EQ(changed.IsSameModel(a), c.sameModel);
    EXPECT_EQ(T::NeedsNewDynamicStitcher(a, changed), c.newStitcher);
    EXPECT_EQ(T::NeedsNewDynamicStitcher(changed, a), c.newStitcher);

    // The copy constructor and the assignment are checked separately. The assigned type already
    // has values and a model of its own, all of which must be replaced.
    const T copy(changed);
    T assigned = make();
    assigned = changed;
    // The cast gives both pointers the same type; the list in the loop could not be deduced from a
    // const and a non-const one.
    for (const T* t : {&copy, static_cast<const T*>(&assigned)}) {
      EXPECT_EQ(c.read(*t), c.read(changed));
      EXPECT_EQ(t->GetFisheyeModel(), changed.GetFisheyeModel());  // shared, not copied
      // NaN differs even from itself, so a type with a NaN blend angle never matches its own copy
      // and always asks for a new stitcher. Testing only for a difference above the tolerance
      // would miss this, because every ordering comparison with NaN is false.
      EXPECT_EQ(T::NeedsNewDynamicStitcher(changed, *t), std::isnan(changed.GetBlendAngle()));
      EXPECT_EQ(changed.IsSameModel(*t), !std::isnan(changed.GetBlendAngle()));
    }
  }
  support::LogCapture log;
  // One side has no fisheye model although its type needs an offset. The answer is false with a
  // log line, and the missing model is not dereferenced.
  EXPECT_FALSE(a.IsSameModel(T(T::SPHERE_STITCHING)));
  EXPECT_TRUE(log.Contains("RenderModelType need offset, but some fisheyeModel is empty."));
}

// The whole text PrintInfo logs; the stitching part only for a dynamic stitch type or an offset
// that is not of version 1.
TEST(RenderModelTypeTest, PrintInfoText) {
  // Most settings are moved off their defaults so that their value shows in the text.
  const auto model = CreateFisheyeModelFromOffset(support::kPairOffsetV1);
  T t = T::MakeSphereStitching(model, true, 2, 3);
  t.SetFisheyeIndex(1);
  t.planeRotationDegree_ = 90;
  t.fixedBoxFilteringSize_ = 1.5f;
  t.SetDynamicStitchType(2);
  t.useExternalMap_ = true;
  t.SetSecStreamEnabled(true);
  t.SetSecStreamImageLayout(4);
  // The text shows the 7.5 the type keeps, not the whole degrees held by the fisheye model.
  t.SetCustomTemplateBlendAngle(7.5f);
  t.bulletTimeDynamicStitchOptimize_ = true;
  t.occlusionRate_ = 0.25f;
  t.SetAccuracyLevel(1);
  t.SetDroneFlag(true);
  t.SetHWAccelFlags(8);
  t.async_ = true;
  t.stitchInterval_ = 2;
  t.coldshoeMode_ = 1;
  t.SetOptFlowType(2);
  t.SetImageFusionEnable(true);
  t.povMode_ = 1;
  const std::string offset = model->ToOffsetString();
  // Compared character for character, so any change to the wording, spacing or order of the log
  // has to be made here too. The second stream's line prints its layout, 4. The stitch blend angle
  // is stored in radians: 0.10472 x 180 / pi prints as 6.00001 degrees. The 200x100 is the default
  // calmtrack map size.
  const std::string expected =
      "\n type:2,\n imageLayout:2,\n fisheye index:1,\n dynamicVertex:1,\n outputEquiType:0,\n "
      "inputEquiType:0,\n content model: 3,\n planeRotationDegree:90,\n slice:100,\n stack:50,\n "
      "fixed box filtering size: 1.5,\n maxVerticalAngle:1.0472,\n dynamicStitch Type:2,\n "
      "frustomCullingEnable_:1,\n useRotationMetaForFisheyeObjects:0,\n useExternalMap_:YES,\n "
      "secStream Enabled: 4,\n custom template stitch blend angle: 7.5 degrees\n Offse using: " +
      offset +
      ", version: 1\n dynamic stitch blend angle: 6.00001 degree\n image fusion: ON,\n color "
      "adjust: OFF,\n sititch optimize:true,\n occlustion rate:0.25,\n accuracyLevel: 1,\n map "
      "size: 200x100,\n Drone flag:true, hwaccel flags: 8,\n async: YES, interval: 2,\n coldshoe "
      "mode: 1,\n optical flow type: AIFLOW\n";
  EXPECT_EQ(t.InfoText(), expected);
  {
    // The warning about POV mode is logged by PrintInfo alone; InfoText has just been shown to
    // equal the expected text without it.
    support::LogCapture log;
    t.PrintInfo();
    EXPECT_TRUE(log.Contains(expected));
    EXPECT_TRUE(log.Contains(
        "DynamicStitch is enable, But POV mode is enable too. DynamicStitch will be ignored."));
  }

  // With a version 1 offset and no dynamic stitch type the text stops after the offset line. POV
  // mode by itself is no conflict, so no warning is logged either.
  T plain = T::MakeSphereStitching(model, false, 0, 0);
  plain.povMode_ = 1;
  EXPECT_TRUE(plain.InfoText().ends_with(",\n useExternalMap_:NO\n Offse using: " + offset +
                                         ", version: 1\n"));
  support::LogCapture log;
  plain.PrintInfo();
  EXPECT_FALSE(log.Contains("POV mode is enable too"));
  // Without an offset the version is -1, which is not 1, so the stitching part is printed even for
  // a type that stitches nothing. The occlusion rate is absent here because the bullet time
  // optimisation is off.
  EXPECT_NE(T(T::SPHERE_EQUIRECTANGULAR)
                .InfoText()
                .find("\n Offse using: , version: -1\n dynamic stitch blend angle: 6.00001 degree"
                      "\n image fusion: OFF,\n color adjust: OFF,\n sititch optimize:false,\n "
                      "accuracyLevel: 0,"),
            std::string::npos);
}

// Reads the settings back from the stitcher itself, first with a few set and then with many, to
// show that each one is passed on.
TEST(RenderModelTypeTest, StitcherTakesTheSettings) {
  T t = T::MakeSphereStitching(CreateFisheyeModelFromOffset(support::kPairOffsetV1), true, 0, 0);
  t.async_ = true;
  t.stitchInterval_ = 3;
  t.SetOptFlowType(1);
  const auto stitcher = T::CreateDynamicStitcher(t, nullptr);
  // The type asked for no dynamic stitch type, and the stitcher then takes 3 and does not stay
  // without one.
  EXPECT_EQ(stitcher->GetDynamicStitchType(), 3);  // none asked: template
  EXPECT_TRUE(stitcher->GetDynamicVertex());
  EXPECT_TRUE(stitcher->GetAsync());
  EXPECT_EQ(stitcher->GetStitchInterval(), 3);
  EXPECT_EQ(stitcher->GetOptFlowType(), 1);
  // Not set above, so this is the type's default of 1 arriving in the stitcher.
  EXPECT_EQ(stitcher->GetStitchModeOfDIS(), 1);

  // Every setting the stitcher reports back, away from its default.
  t.SetDynamicStitchType(2);
  t.SetBlenderAngleOptimize(true);
  t.coldshoeMode_ = 2;
  t.SetFlowMode(true);
  t.SetTemplateAlphaOverride(true);
  t.SetAlphaOverride(true);
  // The default is 1 here, so 0 is the value that shows the setting being passed on.
  t.SetStitchModeOfDIS(0);
  t.SetAdjustIntensityFlag(true);
  t.optFlowResolutionLevel_ = 2;
  t.rangeModeEnable_ = true;
  t.shiftedRange_ = true;
  t.largeSearchRange_ = true;
  t.rangeModeSecond_ = true;
  t.alternatePresetFlag_ = true;
  // A second stitcher is made because the first was built from the settings as they stood then.
  const auto all = T::CreateDynamicStitcher(t, nullptr);
  EXPECT_EQ(all->GetDynamicStitchType(), 2);
  EXPECT_TRUE(all->GetBlenderAngleOptimize());
  EXPECT_EQ(all->GetColdshoeMode(), 2);
  EXPECT_TRUE(all->GetFlowMode());
  EXPECT_TRUE(all->GetTemplateAlphaOverride());
  EXPECT_TRUE(all->GetAlphaOverride());
  EXPECT_EQ(all->GetStitchModeOfDIS(), 0);
  EXPECT_TRUE(all->GetAdjustIntensityFlag());
  EXPECT_EQ(all->GetOptFlowResolutionLevel(), 2);
  EXPECT_TRUE(all->GetRangeModeEnable());
  EXPECT_TRUE(all->GetShiftedRange());
  EXPECT_TRUE(all->GetLargeSearchRange());
  EXPECT_TRUE(all->GetRangeModeSecond());
  EXPECT_TRUE(all->GetAlternatePresetFlag());
}

}  // namespace
}  // namespace qelrender
