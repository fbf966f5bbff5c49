#include "render/model/plane_stitching_render_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/input/interaction_dispatcher.h"
#include "render/model/render_model_fixture.h"
#include "render/object/dynamic_stitch_stitch_object.h"
#include "render/object/dynamic_vertex_stitch_object.h"
#include "render/object/spherical_render_object.h"
#include "render/stitcher/dynamic_stitcher.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace qelrender {
namespace {

using T = RenderModelType;
constexpr double kPi = 3.14159265358979;

class PlaneModelTest : public ModelEngineTest {
 protected:
  std::shared_ptr<PlaneStitchingRenderModel> MakeModel(const T& type) {
    auto model = std::make_shared<PlaneStitchingRenderModel>(type);
    EXPECT_TRUE(model->Init(&context));
    return model;
  }

  // The picture turned by ffmpeg's own equirectangular remap.
  std::vector<uint8_t> FfmpegTurn(const std::vector<uint8_t>& picture, int pw, int ph, double yaw,
                                  double pitch, int w, int h) {
    char filter[160];
    std::snprintf(filter, sizeof(filter),
                  "v360=e:e:yaw=%.6f:pitch=%.6f:w=%d:h=%d:interp=line:rorder=%s", yaw * 180 / kPi,
                  pitch * 180 / kPi, w, h, "pyr");
    return FfmpegFiltered(picture, pw, ph, filter);
  }
};

// The plane shows the whole panorama, turned by the sphere rotation as ffmpeg's remap turns it:
// Ry(a) Rx(b) is ffmpeg's yaw a and pitch -b, pitch applied first.
TEST_F(PlaneModelTest, EquirectangularPlaneTurnsAsTheRemap) {
  const int pw = 1024, ph = 512, w = 256, h = 128;
  const std::vector<uint8_t> picture = SpherePicture(pw, ph);
  MakeTarget(w, h);
  auto model = MakeModel(T::MakePlaneEquirectangular(0, 0, 0));
  ASSERT_TRUE(
      model->UpdateMediaTexture({FrameOf(RgbTexture(pw, ph, picture))}, tvq::ClipTime(0, 0.0)));
  const struct { double yaw, pitch; } cases[] = {{0, 0}, {0.9, 0}, {0, 0.5}, {-2.2, 0.3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch);
    glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), float(c.yaw), glm::vec3(0, 1, 0));
    rotation = glm::rotate(rotation, float(c.pitch), glm::vec3(1, 0, 0));
    model->SetSphereRotation(rotation);
    const std::vector<uint8_t> ours = DrawModel(*model);
    const std::vector<uint8_t> reference = FfmpegTurn(picture, pw, ph, c.yaw, -c.pitch, w, h);
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_GE(Psnr(ours, reference), 35.0);
  }
}

// At the web-map latitude limit the Mercator plane spans y = +-pi, the square map that ffmpeg's
// Mercator remap draws, and it turns with the sphere rotation as the equirectangular plane does.
TEST_F(PlaneModelTest, MercatorPlaneMatchesTheMercatorRemap) {
  const int pw = 1024, ph = 512, w = 256, h = 256;
  const std::vector<uint8_t> picture = SpherePicture(pw, ph);
  MakeTarget(w, h);
  auto model = MakeModel(T::MakePlaneMercator(1.4844222f, 0, 0, 0));
  ASSERT_TRUE(
      model->UpdateMediaTexture({FrameOf(RgbTexture(pw, ph, picture))}, tvq::ClipTime(0, 0.0)));
  for (const double yaw : {0.0, 0.9, -2.2}) {
    SCOPED_TRACE(testing::Message() << "yaw " << yaw);
    model->SetSphereRotation(glm::rotate(glm::mat4(1.0f), float(yaw), glm::vec3(0, 1, 0)));
    const std::vector<uint8_t> ours = DrawModel(*model);
    char filter[96];
    std::snprintf(filter, sizeof(filter), "v360=e:mercator:yaw=%.6f:w=%d:h=%d:interp=line",
                  yaw * 180 / kPi, w, h);
    const std::vector<uint8_t> reference = FfmpegFiltered(picture, pw, ph, filter);
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_GE(Psnr(ours, reference), 35.0);
  }
}

// Markers drawn on the frame show where SpherePosToViewPoint says on the turned plane, and the
// conversion back finds the same directions.
TEST_F(PlaneModelTest, MarkersAppearWhereTheSceneFeaturePutsThem) {
  MakeTarget(256, 128);
  auto model = MakeModel(T::MakePlaneEquirectangular(0, 0, 0));
  glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), 0.6f, glm::vec3(0, 1, 0));
  model->SetSphereRotation(glm::rotate(rotation, -0.25f, glm::vec3(1, 0, 0)));
  ExpectMarkersWhereTheModelSays(*model, 1024, 512,
                                 {{0.5, 0.5}, {0.2, 0.3}, {0.8, 0.65}, {0.05, 0.5}}, 6, 500);
}

// Sphere positions and view points, with and without the facing half turn and a user turn.
TEST_F(PlaneModelTest, SceneConversionsFollowRotationAndFacing) {
  auto model = MakeModel(T::MakePlaneEquirectangular(0, 0, 0));
  model->SetFacing(0);
  const struct {
    glm::vec3 position;
    glm::vec2 view;
  } cases[] = {{{0, 0, 1}, {0, 0.5f}}, {{-1, 0, 0}, {0.25f, 0.5f}}, {{1, 0, 0}, {0.75f, 0.5f}}};
  for (int facing : {0, 1}) {
    model->SetFacing(facing);
    for (const auto& c : cases) {
      glm::vec2 view;
      ASSERT_TRUE(model->SpherePosToViewPoint(c.position, view));
      EXPECT_NEAR(view.x, std::fmod(c.view.x + 0.5f * facing, 1.0f), 1e-6) << facing;
      EXPECT_NEAR(view.y, c.view.y, 1e-6);
      glm::vec3 back;
      ASSERT_TRUE(model->ViewPointToSpherePos(view, back));
      EXPECT_LT(glm::length(back - c.position), 1e-6);
    }
    glm::vec2 up;
    model->SpherePosToViewPoint(glm::vec3(0, 1, 0), up);
    EXPECT_NEAR(up.y, 0, 1e-6);
  }

  // Opposite directions: a half turn about y, by the axis of the x fallback.
  model->SetFacing(0);
  model->RotateFromTo(glm::vec3(0, 0, 1), glm::vec3(0, 0, -1));
  const glm::mat4 half = glm::rotate(glm::mat4(1.0f), float(kPi), glm::vec3(0, -1, 0));
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(model->GetSphereRotation()[c][r], half[c][r], 1e-6);
  }
  // Facing 1 keeps the user's turn and adds its own.
  model->SetFacing(1);
  const auto* object = static_cast<SphericalRenderObject*>(model->ActiveObject());
  const glm::mat4 expected = half * RenderModelType::GetFacingMatrix(1);
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r)
      EXPECT_NEAR(object->GetSphereRotation()[c][r], expected[c][r], 1e-6);
  }
  // A general turn: from goes to to.
  const glm::vec3 from = glm::normalize(glm::vec3(0.3f, -0.5f, 0.8f));
  const glm::vec3 to = glm::normalize(glm::vec3(-0.6f, 0.2f, 0.4f));
  model->SetSphereRotation(glm::mat4(1.0f));
  model->RotateFromTo(from, to);
  EXPECT_LT(glm::length(glm::vec3(model->GetSphereRotation() * glm::vec4(from, 0)) - to), 1e-6);
}

// A view point or a direction that is no number, and the zero direction, have no counterpart:
// both conversions answer false and leave the output as it was. At the edges of the view the
// answers stay.
TEST_F(PlaneModelTest, SceneConversionsRefuseWhatHasNoCounterpart) {
  auto model = MakeModel(T::MakePlaneEquirectangular(0, 0, 0));
  model->SetFacing(0);
  const float nan = std::nanf(""), inf = INFINITY;
  for (const glm::vec2 point :
       {glm::vec2(nan, 0.5f), glm::vec2(0.5f, nan), glm::vec2(inf, 0.5f), glm::vec2(0.25f, -inf)}) {
    SCOPED_TRACE(testing::Message() << point.x << ", " << point.y);
    glm::vec3 position(7, 8, 9);
    EXPECT_FALSE(model->ViewPointToSpherePos(point, position));
    EXPECT_EQ(position, glm::vec3(7, 8, 9));
  }
  for (const glm::vec3 position :
       {glm::vec3(nan, 0, 1), glm::vec3(0, inf, 0), glm::vec3(0, 0, 0), glm::vec3(-inf, 0, inf)}) {
    SCOPED_TRACE(testing::Message() << position.x << ", " << position.y << ", " << position.z);
    glm::vec2 view(7, 8);
    EXPECT_FALSE(model->SpherePosToViewPoint(position, view));
    EXPECT_EQ(view, glm::vec2(7, 8));
  }
  glm::vec3 position;
  ASSERT_TRUE(model->ViewPointToSpherePos(glm::vec2(1, 1), position));
  EXPECT_LT(glm::length(position - glm::vec3(0, -1, 0)), 1e-6);
  glm::vec2 view;
  ASSERT_TRUE(model->SpherePosToViewPoint(glm::vec3(0, 0, 1e-10f), view));
  EXPECT_NEAR(view.x, 0, 1e-6);
  EXPECT_NEAR(view.y, 0.5f, 1e-6);
}

// A turn that is no number, from a rotation or from a direction, leaves the user's turn as it was.
TEST_F(PlaneModelTest, TurnsThatAreNoNumberLeaveTheRotation) {
  auto model = MakeModel(T::MakePlaneEquirectangular(0, 0, 0));
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 1, 0));
  const float nan = std::nanf(""), inf = INFINITY;
  model->SetSphereRotation(turn);
  glm::mat4 broken = turn;
  broken[1][2] = nan;
  model->SetSphereRotation(broken);
  EXPECT_EQ(model->GetSphereRotation(), turn);
  broken[1][2] = inf;
  model->SetSphereRotation(broken);
  EXPECT_EQ(model->GetSphereRotation(), turn);
  model->RotateFromTo(glm::vec3(nan, 0, 1), glm::vec3(0, 0, 1));
  EXPECT_EQ(model->GetSphereRotation(), turn);
  model->RotateFromTo(glm::vec3(0, 0, 1), glm::vec3(0, inf, 0));
  EXPECT_EQ(model->GetSphereRotation(), turn);
  const auto* object = static_cast<SphericalRenderObject*>(model->ActiveObject());
  EXPECT_EQ(object->GetSphereRotation(),
            turn * RenderModelType::GetFacingMatrix(model->GetFacing()));
}

// The object's refusal is the model's answer; the rotation survives a rebuild, the stream object
// stays ahead of stickers in the group, and rebuilding leaks no GL objects.
TEST_F(PlaneModelTest, RefusedFramesAndRebuilds) {
  const int pw = 256, ph = 128;
  MakeTarget(128, 64);
  auto model = MakeModel(T::MakePlaneEquirectangular(0, 0, 0));
  EXPECT_FALSE(model->UpdateMediaTexture(
      {std::make_shared<FrameTextureData>(std::vector<TextureData>(1))}, tvq::ClipTime(0, 0.0)));
  ASSERT_TRUE(model->UpdateMediaTexture({FrameOf(RgbTexture(pw, ph, SpherePicture(pw, ph)))},
                                        tvq::ClipTime(0, 0.0)));
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 1, 0));
  model->SetSphereRotation(turn);
  const std::vector<uint8_t> before = DrawModel(*model);
  auto sticker = std::make_shared<qelengine::RenderObjectGroup>("sticker1", glm::vec3(0, 1, 0));
  model->GetObjectGroup()->AddChild(sticker);
  T next = T::MakePlaneEquirectangular(0, 0, 0);
  next.SetSphereSlices(40);
  ASSERT_TRUE(model->UpdateModel(next));
  const auto* object = static_cast<SphericalRenderObject*>(model->ActiveObject());
  EXPECT_EQ(object->GetSphereRotation(),
            turn * RenderModelType::GetFacingMatrix(model->GetFacing()));
  EXPECT_EQ(model->GetObjectGroup()->Children().front().get(), model->ActiveObject());
  EXPECT_EQ(model->GetObjectGroup()->Children().back(), sticker);
  EXPECT_GE(Psnr(DrawModel(*model), before), 40.0);

  const int32_t meshes = LiveResources(qelengine::GfxResourceType::Mesh);
  const int32_t textures = LiveResources(qelengine::GfxResourceType::Texture);
  const int32_t pipelines = LiveResources(qelengine::GfxResourceType::Pipeline);
  for (int i = 0; i < 100; ++i) {
    next.SetSphereSlices(30 + i % 7);
    ASSERT_TRUE(model->UpdateModel(next));
    DrawModel(*model);
  }
  EXPECT_EQ(LiveResources(qelengine::GfxResourceType::Mesh), meshes);
  EXPECT_EQ(LiveResources(qelengine::GfxResourceType::Texture), textures);
  EXPECT_EQ(LiveResources(qelengine::GfxResourceType::Pipeline), pipelines);
  EXPECT_EQ(model->GetObjectGroup()->Children().size(), 2u);
}

// Frames of stream 1 show the secondary plane; a new type without it shows the main one again, also
// when no frame is left to show, and the scene conversions keep working. What the model does is
// logged.
TEST_F(PlaneModelTest, SecondaryStreamAcrossATypeChange) {
  support::LogCapture log;
  T type = T::MakePlaneEquirectangular(0, 0, 0);
  type.SetSecStreamEnabled(true);
  auto model = MakeModel(type);
  ASSERT_NE(model->GetStreamRecord(1).object, nullptr);
  const std::vector<uint8_t> picture(64 * 32 * 3, 128);
  ASSERT_TRUE(model->UpdateMediaTexture({FrameOf(RgbTexture(64, 32, picture), SampleOfStream(1))},
                                        tvq::ClipTime(0, 0.0)));
  EXPECT_EQ(model->ActiveObject(), model->GetStreamRecord(1).object.get());
  EXPECT_TRUE(log.Contains("create plane stitch render model " + AddressText(model.get()) +
                           ", type info: "));
  for (int stream : {0, 1}) {
    EXPECT_TRUE(log.Contains("render model: " + AddressText(model.get()) + " create " +
                             (stream == 1 ? "secondary" : "main") + " object: " +
                             AddressText(model->GetStreamRecord(stream).object.get())));
  }
  ASSERT_TRUE(model->UpdateMediaTexture({}, tvq::ClipTime(0, 0.0)));
  type.SetSecStreamEnabled(false);
  ASSERT_TRUE(model->UpdateModel(type));
  EXPECT_EQ(model->GetActiveStream(), 0);
  ASSERT_EQ(model->ActiveObject(), model->GetStreamRecord(0).object.get());
  glm::vec2 view;
  ASSERT_TRUE(model->SpherePosToViewPoint(glm::vec3(-1, 0, 0), view));
  EXPECT_NEAR(view.x, model->GetFacing() == 1 ? 0.75f : 0.25f, 1e-6);
  model->SetStablizer(nullptr);
  EXPECT_TRUE(log.Contains("model: " + AddressText(model.get()) + ", set stabilizer: null"));
  model.reset();
  EXPECT_TRUE(log.Contains("destroy plane stitch render model\n"));
}

// Drags that reach the engine's dispatcher turn the content once the host activates the rotation,
// over the area the host gives; a detached model hears nothing.
TEST_F(PlaneModelTest, DragsThroughTheDispatcherTurnTheContent) {
  auto model = MakeModel(T::MakePlaneEquirectangular(0, 0, 0));
  qelengine::InteractionDispatcher dispatcher(false, &context);
  dispatcher.Activate();
  const auto drag = [&](float from, float to) {
    for (const auto& [type, x] : {std::pair{qelengine::InputEventType::PanningStarted, from},
                                  std::pair{qelengine::InputEventType::Panning, to},
                                  std::pair{qelengine::InputEventType::PanningEnded, to}}) {
      qelengine::InputEvent event(type);
      event.TouchPosition[0] = {x, 250.0f};
      dispatcher.OnInputEvent(event);
    }
  };
  model->AttachInteraction(&dispatcher);
  model->UpdateInteractionArea(&dispatcher, glm::vec4(0, 0, 1000, 500), 1);
  drag(500, 750);
  EXPECT_EQ(model->GetSphereRotation(), glm::mat4(1.0f));
  model->ActivateSphereRotate();
  drag(500, 750);
  const glm::mat4 quarter = glm::rotate(glm::mat4(1.0f), float(-kPi / 2), glm::vec3(0, 1, 0));
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(model->GetSphereRotation()[c][r], quarter[c][r], 1e-5);
  }
  const auto* object = static_cast<SphericalRenderObject*>(model->ActiveObject());
  EXPECT_EQ(object->GetSphereRotation(),
            model->GetSphereRotation() * RenderModelType::GetFacingMatrix(model->GetFacing()));
  model->DetachInteraction(&dispatcher);
  const glm::mat4 kept = model->GetSphereRotation();
  drag(500, 250);
  EXPECT_EQ(model->GetSphereRotation(), kept);
}

// Per-vertex fisheye planes come from the factory without a stitcher, and take the content
// rotation like every plane object.
TEST_F(PlaneModelTest, PerVertexFisheyePlanes) {
  const auto lenses = CreateFisheyeModelFromOffset(support::kPairOffsetV1);
  auto stitching = MakeModel(T::MakePlaneStitching(lenses, true, 0, 0));
  EXPECT_NE(dynamic_cast<DynamicVertexDoubleFisheyeStitchObject*>(stitching->ActiveObject()),
            nullptr);
  EXPECT_EQ(stitching->GetStreamRecord(0).stitcher, nullptr);
  auto dewarp = MakeModel(T::MakePlaneFisheyeDewarp(lenses, 1, true, 0, 0, 0));
  auto* object = dynamic_cast<DynamicVertexSingleFisheyeStitchObject*>(dewarp->ActiveObject());
  ASSERT_NE(object, nullptr);
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(0, 0, 1));
  dewarp->SetSphereRotation(turn);
  EXPECT_EQ(object->GetSphereRotation(),
            turn * RenderModelType::GetFacingMatrix(dewarp->GetFacing()));
}

// The plane's stitched type takes its stitcher from the model and keeps it across a change of
// mesh settings; with external maps it asks for none.
TEST_F(PlaneModelTest, StitchedPlaneKeepsItsStitcher) {
  T type = T::MakePlaneStitching(CreateFisheyeModelFromOffset(support::kPairOffsetV2), false, 0, 0);
  type.SetOffset(support::kPairOffsetV2);
  type.SetHWAccelFlags(0);
  auto model = MakeModel(type);
  ASSERT_NE(dynamic_cast<DynamicStitchDoubleFisheyeStitchObject*>(model->ActiveObject()), nullptr);
  const std::shared_ptr<DynamicStitcher> stitcher = model->GetStreamRecord(0).stitcher;
  ASSERT_NE(stitcher, nullptr);
  T next = type;
  next.SetSphereSlices(40);
  ASSERT_TRUE(model->UpdateModel(next));
  EXPECT_EQ(model->GetStreamRecord(0).stitcher, stitcher);
  next.useExternalMap_ = true;
  ASSERT_TRUE(model->UpdateModel(next));
  EXPECT_EQ(model->GetStreamRecord(0).stitcher, nullptr);
}

// A stitch plane asked for a cube map without a face width is not made: the model's set-up and a
// later type change to such a plane fail, with the reason in the log.
TEST_F(PlaneModelTest, ACubeMapStitchPlaneWithoutAFaceWidthFailsTheSetUp) {
  T type = T::MakePlaneStitching(CreateFisheyeModelFromOffset(support::kPairOffsetV2), false, 0, 0);
  type.SetOffset(support::kPairOffsetV2);
  type.SetHWAccelFlags(0);
  type.cubemapRenderParams_ = tvq::DynsCubeInfo(tvq::kDynsLayerEquiAngularCubeMap);
  auto model = std::make_shared<PlaneStitchingRenderModel>(type);
  {
    support::LogCapture log;
    EXPECT_FALSE(model->Init(&context));
    EXPECT_TRUE(log.Contains("cube map output needs a positive cube width, got 0"));
    EXPECT_TRUE(log.Contains("has no object for its main stream"));
  }
  EXPECT_EQ(model->ActiveObject(), nullptr);
  T usable = type;
  usable.cubemapRenderParams_.cubeWidth = 960;
  ASSERT_TRUE(model->UpdateModel(usable));
  ASSERT_NE(dynamic_cast<DynamicStitchDoubleFisheyeStitchObject*>(model->ActiveObject()), nullptr);
  EXPECT_FALSE(model->UpdateModel(type));
  EXPECT_EQ(model->ActiveObject(), nullptr);
}

// An equirectangular plane whose secondary stream is of a type it does not draw fails its set-up.
TEST_F(PlaneModelTest, ASecondaryStreamTheEquirectangularPlaneDoesNotDrawFailsTheSetUp) {
  T type(T::PLANE_EQUIRECTANGULAR);
  type.SetSecStreamEnabled(true);
  type.SetSecStreamType(T::PLANE_STITCHING);
  auto model = std::make_shared<PlaneStitchingRenderModel>(type);
  support::LogCapture log;
  EXPECT_FALSE(model->Init(&context));
  EXPECT_TRUE(log.Contains("has no object for its secondary stream")) << log.text();
}

// Type 14 is one of the plane family, but no plane object draws it: its set-up fails with the
// reason.
TEST_F(PlaneModelTest, AType14PlaneFailsItsSetUp) {
  T type(static_cast<T::Type>(14));
  type.SetOffsetV2(support::kPairOffsetV2);
  auto model = std::make_shared<PlaneStitchingRenderModel>(type);
  support::LogCapture log;
  EXPECT_FALSE(model->Init(&context));
  EXPECT_TRUE(log.Contains("no plane object draws model type 14")) << log.text();
  EXPECT_TRUE(log.Contains("has no object for its main stream"));
  EXPECT_EQ(model->ActiveObject(), nullptr);
}

}  // namespace
}  // namespace qelrender
