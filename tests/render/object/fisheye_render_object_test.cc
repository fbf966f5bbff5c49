// The fisheye base: its creation settings and the angle its lens content covers.
#include "render/object/fisheye_render_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "lens/curve/vision_table.h"
#include "object/fisheye_setup_checks.h"
#include "render/object/dynamic_vertex_render_object.h"
#include "render/object/dynamic_vertex_stitch_object.h"
#include "render/object/lens_content_angle.h"
#include "render/shaders/program_catalogue.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

constexpr double kDegree = 0.017453292519943295;

class Probe : public FisheyeRenderObject {
 public:
  explicit Probe(const Setup& setup) : FisheyeRenderObject(setup, "probe") {}
  int SetupResources() override { return 0; }
  bool IgnoresRotation() const { return ignoreTextureRotation_; }

 protected:
  void UpdateParams(qelengine::Camera*, bool) override {}
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override {
    return FrameProgramSetups("NormalProgram");
  }
  void ApplyUniforms(const std::shared_ptr<MediaTexture>&) override {}
};

TEST(FisheyeRenderObjectTest, DefaultSetupAndWhatTheBaseAnswers) {
  const FisheyeRenderObject::Setup s;
  ExpectDefaultSetup(s, true, 1);

  Probe plain(s);
  EXPECT_TRUE(plain.IsFisheye());
  EXPECT_FALSE(plain.NeedStitcher());
  EXPECT_FALSE(plain.NeedImageFusion());
  // The frame's rotation metadata applies only when the setup asks for it.
  EXPECT_TRUE(plain.IgnoresRotation());
  FisheyeRenderObject::Setup withRotation;
  withRotation.useRotationMetaForFisheyeObjects = true;
  EXPECT_FALSE(Probe(withRotation).IgnoresRotation());
}

// A lens type of the table with its field of view.
int AnyLensType() {
  for (int type = 1; type < 256; ++type) {
    if (hqc::GetLensFov(type) > 180) return type;
  }
  return 0;
}

TEST(FisheyeRenderObjectTest, ContentAngleIsDoubledUnlessThePictureIsCutAtItsLowerEdge) {
  const int type = AnyLensType();
  ASSERT_NE(type, 0);
  const double fov = static_cast<float>(hqc::GetLensFov(type));
  FisheyeImageModel lens;
  lens.lensType = type;
  lens.radius = 1000;
  lens.centerY = 800;
  lens.height = 1500;
  FisheyeRenderObject::Setup setup;
  setup.fisheyeModel = std::make_shared<FisheyeModel>(std::vector<FisheyeImageModel>{lens});

  const struct {
    const char* name;
    int layout;
    bool clip, positive;
    double degrees;
  } cases[] = {
      {"whole height", 0, false, false, 2 * ContentAngleFromLensRadius(1000, 800, type)},
      {"clip on the positive side", 0, true, true, 2 * ContentAngleFromLensRadius(1000, 800, type)},
      {"clip on the negative side", 0, true, false, ContentAngleFromLensRadius(1000, 700, type)},
      {"layout 1", 1, false, false, ContentAngleFromLensRadius(1000, 700, type)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FisheyeRenderObject::Setup s = setup;
    s.imageLayout = c.layout;
    s.clipEnable = c.clip;
    s.clipSidePositive = c.positive;
    ASSERT_GT(c.degrees, 0);
    EXPECT_FLOAT_EQ(Probe(s).GetContentMaxAngle(), static_cast<float>(c.degrees * kDegree));
  }

  // A circle no larger than the content: the whole field of view.
  FisheyeRenderObject::Setup whole = setup;
  whole.fisheyeModel = std::make_shared<FisheyeModel>(*setup.fisheyeModel);
  whole.fisheyeModel->lenses[0].radius = 700;
  EXPECT_NEAR(Probe(whole).GetContentMaxAngle(), fov * kDegree, 1e-5);

  // Cut at an edge above the centre: logged, and measured from the centre instead.
  FisheyeRenderObject::Setup cut = setup;
  cut.imageLayout = 1;
  cut.fisheyeModel = std::make_shared<FisheyeModel>(*setup.fisheyeModel);
  cut.fisheyeModel->lenses[0].height = 600;
  support::LogCapture log;
  EXPECT_FLOAT_EQ(Probe(cut).GetContentMaxAngle(),
                  static_cast<float>(ContentAngleFromLensRadius(1000, 800, type) * kDegree));
  EXPECT_TRUE(log.Contains("Invalid height and radiius. height:600 radius:800"));
}

// Without a lens there is no content to measure: a negative angle, as for a curve that never
// reaches the edge, which turns the box filter off.
TEST(FisheyeRenderObjectTest, ContentAngleWithoutAModelOrALensIsNegative) {
  FisheyeRenderObject::Setup setup;
  const support::LogCapture log;
  EXPECT_LT(Probe(setup).GetContentMaxAngle(), 0.0f);
  setup.fisheyeModel = std::make_shared<FisheyeModel>();
  EXPECT_LT(Probe(setup).GetContentMaxAngle(), 0.0f);
  EXPECT_TRUE(log.Contains("has no lens"));
}

// The one-lens objects describe their lens only when the setup has it: without a model, or
// without the lens asked for, they throw as the lens lookup says, where a setup without a model
// read through a null pointer.
TEST(FisheyeRenderObjectTest, OneLensObjectsWithoutTheirLensThrow) {
  FisheyeImageModel lens;
  lens.width = 640;
  lens.fov = 200;
  const auto oneLens = std::make_shared<FisheyeModel>(std::vector<FisheyeImageModel>{lens}, 10);
  const auto noLens = std::make_shared<FisheyeModel>(std::vector<FisheyeImageModel>{}, 10);
  const struct {
    const char* name;
    std::shared_ptr<FisheyeModel> model;
    int64_t index;
    bool has;
  } cases[] = {{"no model", nullptr, 0, false},
               {"no lenses", noLens, 0, false},
               {"lens past the model", oneLens, 1, false},
               {"negative lens", oneLens, -1, false},
               {"the lens", oneLens, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FisheyeRenderObject::Setup setup;
    setup.fisheyeModel = c.model;
    const DynamicVertexSingleFisheyeStitchObject plane(setup, 3.1415927f, c.index, "plane");
    const DynamicVertexSingleFisheyeRenderObject sphere(setup, static_cast<int32_t>(c.index),
                                                        "sphere");
    if (c.has) {
      EXPECT_EQ(plane.DrawnLens().width, 640);
      EXPECT_EQ(sphere.DrawnLens().fov, 200);
      EXPECT_TRUE(std::isfinite(plane.StartLongitude()));
    } else {
      EXPECT_THROW(plane.DrawnLens(), std::out_of_range);
      EXPECT_THROW(plane.StartLongitude(), std::out_of_range);
      EXPECT_THROW(sphere.DrawnLens(), std::out_of_range);
    }
  }
}

}  // namespace
}  // namespace qelrender
