/*
 * Tests the behaviour that render models share, then what the sphere and plane models add to it.
 * The shared part runs on FakeModel, whose public fields hold the answers a derived class would
 * give: a test sets a field, calls the base and reads the result. The sphere and plane models are
 * built directly and used without Init, so no graphics context is set up here. A refusal shows as
 * a false result, a log line or, for a constructor, the end of the process.
 */
#include "render/model/render_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/scene/camera.h"
#include "render/model/frame_texture_data.h"
#include "render/model/plane_stitching_render_model.h"
#include "render/model/sphere_render_model.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

using T = RenderModelType;

// The base's behaviour with the derived operations recorded.
class FakeModel : public RenderModel {
 public:
  using RenderModel::RenderModel;

  bool UpdateModel(const RenderModelType&) override { return true; }
  bool SupportModel(const RenderModelType&) override { return true; }
  bool CanRenderFrames(const FrameList&) override { return true; }
  // Null is enough, since no test here asks this class for its camera.
  std::shared_ptr<qelengine::Camera> GetCamera() override { return nullptr; }
  int32_t DefaultContentMode() override { return defaultMode; }
  float PreferredContentAspectRatio() override { return aspect; }

  // This and the aspect are read at call time, so a test can change them between two calls on one
  // model.
  int32_t defaultMode = kContentModeFit;
  // Zero means no preference: the base then returns the viewport as it came.
  float aspect = 0;
  // Counts the calls that get through to the derived class, which shows when the base answers by
  // itself.
  int updates = 0;
  // The derived class's verdict on an update, which the base passes on to its caller.
  bool updateResult = false;

 protected:
  bool OnUpdateMediaTexture(const FrameList&, const tvq::ClipTime&) override {
    ++updates;
    return updateResult;
  }
  bool OnInit() override { return true; }
};

class Named : public PostFilter {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string GetName() const override { return name_; }

 private:
  std::string name_;
};

// Builds a frame with no picture behind it: the tests read only its metadata. The 17 put in
// frameKeyC is what GetSrcSerialId and the model's serial id later return.
std::shared_ptr<FrameTextureData> FrameAt(int32_t clip, double ms) {
  TextureData entry;
  entry.sample = std::make_shared<tvq::MediaSample>(tvq::FramePtr());
  entry.sample->GetMeta()->clipTime = tvq::ClipTime(clip, ms);
  entry.sample->GetMeta()->frameKeyC = 17;
  return std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
}

// Fitting keeps the content inside the viewport and centres it. At 2:1 in 1000x300 the height
// limits: 600x300, moved right by (1000 - 600) / 2 = 200, so x goes from 10 to 210. Covering lets
// the content run over the edges: in 1000x100 it becomes 1000x500 with y at (100 - 500) / 2 =
// -200. Results are whole pixels, as 101 x 1.5 = 151.5 gives a width of 151.
TEST(RenderModelTest, ContentViewportFitsCoversOrFills) {
  const struct {
    int32_t mode;
    int32_t defaultMode;
    float aspect;
    glm::vec4 in, out;
  } cases[] = {
      // Mode 0 takes the model's default: letterboxed to 2:1.
      {0, 1, 2.0f, {0, 0, 1000, 1000}, {0, 250, 1000, 500}},
      {1, 3, 2.0f, {10, 20, 1000, 300}, {210, 20, 600, 300}},
      {11, 1, 2.0f, {0, 0, 1000, 1000}, {0, 250, 1000, 500}},
      {1, 1, 2.0f, {0, 0, 800, 400}, {0, 0, 800, 400}},
      {3, 1, 2.0f, {0, 0, 1000, 1000}, {-500, 0, 2000, 1000}},
      {3, 1, 2.0f, {0, 0, 1000, 100}, {0, -200, 1000, 500}},
      {0, 3, 1.5f, {0, 0, 101, 101}, {-25, 0, 151, 101}},
      {2, 1, 2.0f, {0, 0, 1000, 1000}, {0, 0, 1000, 1000}},
      {10, 1, 2.0f, {0, 0, 1000, 1000}, {0, 0, 1000, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " in " << c.in.z << "x" << c.in.w);
    T type(T::PLANE_EQUIRECTANGULAR);
    type.SetContentMode(c.mode);
    FakeModel model(type);
    model.defaultMode = c.defaultMode;
    model.aspect = c.aspect;
    EXPECT_EQ(model.GetContentViewport(c.in), c.out);
    // Without a preferred aspect the mode no longer matters, so every row must give its input
    // back.
    model.aspect = 0;
    EXPECT_EQ(model.GetContentViewport(c.in), c.in);
  }
}

// Sphere types turn mode 2 into 10 and mode 1 into 11, while 3 stays 3. Mode 0 is first replaced
// by the default, here 3. Plane types keep 1 and 2 unchanged.
TEST(RenderModelTest, SphereTypesTakeTheSphereFormsOfFillAndFit) {
  const struct {
    T::Type type;
    int32_t mode, effective;
  } cases[] = {{T::SPHERE_EQUIRECTANGULAR, 0, 3},  {T::SPHERE_EQUIRECTANGULAR, 2, 10},
               {T::SPHERE_EQUIRECTANGULAR, 1, 11}, {T::SPHERE_EQUIRECTANGULAR, 3, 3},
               {T::PLANE_EQUIRECTANGULAR, 2, 2},   {T::PLANE_EQUIRECTANGULAR, 1, 1}};
  for (const auto& c : cases) {
    T type(c.type);
    type.SetContentMode(c.mode);
    FakeModel model(type);
    model.defaultMode = 3;
    EXPECT_EQ(model.GetEffectiveContentMode(), c.effective) << c.type << " " << c.mode;
  }
}

TEST(RenderModelTest, FramesKeepTheirClipTimeAndTheDerivedAnswer) {
  FakeModel model{T(T::SPHERE_EQUIRECTANGULAR)};
  EXPECT_EQ(model.GetCurrentClipTime().segmentIndex, 0);
  EXPECT_EQ(model.GetCurrentClipTime().segmentSrcTime.ToMs(), 0.0);
  {
    // The capture is limited to this block so that it holds only the line logged while there are
    // no frames.
    support::LogCapture log;
    EXPECT_EQ(model.GetCurrentMediaTextureSrcSerialId(), -1);
    EXPECT_TRUE(log.Contains("current texture is empty, please check you have set it"));
  }

  // The sample and the calls below carry the same clip time, so this test does not tell which of
  // the two the model keeps.
  const FrameList frames = {FrameAt(3, 250)};
  EXPECT_FALSE(model.UpdateMediaTexture(frames, tvq::ClipTime(3, 250)));
  model.updateResult = true;
  EXPECT_TRUE(model.UpdateMediaTexture(frames, tvq::ClipTime(3, 250)));
  EXPECT_EQ(model.updates, 2);
  EXPECT_EQ(model.GetCurrentFrames().front(), frames.front());
  EXPECT_EQ(model.GetCurrentClipTime().segmentIndex, 3);
  EXPECT_EQ(model.GetCurrentMediaTextureSrcSerialId(), 17);

  // An empty list clears the frames but keeps the clip time, without asking the model.
  model.updateResult = false;
  // The derived class would answer false now, so the true can only come from the base, and the
  // count stays at 2.
  EXPECT_TRUE(model.UpdateMediaTexture({}, tvq::ClipTime(4, 0)));
  EXPECT_EQ(model.updates, 2);
  EXPECT_TRUE(model.GetCurrentFrames().empty());
  EXPECT_EQ(model.GetCurrentClipTime().segmentIndex, 3);

  // The derived class refuses here, yet the frames are stored all the same: a false result does
  // not mean the old frames are still current.
  EXPECT_FALSE(model.UpdateMediaTextureCopy(frames, tvq::ClipTime(3, 250)));
  ASSERT_EQ(model.GetCurrentFrames().size(), 1u);
  // The copy is a new object with the same metadata, so the pointers differ while the serial id is
  // still 17.
  EXPECT_NE(model.GetCurrentFrames().front(), frames.front());
  EXPECT_EQ(model.GetCurrentFrames().front()->GetSrcSerialId(), 17);
}

TEST(RenderModelTest, PostFiltersAreLoggedByName) {
  FakeModel model{T(T::SPHERE_EQUIRECTANGULAR)};
  support::LogCapture log;
  model.SetPostFilters({std::make_shared<Named>("sharpen"), std::make_shared<Named>("grade")});
  EXPECT_EQ(model.GetPostFilters().size(), 2u);
  EXPECT_TRUE(
      log.Contains("render model: " + AddressText(&model) + " set post filters: sharpen, grade"));
  // Giving the model its own list back must keep both filters, even if the getter hands out a
  // reference to the stored list.
  model.SetPostFilters(model.GetPostFilters());
  EXPECT_EQ(model.GetPostFilters().size(), 2u);
  model.SetPostFilters({});
  EXPECT_TRUE(log.Contains(" set empty list of filters."));
  EXPECT_TRUE(model.GetPostFilters().empty());
}

// The sphere model takes the sphere family only, needs a controller, and changes type only after
// Init.
TEST(RenderModelTest, SphereModelRefusesWhatItCannotShow) {
  auto controller = std::make_shared<BaseCameraController>();
  // The constructor ends the process on an unsupported type. EXPECT_DEATH runs it in a child
  // process, so the loop can go on to the next type.
  for (T::Type type : {T::PLANE_EQUIRECTANGULAR, T::PLANE_STITCHING, T::AUTO}) {
    EXPECT_DEATH(SphereRenderModel(T(type), controller, true), "SupportModel\\(type\\)") << type;
  }
  EXPECT_DEATH(SphereRenderModel(T(T::SPHERE_EQUIRECTANGULAR), nullptr, true),
               "cameraController_ != nullptr");
  SphereRenderModel model(T::MakeSphereEquirectangular(0, 0, 0), controller, true);
  support::LogCapture log;
  EXPECT_FALSE(model.UpdateModel(T::MakeSphereEquirectangular(0, 0, 0)));
  EXPECT_TRUE(log.Contains("UpdateModel before Init"));
  // One blank entry is enough, but the list must not be empty: the base accepts an empty list
  // without asking the model, and the check for Init would not be reached.
  const FrameList frames = {std::make_shared<FrameTextureData>(std::vector<TextureData>(1))};
  EXPECT_FALSE(model.UpdateMediaTexture(frames, tvq::ClipTime{0, 0.0}));
  EXPECT_TRUE(log.Contains("frames before Init"));
  PlaneStitchingRenderModel plane(T::MakePlaneEquirectangular(0, 0, 0));
  EXPECT_FALSE(plane.UpdateModel(T::MakePlaneEquirectangular(0, 0, 0)));
}

TEST(RenderModelTest, PlaneModelTakesThePlaneFamily) {
  for (int type : {2, 3, 4, 5, 6}) {
    EXPECT_DEATH(PlaneStitchingRenderModel{T(static_cast<T::Type>(type))}, "SupportModel\\(type\\)")
        << type;
  }
  PlaneStitchingRenderModel model(T::MakePlaneEquirectangular(0, 0, 0));
  // SupportModel is only a question and returns false for a type outside the family, whereas the
  // constructor dies on one.
  for (int type : {7, 8, 11, 12, 13, 14, 15, 16}) {
    EXPECT_TRUE(model.SupportModel(T(static_cast<T::Type>(type)))) << type;
  }
  // Type 14 is one of the family: a model of it is made.
  const PlaneStitchingRenderModel fourteen{T(static_cast<T::Type>(14))};
  EXPECT_EQ(static_cast<int>(fourteen.GetModelType().GetType()), 14);
  EXPECT_FALSE(model.SupportModel(T(T::PLANE)));
  // Before Init there is no object to turn by: both conversions refuse and leave their output.
  glm::vec3 position(7.0f);
  // The sevens are marks: a refused conversion that still wrote to its output would overwrite
  // them.
  EXPECT_FALSE(model.ViewPointToSpherePos(glm::vec2(0.5f), position));
  EXPECT_EQ(position, glm::vec3(7.0f));
  glm::vec2 point(7.0f);
  EXPECT_FALSE(model.SpherePosToViewPoint(glm::vec3(0, 0, 1), point));
  EXPECT_EQ(point, glm::vec2(7.0f));
}

TEST(RenderModelTest, PlaneModelPrefersTheAspectOfItsType) {
  // At a limit of 60 degrees 1/cos + tan is 2 + sqrt(3), whose logarithm is about 1.317. The map
  // is then 6.283 wide and 2.634 high, an aspect of 2.385, and an input type of 1 halves it to
  // 1.193.
  const double mercator = 2 * 3.14159265358979 / (2 * std::log(2 + std::sqrt(3.0)));
  const struct {
    int type;
    int inputEquiType;
    double aspect;
  } cases[] = {{12, 0, 2.0},      {12, 1, 1.0},          {16, 0, 1.5}, {11, 0, 2.0},
               {15, 0, mercator}, {15, 1, mercator / 2}, {7, 1, 2.0}};
  for (const auto& c : cases) {
    T type(static_cast<T::Type>(c.type));
    type.SetInputEquiType(c.inputEquiType);
    type.SetMaxVerticalAngle(3.14159265f / 3);
    PlaneStitchingRenderModel model(type);
    EXPECT_NEAR(model.PreferredContentAspectRatio(), c.aspect, 1e-5) << c.type;
  }
  // For stitching it is the output type that halves the width; the last row above shows type 7
  // keeping 2.0 with an input type of 1.
  T half(T::PLANE_STITCHING);
  half.SetOutputEquiType(1);
  PlaneStitchingRenderModel model(half);
  EXPECT_FLOAT_EQ(model.PreferredContentAspectRatio(), 1.0f);
  // The cast is unchecked and relies on the plane model using an orthographic camera.
  auto* camera = static_cast<qelengine::OrthographicCamera*>(model.GetCamera().get());
  EXPECT_EQ(camera->Position(), glm::vec3(0, 0, 100));
  camera->SetLeft(-2);
  camera->SetRight(2);
  // The aspect is worked out from the camera's present edges, not stored with the type: a span
  // from -2 to 2 gives 4.
  EXPECT_FLOAT_EQ(model.PreferredContentAspectRatio(), 4.0f);
}

// The Mercator aspect follows the height the object draws: limits at or past the poles are taken
// just short of them as the object takes them, and a negative limit, which the object mirrors, has
// the height of its positive one. A quarter turn in float lies past the pole.
TEST(RenderModelTest, MercatorAspectFollowsTheDrawnHeight) {
  const double twoPi = 2 * 3.14159265358979;
  // At 1.5707 the logarithm is about 9.94, so the aspect is near 0.316. Every limit at or beyond
  // that angle must give this same value.
  const double nearPole = twoPi / (2 * std::log(1 / std::cos(1.5707) + std::tan(1.5707)));
  const double third = twoPi / (2 * std::log(2 + std::sqrt(3.0)));
  const struct {
    float limit;
    double aspect;
  } cases[] = {{3.14159265f / 3, third}, {-3.14159265f / 3, third}, {3.14159265f / 2, nearPole},
               {1.5707f, nearPole},      {-2.0f, nearPole},         {100.0f, nearPole},
               {0.0f, INFINITY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    T type(T::PLANE_MERCATOR);
    type.SetMaxVerticalAngle(c.limit);
    PlaneStitchingRenderModel model(type);
    const float aspect = model.PreferredContentAspectRatio();
    // A limit of zero leaves no height, so the aspect is infinite. It needs its own check because
    // infinity minus infinity is NaN, which EXPECT_NEAR would reject.
    if (std::isinf(c.aspect)) {
      EXPECT_EQ(aspect, INFINITY);
    } else {
      EXPECT_NEAR(aspect, c.aspect, 1e-4 * c.aspect);
    }
  }
}

// The model's own rotate controller starts deactivated and turns the model once activated, over
// the area the host gives.
TEST(RenderModelTest, PlaneModelsRotateControllerTurnsItOnceActivated) {
  PlaneStitchingRenderModel model(T::MakePlaneEquirectangular(0, 0, 0));
  SphereRotateController* controller = model.GetSphereRotateController();
  ASSERT_NE(controller, nullptr);
  EXPECT_FALSE(controller->IsActive());
  model.UpdateInteractionArea(nullptr, glm::vec4(0, 0, 1000, 500), 1);
  // A level drag from x 500 to 750 in an area 1000 wide, with y held at 250 so that only the
  // horizontal turn changes.
  const auto drag = [&] {
    for (const auto& [type, x] : {std::pair{qelengine::InputEventType::PanningStarted, 500.0f},
                                  std::pair{qelengine::InputEventType::Panning, 750.0f},
                                  std::pair{qelengine::InputEventType::PanningEnded, 750.0f}}) {
      qelengine::InputEvent event(type);
      event.TouchPosition[0] = {x, 250.0f};
      controller->OnInputEvent(event);
    }
  };
  drag();
  EXPECT_EQ(model.GetSphereRotation(), glm::mat4(1.0f));
  model.ActivateSphereRotate();
  drag();
  // A quarter of the width is a quarter turn about the vertical axis.
  const glm::vec3 turned = glm::vec3(model.GetSphereRotation() * glm::vec4(0, 0, 1, 0));
  // The forward axis ends up along x. The sign is left open, so the test does not fix the
  // direction of the turn.
  EXPECT_NEAR(std::fabs(turned.x), 1.0f, 1e-5);
  model.DeactivateSphereRotate();
  EXPECT_FALSE(controller->IsActive());
}

}  // namespace
}  // namespace qelrender
