#include "render/model/sphere_render_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/gfx/resource/resource_container.h"
#include "engine/input/interaction_dispatcher.h"
#include "render/model/camera_controller.h"
#include "render/model/render_model_fixture.h"
#include "render/model/scripted_stabilizer.h"
#include "render/object/dynamic_stitch_render_object.h"
#include "render/object/dynamic_vertex_render_object.h"
#include "render/object/equi_render_object.h"
#include "render/stitcher/dynamic_stitcher.h"
#include "render/stitcher/stitch_fusion.h"
#include "support/log_capture.h"
#include "support/offsets.h"
#include "support/process.h"
#include "vision/flow/neural/neural_flow.h"

namespace qelrender {
namespace {

using T = RenderModelType;
constexpr double kPi = 3.14159265358979;

class SphereModelTest : public ModelEngineTest {
 protected:
  std::shared_ptr<SphereRenderModel> MakeModel(const T& type) {
    controller = std::make_shared<BaseCameraController>();
    auto model = std::make_shared<SphereRenderModel>(type, controller, true);
    EXPECT_TRUE(model->Init(&context));
    return model;
  }

  // The same view of the picture through ffmpeg's own projection filter.
  std::vector<uint8_t> FfmpegView(const std::vector<uint8_t>& picture, int pw, int ph, double yaw,
                                  double pitch, double vfov, int w, int h) {
    const double hfov = 2 * std::atan(std::tan(vfov / 2) * w / h);
    yaw = std::remainder(yaw, 2 * kPi);
    char filter[256];
    std::snprintf(filter, sizeof(filter),
                  "v360=e:flat:yaw=%.6f:pitch=%.6f:h_fov=%.6f:v_fov=%.6f:w=%d:h=%d:interp=line",
                  yaw * 180 / kPi, pitch * 180 / kPi, hfov * 180 / kPi, vfov * 180 / kPi, w, h);
    return FfmpegFiltered(picture, pw, ph, filter);
  }

  std::shared_ptr<BaseCameraController> controller;
};

// An equirectangular frame through the sphere model shows what ffmpeg's flat projection shows, for
// the camera's yaw, pitch and field of view. Our yaw turns the view to the left, ffmpeg's to the
// right; pitch looks up in both.
TEST_F(SphereModelTest, EquirectangularFrameMatchesTheFlatProjection) {
  const int pw = 1024, ph = 512, w = 256, h = 192;
  const std::vector<uint8_t> picture = SpherePicture(pw, ph);
  MakeTarget(w, h);
  auto model = MakeModel(T::MakeSphereEquirectangular(0, 0, 0));
  ASSERT_TRUE(
      model->UpdateMediaTexture({FrameOf(RgbTexture(pw, ph, picture))}, tvq::ClipTime(0, 0.0)));
  const struct {
    double yaw, pitch, fov;
  } cases[] = {
      {0, 0, kPi / 2}, {0.7, 0, kPi / 2}, {-2.0, 0.4, 1.2}, {2.8, -0.6, 1.6}, {1.0, 1.1, 0.9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch << " fov " << c.fov);
    controller->SetYaw(static_cast<float>(c.yaw));
    controller->SetPitch(static_cast<float>(c.pitch));
    controller->SetFov(static_cast<float>(c.fov));
    const std::vector<uint8_t> ours = DrawModel(*model);
    const std::vector<uint8_t> reference =
        FfmpegView(picture, pw, ph, -c.yaw, c.pitch, c.fov, w, h);
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_GE(Psnr(ours, reference), 35.0);
  }
}

// A fixed box-filter size of the type larger than the texture, up to infinity, averages no more
// than the whole picture: a flat picture stays flat, where an infinite box drew black after a loop
// without end on the GPU. A box of no number is one sample.
TEST_F(SphereModelTest, FixedBoxesPastTheTextureAverageThePicture) {
  const int pw = 16, ph = 8, w = 32, h = 24, grey = 180;
  MakeTarget(w, h);
  for (const float box : {3.0f, 1e6f, std::numeric_limits<float>::max(), INFINITY, std::nanf("")}) {
    SCOPED_TRACE(box);
    T type = T::MakeSphereEquirectangular(0, 0, 0);
    type.fixedBoxFilteringSize_ = box;
    auto model = MakeModel(type);
    ASSERT_TRUE(model->UpdateMediaTexture(
        {FrameOf(RgbTexture(pw, ph, std::vector<uint8_t>(pw * ph * 3, grey)))},
        tvq::ClipTime(0, 0.0)));
    const std::vector<uint8_t> drawn = DrawModel(*model);
    const auto [low, high] = std::minmax_element(drawn.begin(), drawn.end());
    EXPECT_NEAR(*low, grey, 1);
    EXPECT_NEAR(*high, grey, 1);
  }
}

// Markers drawn on the frame show where SpherePosToViewPoint says, and the conversion back finds
// the same directions.
TEST_F(SphereModelTest, MarkersAppearWhereTheSceneFeaturePutsThem) {
  MakeTarget(256, 192);
  auto model = MakeModel(T::MakeSphereEquirectangular(0, 0, 0));
  controller->SetYaw(0.15f);
  controller->SetPitch(0.1f);
  controller->SetFov(1.2f);
  ExpectMarkersWhereTheModelSays(*model, 1024, 512,
                                 {{0.5, 0.5}, {0.56, 0.42}, {0.43, 0.6}, {0.52, 0.35}}, 14, 1000);
  // Without stabilisation the content's rotation is the inverse of the camera's.
  const glm::quat content = model->GetContentRotation();
  EXPECT_NEAR(std::abs(glm::dot(content, glm::inverse(model->GetCamera()->Quaternion()))), 1.0f,
              1e-5);
}

// A model whose set-up fails, to show that Init keeps that answer.
class FailingModel : public RenderModel {
 public:
  using RenderModel::RenderModel;
  bool UpdateModel(const RenderModelType&) override { return false; }
  bool SupportModel(const RenderModelType&) override { return true; }
  bool CanRenderFrames(const FrameList&) override { return false; }
  std::shared_ptr<qelengine::Camera> GetCamera() override { return nullptr; }
  int inits = 0;

 protected:
  bool OnUpdateMediaTexture(const FrameList&, const tvq::ClipTime&) override { return false; }
  bool OnInit() override {
    ++inits;
    return false;
  }
};

TEST_F(SphereModelTest, InitRunsOnceAndKeepsItsAnswer) {
  FailingModel failing{T(T::SPHERE_EQUIRECTANGULAR)};
  EXPECT_FALSE(failing.Init(&context));
  EXPECT_FALSE(failing.Init(&context));
  EXPECT_EQ(failing.inits, 1);
  EXPECT_TRUE(failing.IsInited());

  auto model = std::make_shared<SphereRenderModel>(T::MakeSphereEquirectangular(0, 0, 0),
                                                   std::make_shared<BaseCameraController>(), true);
  EXPECT_TRUE(model->Init(&context));
  const TextureRenderObject* object = model->ActiveObject();
  EXPECT_TRUE(model->Init(&context));
  EXPECT_EQ(model->ActiveObject(), object);
}

// A stream whose factory makes no object fails the set-up, and a later type change to such a type,
// with the stream named in the log: a per-vertex sphere without a lens model, as the main stream
// or as the secondary one.
TEST_F(SphereModelTest, AStreamWithoutAnObjectFailsTheSetUp) {
  T secondary(T::SPHERE_EQUIRECTANGULAR);
  secondary.SetSecStreamEnabled(true);
  secondary.SetSecStreamType(T::SPHERE_STITCHING);
  secondary.SetDynamicVertex(true);
  const struct {
    const char* what;
    T type;
    const char* stream;
  } cases[] = {
      {"main", T::MakeSphereStitching(nullptr, true, 0, 0), "main"},
      {"secondary", secondary, "secondary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto model =
        std::make_shared<SphereRenderModel>(c.type, std::make_shared<BaseCameraController>(), true);
    {
      support::LogCapture log;
      EXPECT_FALSE(model->Init(&context));
      EXPECT_TRUE(log.Contains(std::string("has no object for its ") + c.stream + " stream"))
          << log.text();
    }
    EXPECT_TRUE(model->UpdateModel(T::MakeSphereEquirectangular(0, 0, 0)));
    EXPECT_NE(model->ActiveObject(), nullptr);
    EXPECT_FALSE(model->UpdateModel(c.type));
  }
}

// A new type rebuilds the objects, shows the current frame at once, keeps the host's side data and
// drops what the library attached; the stream object stays ahead of stickers in the group, and
// rebuilding leaks no GL objects.
TEST_F(SphereModelTest, UpdateModelRebuildsAndShowsTheCurrentFrame) {
  const int pw = 512, ph = 256, w = 128, h = 96;
  MakeTarget(w, h);
  const std::vector<uint8_t> picture = SpherePicture(pw, ph);
  auto model = MakeModel(T::MakeSphereEquirectangular(0, 0, 0));
  auto frame = FrameOf(RgbTexture(pw, ph, picture));
  // The host's orientation (identity, w x y z) and map, and a map the library attached.
  const float identity[4] = {1, 0, 0, 0};
  frame->AddSideData(std::make_shared<ImageCPUData>(1, 1, ColorFormat::FLOAT4, 8, identity, 16));
  frame->AddSideData(std::make_shared<ImageCPUData>(1, 1, ColorFormat::FLOAT4, 1, identity, 16));
  frame->AttachSideData(std::make_shared<ImageCPUData>(1, 1, ColorFormat::FLOAT1, 2, identity, 4));
  ASSERT_TRUE(model->UpdateMediaTexture({frame}, tvq::ClipTime(0, 0.0)));
  const std::vector<uint8_t> before = DrawModel(*model);
  // A sticker's place in the group: after the stream object.
  auto sticker = std::make_shared<qelengine::RenderObjectGroup>("sticker1", glm::vec3(0, 1, 0));
  model->GetObjectGroup()->AddChild(sticker);

  T next = T::MakeSphereEquirectangular(0, 0, 0);
  next.SetSphereSlices(64);
  const std::weak_ptr<TextureRenderObject> old = model->GetStreamRecord(0).object;
  ASSERT_TRUE(model->UpdateModel(next));
  ASSERT_TRUE(old.expired());
  EXPECT_EQ(static_cast<EquiRenderObject*>(model->ActiveObject())->GetSetup().slices, 64);
  EXPECT_EQ(model->GetObjectGroup()->Children().front().get(), model->ActiveObject());
  EXPECT_EQ(model->GetObjectGroup()->Children().back(), sticker);
  EXPECT_TRUE(frame->HasSideData(8));
  EXPECT_TRUE(frame->HasSideData(1));
  EXPECT_FALSE(frame->HasSideData(2));
  EXPECT_GE(Psnr(DrawModel(*model), before), 40.0);

  const int32_t meshes = LiveResources(qelengine::GfxResourceType::Mesh);
  const int32_t textures = LiveResources(qelengine::GfxResourceType::Texture);
  const int32_t pipelines = LiveResources(qelengine::GfxResourceType::Pipeline);
  for (int i = 0; i < 100; ++i) {
    next.SetSphereSlices(60 + i % 7);
    ASSERT_TRUE(model->UpdateModel(next));
    gfx->GarbageCollect();
  }
  EXPECT_EQ(LiveResources(qelengine::GfxResourceType::Mesh), meshes);
  EXPECT_EQ(LiveResources(qelengine::GfxResourceType::Texture), textures);
  EXPECT_EQ(LiveResources(qelengine::GfxResourceType::Pipeline), pipelines);
  EXPECT_EQ(model->GetObjectGroup()->Children().size(), 2u);
}

// With a secondary object, frames of stream 1 show it and hide the main object, and the next frame
// of stream 0 switches back; without one the main object takes every frame.
TEST_F(SphereModelTest, SecondaryStreamFramesShowTheSecondaryObject) {
  const int pw = 64, ph = 32;
  const std::vector<uint8_t> picture(static_cast<size_t>(pw) * ph * 3, 128);
  T type = T::MakeSphereEquirectangular(0, 0, 0);
  type.SetSecStreamEnabled(true);
  type.SetSecStreamType(T::SPHERE_EQUIRECTANGULAR);
  auto model = MakeModel(type);
  ASSERT_NE(model->GetStreamRecord(1).object, nullptr);
  TextureRenderObject* main = model->GetStreamRecord(0).object.get();
  TextureRenderObject* secondary = model->GetStreamRecord(1).object.get();
  auto texture = RgbTexture(pw, ph, picture);
  for (int32_t stream : {1, 0, 1}) {
    ASSERT_TRUE(model->UpdateMediaTexture({FrameOf(texture, SampleOfStream(stream))},
                                          tvq::ClipTime(0, 0.0)));
    EXPECT_EQ(model->GetActiveStream(), stream);
    EXPECT_EQ(model->ActiveObject(), stream == 1 ? secondary : main);
    EXPECT_EQ(main->visible, stream == 0);
    EXPECT_EQ(secondary->visible, stream == 1);
  }
  EXPECT_TRUE(model->CanRenderFrames({}));
  EXPECT_TRUE(model->CanRenderFrames({FrameOf(texture, SampleOfStream(1))}));
  EXPECT_FALSE(
      model->CanRenderFrames({std::make_shared<FrameTextureData>(std::vector<TextureData>{})}));
  TextureData entry;
  entry.mediaTexture = texture;
  EXPECT_FALSE(model->CanRenderFrames(
      {std::make_shared<FrameTextureData>(std::vector<TextureData>{entry, entry})}));

  auto single = MakeModel(T::MakeSphereEquirectangular(0, 0, 0));
  ASSERT_TRUE(
      single->UpdateMediaTexture({FrameOf(texture, SampleOfStream(1))}, tvq::ClipTime(0, 0.0)));
  EXPECT_EQ(single->GetActiveStream(), 0);
  EXPECT_TRUE(single->ActiveObject()->visible);
  // The frame check asks the object that would show the frame.
  EXPECT_TRUE(single->CanRenderFrames({FrameOf(texture, SampleOfStream(1))}));

  // A new type without the secondary stream shows the main object, also when no frame is left to
  // show again.
  ASSERT_TRUE(
      model->UpdateMediaTexture({FrameOf(texture, SampleOfStream(1))}, tvq::ClipTime(0, 0.0)));
  ASSERT_TRUE(model->UpdateMediaTexture({}, tvq::ClipTime(0, 0.0)));
  type.SetSecStreamEnabled(false);
  ASSERT_TRUE(model->UpdateModel(type));
  EXPECT_EQ(model->GetActiveStream(), 0);
  EXPECT_EQ(model->ActiveObject(), model->GetStreamRecord(0).object.get());
  EXPECT_NE(model->GetActiveObjectController(), nullptr);
}

// In content mode 10 the controller follows the viewport's aspect, beyond 1e-6 only; POV mode 1
// prefers 16:9 whatever the viewport.
TEST_F(SphereModelTest, ViewportAspectAndPointOfViewMode) {
  MakeTarget(300, 100);
  auto model = MakeModel(T::MakeSphereEquirectangular(0, 0, 0));
  EXPECT_EQ(model->GetEffectiveContentMode(), 10);
  EXPECT_FLOAT_EQ(model->PreferredContentAspectRatio(), controller->GetAspect());
  DrawModel(*model);
  EXPECT_FLOAT_EQ(controller->GetAspect(), 3.0f);
  EXPECT_FLOAT_EQ(model->PreferredContentAspectRatio(), 3.0f);
  controller->SetAspect(3.0000005f);
  DrawModel(*model);
  EXPECT_FLOAT_EQ(controller->GetAspect(), 3.0000005f);
  EXPECT_EQ(static_cast<SphericalRenderObject*>(model->ActiveObject())->GetViewportSize(),
            glm::vec2(300, 100));

  T pov = T::MakeSphereEquirectangular(0, 0, 1);
  pov.povMode_ = 1;
  auto povModel = MakeModel(pov);
  EXPECT_FLOAT_EQ(povModel->PreferredContentAspectRatio(), 1.7777778f);
  // Content mode 1 on a sphere type fits the 16:9 content into the viewport.
  EXPECT_EQ(povModel->GetContentViewport(glm::vec4(0, 0, 300, 100)), glm::vec4(61, 0, 178, 100));
}

// The stabiliser reaches the objects and the stitchers, its matrix follows the frame's gyro time,
// and an empty one is logged as null.
TEST_F(SphereModelTest, StabilizerReachesTheObjects) {
  auto model = MakeModel(T::MakeSphereEquirectangular(0, 0, 0));
  auto stabilizer = std::make_shared<ScriptedStabilizer>(0.001, 5.0);
  EXPECT_FALSE(model->IsStabilizerDataChanged());
  {
    support::LogCapture log;
    model->SetStablizer(nullptr);
    EXPECT_TRUE(log.Contains("model: " + AddressText(model.get()) + ", set stabilizer: null"));
  }
  model->SetStablizer(stabilizer);
  EXPECT_EQ(stabilizer->printed, 1);
  EXPECT_EQ(model->GetStabilizerState().stabilizer, stabilizer);
  auto* object = static_cast<SphericalRenderObject*>(model->ActiveObject());
  EXPECT_EQ(object->GetStablizer(), stabilizer);

  auto texture = RgbTexture(64, 32, std::vector<uint8_t>(64 * 32 * 3, 100));
  auto sample = SampleOfStream(0);
  sample->GetMeta()->clipTime = tvq::ClipTime(0, 400.0);
  {
    support::LogCapture log;
    ASSERT_TRUE(model->UpdateMediaTexture({FrameOf(texture, sample)}, tvq::ClipTime(0, 400.0)));
    model->SetStablizer(stabilizer);
    EXPECT_FALSE(log.Contains("tip:usually"));
    model->SetStablizer(std::make_shared<ScriptedStabilizer>(0.0));
    EXPECT_TRUE(log.Contains("tip:usually,shouldn't set stabilizer after render model started"));
  }
  model->SetStablizer(stabilizer);
  const glm::mat4 expected = stabilizer->GetStabilizerMatrix(405.0);
  EXPECT_EQ(model->GetLogoMatrix(), expected);
  EXPECT_TRUE(model->IsStabilizerDataChanged());
  EXPECT_FALSE(model->IsStabilizerDataChanged());
  stabilizer->Touch();
  EXPECT_TRUE(model->IsStabilizerDataChanged());

  // Turned off, the feature answers the identity and a rebuilt object stays without it.
  model->GetStabilizerState().enabled = false;
  EXPECT_EQ(model->GetLogoMatrix(), glm::mat4(1.0f));
}

// Fisheye types draw through the fisheye factory's objects; the per-vertex ones need no stitcher.
// Type 4 with a secondary stream switches between its two lens objects by the frame's stream.
TEST_F(SphereModelTest, FisheyeTypesDrawThroughTheFactorysObjects) {
  const int pw = 256, ph = 128;
  MakeTarget(64, 64);
  const auto lenses = CreateFisheyeModelFromOffset(support::kPairOffsetV1);
  ASSERT_NE(lenses, nullptr);
  auto texture = RgbTexture(pw, ph, SpherePicture(pw, ph));

  auto stitching = MakeModel(T::MakeSphereStitching(lenses, true, 0, 0));
  ASSERT_NE(dynamic_cast<DynamicVertexDoubleFisheyeRenderObject*>(stitching->ActiveObject()),
            nullptr);
  EXPECT_EQ(stitching->GetStreamRecord(0).stitcher, nullptr);
  EXPECT_EQ(stitching->GetStreamRecord(0).fusion, nullptr);
  ASSERT_TRUE(stitching->UpdateMediaTexture({FrameOf(texture)}, tvq::ClipTime(0, 0.0)));
  const std::vector<uint8_t> drawn = DrawModel(*stitching);
  EXPECT_GT(*std::max_element(drawn.begin(), drawn.end()), 60);

  T dewarp = T::MakeSphereFisheyeDewarp(lenses, 0, true, 0, 0);
  dewarp.SetSecStreamEnabled(true);
  dewarp.SetSecStreamType(T::SPHERE_FISHEYE_DEWARP);
  auto model = MakeModel(dewarp);
  TextureRenderObject* main = model->GetStreamRecord(0).object.get();
  TextureRenderObject* secondary = model->GetStreamRecord(1).object.get();
  ASSERT_NE(dynamic_cast<DynamicVertexSingleFisheyeRenderObject*>(main), nullptr);
  ASSERT_NE(dynamic_cast<DynamicVertexSingleFisheyeRenderObject*>(secondary), nullptr);
  for (int32_t stream : {1, 0}) {
    ASSERT_TRUE(model->UpdateMediaTexture({FrameOf(texture, SampleOfStream(stream))},
                                          tvq::ClipTime(0, 0.0)));
    EXPECT_EQ(main->visible, stream == 0);
    EXPECT_EQ(secondary->visible, stream == 1);
  }
}

// A fisheye type whose offset could not be read has no lenses: the model has no object to draw,
// says so from Init, refuses the frames, and the process goes on.
TEST_F(SphereModelTest, AFisheyeTypeWithoutLensesHasNoObject) {
  MakeTarget(64, 64);
  T type(T::SPHERE_STITCHING);
  type.SetOffsetV1("3_1500_1500_1500_0_0_0");
  ASSERT_EQ(type.GetFisheyeModel(), nullptr);
  auto model =
      std::make_shared<SphereRenderModel>(type, std::make_shared<BaseCameraController>(), true);
  EXPECT_FALSE(model->Init(&context));
  EXPECT_EQ(model->GetStreamRecord(0).object, nullptr);
  auto texture = RgbTexture(64, 32, SpherePicture(64, 32));
  EXPECT_FALSE(model->UpdateMediaTexture({FrameOf(texture)}, tvq::ClipTime(0, 0.0)));
}

// A stitched type builds its stitcher once: a type change that leaves the stitch settings alone
// keeps it with its estimator, a new flow model path keeps it but drops the estimator, new stitch
// settings make a new stitcher that still gets the estimator. The stabiliser reaches it.
TEST_F(SphereModelTest, StitchedTypesKeepTheirStitcherAcrossTypeChanges) {
  T type =
      T::MakeSphereStitching(CreateFisheyeModelFromOffset(support::kPairOffsetV2), false, 0, 0);
  type.SetOffset(support::kPairOffsetV2);
  type.SetHWAccelFlags(0);
  type.SetImageFusionEnable(true);
  auto model = MakeModel(type);
  ASSERT_NE(dynamic_cast<DynamicStatichDoubleFisheyeRenderObject*>(model->ActiveObject()), nullptr);
  const StreamRecord& record = model->GetStreamRecord(0);
  ASSERT_NE(record.stitcher, nullptr);
  ASSERT_NE(record.fusion, nullptr);
  auto* object = static_cast<FisheyeRenderObject*>(model->ActiveObject());
  EXPECT_EQ(object->stitcher_, record.stitcher);
  EXPECT_EQ(object->fusion_, record.fusion);
  // A stand-in: no flow model exists, only the object travels.
  const auto estimator = std::make_shared<hqz::flow::NeuralFlowContext>(
      "missing.mnn", 1, hqz::flow::NeuralFlowConfig(0));
  record.stitcher->SetFlowEstimator(estimator);
  auto stabilizer = std::make_shared<ScriptedStabilizer>(0.001);
  model->SetStablizer(stabilizer);
  EXPECT_EQ(record.stitcher->GetStabType(), 2);

  const std::shared_ptr<DynamicStitcher> stitcher = record.stitcher;
  const std::shared_ptr<StitchFusion> fusion = record.fusion;
  T next = type;
  next.SetSphereSlices(60);
  {
    support::LogCapture log;
    ASSERT_TRUE(model->UpdateModel(next));
    EXPECT_TRUE(log.Contains("use existing stitcher"));
    EXPECT_TRUE(log.Contains("use existing fusion instance"));
  }
  EXPECT_EQ(record.stitcher, stitcher);
  EXPECT_EQ(record.fusion, fusion);
  EXPECT_EQ(record.stitcher->GetFlowEstimator(), estimator);
  EXPECT_EQ(static_cast<FisheyeRenderObject*>(model->ActiveObject())->stitcher_, stitcher);

  next.flowModelPath_ = "./other_flow_model.mnn";
  ASSERT_TRUE(model->UpdateModel(next));
  EXPECT_EQ(record.stitcher, stitcher);
  EXPECT_EQ(record.stitcher->GetFlowEstimator(), nullptr);

  record.stitcher->SetFlowEstimator(estimator);
  next.calmtrackMapWidth_ = 400;
  next.SetHWAccelFlags(8);
  ASSERT_TRUE(model->UpdateModel(next));
  EXPECT_NE(record.stitcher, stitcher);
  EXPECT_NE(record.fusion, fusion);
  EXPECT_EQ(record.stitcher->GetFlowEstimator(), estimator);
  EXPECT_EQ(record.stitcher->GetStabType(), 2);

  // Without fusion the object asks for none, and the model lets it go.
  next.SetImageFusionEnable(false);
  ASSERT_TRUE(model->UpdateModel(next));
  EXPECT_EQ(record.fusion, nullptr);
}

// Creation, the objects of each kind, a type change and destruction are logged with the model's
// and the objects' addresses.
TEST_F(SphereModelTest, LifecycleIsLogged) {
  const struct {
    T::Type type;
    std::string object;
  } cases[] = {{T::SPHERE_EQUIRECTANGULAR, "render model: %m create main object: %o"},
               {T::SPHERE_CUBEMAP, "renderr model: %m create cubemap object: %o"},
               {T::SPHERE_CUBE_TILE, "renderr model: %m create cube slice object: %o"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    support::LogCapture log;
    auto model = MakeModel(T(c.type));
    const std::string address = AddressText(model.get());
    const auto expand = [&](std::string text) {
      text.replace(text.find("%m"), 2, address);
      text.replace(text.find("%o"), 2, AddressText(model->ActiveObject()));
      return text;
    };
    EXPECT_TRUE(log.Contains("create SphereRenderModel: " + address + ", type info: "));
    ASSERT_NE(model->ActiveObject(), nullptr);
    EXPECT_TRUE(log.Contains(expand(c.object)));
    ASSERT_TRUE(model->UpdateModel(T(c.type)));
    EXPECT_TRUE(log.Contains("update model " + address + ", info:\n "));
    EXPECT_TRUE(log.Contains(expand(c.object)));
    model.reset();
    EXPECT_TRUE(log.Contains("destroy SphereRenderModel: " + address));
  }
}

// A new image layout or a type of another family is refused, and the model keeps its type and
// goes on drawing.
TEST_F(SphereModelTest, UpdateModelKeepsTheImageLayout) {
  auto model = MakeModel(T::MakeSphereEquirectangular(0, 0, 0));
  const T before = model->GetModelType();
  support::LogCapture log;
  EXPECT_FALSE(model->UpdateModel(T::MakeSphereEquirectangular(0, 1, 0)));
  EXPECT_TRUE(
      log.Contains("ImageLayout cannot be updated via UpdateModel()! Create new RenderModel"));
  EXPECT_FALSE(model->UpdateModel(T(T::PLANE_EQUIRECTANGULAR)));
  EXPECT_TRUE(log.Contains("render model cannot show type"));
  EXPECT_TRUE(model->GetModelType().IsSameModel(before));
  EXPECT_EQ(model->GetModelType().GetImageLayout(), before.GetImageLayout());
  EXPECT_TRUE(model->UpdateModel(T::MakeSphereEquirectangular(0, 0, 0)));
}

// An interactive model puts its controller on the dispatcher, and a new controller takes its place;
// a model that is not interactive leaves the dispatcher alone.
TEST_F(SphereModelTest, InteractionGoesToTheCameraController) {
  auto model = std::make_shared<SphereRenderModel>(T::MakeSphereEquirectangular(0, 0, 0));
  ASSERT_TRUE(model->Init(&context));
  auto area = std::dynamic_pointer_cast<CameraController>(model->GetCameraController());
  ASSERT_NE(area, nullptr);
  qelengine::InteractionDispatcher dispatcher(false, &context);
  model->AttachInteraction(&dispatcher);
  EXPECT_TRUE(dispatcher.IsRepeatedArea(area));
  model->UpdateInteractionArea(&dispatcher, glm::vec4(0, 0, 100, 100), 3);
  auto next = std::make_shared<CameraController>(SphereViewMode::Type1());
  model->SetCameraController(next);
  EXPECT_FALSE(dispatcher.IsRepeatedArea(area));
  EXPECT_TRUE(dispatcher.IsRepeatedArea(next));
  model->DetachInteraction(&dispatcher);
  EXPECT_FALSE(dispatcher.IsRepeatedArea(next));

  auto passive =
      std::make_shared<SphereRenderModel>(T::MakeSphereEquirectangular(0, 0, 0), next, false);
  passive->AttachInteraction(&dispatcher);
  EXPECT_FALSE(dispatcher.IsRepeatedArea(next));
}

TEST_F(SphereModelTest, CameraControllerChangesAreChecked) {
  auto model = MakeModel(T::MakeSphereEquirectangular(0, 0, 0));
  support::LogCapture log;
  // The thread of the first stabiliser is the one the others are told apart from.
  std::thread([&] { model->SetStablizer(nullptr); }).join();
  model->SetStablizer(nullptr);
  EXPECT_TRUE(log.Contains("set stabilizer in multi thread"));
  model->SetCameraController(controller);
  EXPECT_TRUE(log.Contains(
      "set stabilizer thread and set camera controller thread is not the same, stab id is: "));
  model->SetCameraController(nullptr);
  EXPECT_TRUE(log.Contains("new camera controller is empty, please check your input"));
  model->SetCameraController(controller);
  EXPECT_TRUE(log.Contains("new camera controller is the same with current camera controller"));
  auto next = std::make_shared<BaseCameraController>();
  model->SetFacing(0);
  model->SetCameraController(next);
  EXPECT_EQ(model->GetCameraController(), next);
  EXPECT_EQ(model->GetFacing(), 0);
  const glm::vec3 forward = next->GetOrientation() * glm::vec3(0, 0, -1);
  EXPECT_NEAR(forward.z, -1.0f, 1e-6);
  model->SetFacing(1);
  const glm::vec3 turned = next->GetOrientation() * glm::vec3(0, 0, -1);
  EXPECT_NEAR(turned.z, 1.0f, 1e-6);
}

}  // namespace
}  // namespace qelrender
