// The dynamic-vertex fisheye objects drawn on llvmpipe and compared with numpy renders of an
// analytic sphere with markers (fisheye_scene.py): pictures, marker positions, the per-vertex
// stabilisation of a rolling-shutter picture, and culling.
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/scene/camera.h"
#include "render/model/projection_util.h"
#include "render/model/render_model_type.h"
#include "render/model/stex.h"
#include "render/model/texture_frame.h"
#include "render/object/dynamic_vertex_render_object.h"
#include "render/stabilization/stabilizer.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace qelrender {
namespace {

using qelengine::Id;
using qelengine::PixelFormat;

constexpr float kPi = 3.1415927f;
constexpr int kLens = 256;  // pixels per lens picture side
constexpr int kView = 256;

// Turns at a fixed rate about +y, with a sweep; every query is answered from the script.
class ScriptedStabilizer : public Stabilizer {
 public:
  ScriptedStabilizer(double degreesPerSecond, double sweepMs, glm::quat offset = {1, 0, 0, 0})
      : rate_(degreesPerSecond), sweep_(sweepMs), offset_(offset) {}
  glm::quat At(double ms) const {
    return offset_ *
           glm::angleAxis(static_cast<float>(glm::radians(rate_ * ms / 1000)), glm::vec3(0, 1, 0));
  }
  int LoadData() override { return 0; }
  int ReloadData() override { return 0; }
  glm::quat GetStabilizerQuaternion(double ms) override { return At(ms); }
  glm::quat GetDirectionalQuaternion(double) override { return {1, 0, 0, 0}; }
  glm::mat4 GetStabilizerMatrix(double ms) override { return glm::mat4_cast(At(ms)); }
  glm::mat4 GetDirectionalMatrix(double) override { return glm::mat4(1); }
  double ToGyroTimeMs(tvq::ClipTime time, int) override { return time.segmentSrcTime.ToMs(); }
  void SetStabType(int) override {}
  int GetStabType() override { return kFullDirectional; }
  bool IsDataDirty(int last, int* revision) override {
    *revision = 1;
    return last != 1;
  }
  bool HasMultiImu() override { return false; }
  std::array<GyroStabilizerPtr, 2> GetGyroStabilizers() override { return {}; }
  void SetMultiTvqStabilizerAligned(bool) override {}
  bool GetMultiTvqStabilizerAligned() override { return false; }
  GyroStabilizerPtr GetGyroStabilizer() override { return nullptr; }
  double GetSweepTimeMs() override { return sweep_; }
  bool CheckIfOutofBoundry(tvq::ClipTime, bool) override { return false; }
  std::shared_ptr<GyroFilter> GetFilter() override { return nullptr; }
  Quaternions GetMultipleStabilizerQuaternions(const std::vector<double>& times) override {
    ++batches;
    batchSizes.push_back(times.size());
    Quaternions out;
    if (answersNothing) return out;
    for (double t : times) out.push_back(At(t));
    return out;
  }
  double GetAutoHorizontalFovRad(tvq::ClipTime) override { return 0; }
  void SetGyroTimeOffsetMs(float) override {}
  void SetSourceOffset(const std::string&) override {}
  void SetFootageFilterType(int) override {}
  void SetOnlineFilterType(int) override {}
  void SetAutoRoll(int) override {}
  void SetOpenGLMode(int) override {}
  void SetGyroFilterRenderFovAdjust(double, double, double, double, double, double) override {}
  void SetAutoFovRange(double) override {}

  int batches = 0;
  std::vector<size_t> batchSizes;
  bool answersNothing = false;

 private:
  double rate_, sweep_;
  glm::quat offset_;
};

// Two equidistant 200-degree lenses side by side, each filling a square of `size`.
std::shared_ptr<FisheyeModel> TwoLensModel(int size) {
  std::vector<FisheyeImageModel> lenses;
  for (int k = 0; k < 2; ++k) {
    FisheyeImageModel lens(0, {0, 1, 0, 0, 0}, 200);
    lens.centerX = size * (k + 0.5f);
    lens.centerY = size * 0.5f;
    lens.radius = size * 0.5f;
    lens.width = 2 * size;
    lens.height = size;
    lenses.push_back(lens);
  }
  auto model = std::make_shared<FisheyeModel>(lenses, 10);
  model->blenderAngle = 10;
  return model;
}

struct Measured {
  double psnr = 0;
  struct Marker {
    int index;
    double error;
    bool nearSeam;
  };
  std::vector<Marker> markers;
};

class FisheyeObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context.core()->Setup();
    gfx = context.gfx();
    gfx->Setup(qelengine::GfxSetup::Offscreen());
    ASSERT_TRUE(gfx->IsValid()) << "no OpenGL context";
  }
  void TearDown() override {
    scene.reset();
    textures.clear();
    if (gfx->IsValid()) gfx->Discard();
    context.core()->Discard();
  }

  // numpy's picture: `kind` double (2 size x size) or single (size x size).
  std::vector<uint8_t> Picture(const std::string& kind, double sweepMs, double degreesPerSecond) {
    const std::string path = dir / ("picture_" + kind);
    support::RunPython(support::ReadFile(FISHEYE_SCENE_SCRIPT),
                       {"picture", path, std::to_string(kLens), kind, std::to_string(sweepMs),
                        std::to_string(degreesPerSecond)});
    const std::string bytes = support::ReadFile(path);
    return {bytes.begin(), bytes.end()};
  }

  // A media texture over columns x0..x0 + w of an RGBA picture `width` wide.
  std::shared_ptr<MediaTexture> Texture(const std::vector<uint8_t>& picture, int width, int height,
                                        int x0, int w) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
      const auto row = picture.begin() + (static_cast<size_t>(y) * width + x0) * 4;
      pixels.insert(pixels.end(), row, row + static_cast<size_t>(w) * 4);
    }
    const qelengine::ResourceLabel label = gfx->PushResourceLabel();
    qelengine::TextureSetup setup =
        qelengine::TextureSetup::FromPixelData(w, height, 1, PixelFormat::RGBA8);
    setup.Sampler.MinFilter = qelengine::TextureFilterMode::Linear;
    setup.Sampler.MagFilter = qelengine::TextureFilterMode::Linear;
    setup.Sampler.WrapU = qelengine::TextureWrapMode::ClampToEdge;
    setup.Sampler.WrapV = qelengine::TextureWrapMode::ClampToEdge;
    const Id texture =
        gfx->CreateTexture(setup, pixels.data(), static_cast<int32_t>(pixels.size()));
    gfx->PopResourceLabel();
    return std::make_shared<MediaTexture>(gfx, w, height, texture, label);
  }

  // The frame an object of image layout `layout` takes: one texture of the whole picture, or one
  // per lens for layout 2.
  std::shared_ptr<FrameTextureData> Frame(const std::vector<uint8_t>& picture, int layout) {
    std::vector<TextureData> entries;
    const int width = static_cast<int>(picture.size() / 4 / kLens);
    const int parts = layout == 2 ? 2 : 1;
    for (int k = 0; k < parts; ++k) {
      TextureData entry;
      entry.mediaTexture = Texture(picture, width, kLens, k * width / parts, width / parts);
      entries.push_back(entry);
    }
    textures.push_back(entries);
    return std::make_shared<FrameTextureData>(entries);
  }

  // The camera at the centre, 90 degrees wide, turned by yaw about y and then pitch about x.
  static glm::quat Facing(float yawDegrees, float pitchDegrees) {
    return glm::angleAxis(glm::radians(yawDegrees), glm::vec3(0, 1, 0)) *
           glm::angleAxis(glm::radians(pitchDegrees), glm::vec3(1, 0, 0));
  }

  std::vector<uint8_t> Render(qelengine::Camera& camera, int w = kView, int h = kView) {
    const Id target = gfx->CreateTexture(
        qelengine::TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::DEPTH));
    const Id pass = gfx->CreateRenderPass(qelengine::PassSetup::From(target, target));
    scene->viewport[2] = w;
    scene->viewport[3] = h;
    gfx->BeginPass(pass);
    scene->OnBeforeRenderPass(&camera, glm::vec4(0, 0, w, h));
    scene->OnRender(&camera);
    scene->OnAfterRenderPass(&camera);
    gfx->EndPass();
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    gfx->ReadFrame(0, 0, w, h, PixelFormat::RGBA8, out.data(), pass);
    return out;
  }

  Measured Measure(const std::vector<uint8_t>& view, float yaw, float pitch,
                   const std::string& kind) {
    const std::string path = dir / "view";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(view.data()),
               static_cast<std::streamsize>(view.size()));
    std::istringstream out(
        support::RunPython(support::ReadFile(FISHEYE_SCENE_SCRIPT),
                           {"measure", path, std::to_string(kView), std::to_string(kView),
                            std::to_string(yaw), std::to_string(pitch), kind}));
    Measured m;
    std::string word;
    while (out >> word) {
      if (word == "psnr") {
        out >> m.psnr;
      } else if (word == "marker") {
        Measured::Marker marker{};
        int seam = 0;
        out >> marker.index >> marker.error >> seam;
        marker.nearSeam = seam != 0;
        m.markers.push_back(marker);
      }
    }
    return m;
  }

  static int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      worst = std::max(worst, std::abs(a[i] - b[i]));
    return a.size() == b.size() ? worst : 256;
  }

  qelengine::AppContext context;
  qelengine::Gfx* gfx = nullptr;
  std::shared_ptr<qelengine::Scene> scene =
      std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
  std::vector<std::vector<TextureData>> textures;
  support::TempDir dir;
};

struct View {
  float yaw, pitch;
};

// The objects as the factory makes them from a render model type.
std::shared_ptr<FisheyeRenderObject> Made(const RenderModelType& type) {
  return std::shared_ptr<FisheyeRenderObject>(FisheyeRenderObject::CreateObject(type, 1, 0));
}

TEST_F(FisheyeObjectTest, EveryDynamicVertexSphereShowsTheSceneWithItsMarkersInPlace) {
  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  const std::vector<uint8_t> both = Picture("double", 0, 0);
  const std::vector<uint8_t> single = Picture("single", 0, 0);
  struct Case {
    const char* name;
    RenderModelType type;
    const std::vector<uint8_t>* picture;
    int layout;
    const char* kind;
    std::vector<View> views;
  };
  RenderModelType icoType = RenderModelType::MakeSphereFisheyeDewarp(model, 0, true, 0, 0);
  icoType.useIcoSphere_ = true;
  const std::vector<View> around = {{0, 0}, {180, 0}, {90, 0}, {-90, 30}, {45, -35}};
  const std::vector<View> lensOne = {{180, 0}, {140, 30}, {220, -30}};
  Case cases[] = {
      {"two lenses, one texture", RenderModelType::MakeSphereStitching(model, true, 0, 0), &both, 0,
       "double", around},
      {"two lenses, two textures", RenderModelType::MakeSphereStitching(model, true, 2, 0), &both,
       2, "double", around},
      {"one lens, UV sphere", RenderModelType::MakeSphereFisheyeDewarp(model, 0, true, 0, 0),
       &single, 0, "single", lensOne},
      {"one lens, ico-sphere", icoType, &single, 0, "single", lensOne},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
    const std::shared_ptr<FisheyeRenderObject> object = Made(c.type);
    ASSERT_NE(object, nullptr);
    scene->AddChild(object);
    ASSERT_EQ(scene->Init(&context), 0);
    const std::shared_ptr<FrameTextureData> frame = Frame(*c.picture, c.layout);
    ASSERT_TRUE(object->IsFrameTextureDataValid(frame));
    // Two lenses in two textures take two, every other layout one.
    EXPECT_FALSE(object->IsFrameTextureDataValid(Frame(*c.picture, c.layout == 2 ? 0 : 2)));
    ASSERT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
    int markers = 0;
    for (const View& v : c.views) {
      SCOPED_TRACE(testing::Message() << "yaw " << v.yaw << ", pitch " << v.pitch);
      qelengine::PerspectiveCamera camera(kPi / 2, 1, 0.01f, 100);
      camera.SetQuaternion(Facing(v.yaw, v.pitch));
      const Measured m = Measure(Render(camera), v.yaw, v.pitch, c.kind);
      EXPECT_GE(m.psnr, 30.0);
      for (const Measured::Marker& marker : m.markers) {
        EXPECT_LT(marker.error, 0.3) << "marker " << marker.index;
        ++markers;
      }
    }
    EXPECT_GE(markers, 10);
    scene->RemoveChild(object);
  }
}

// A camera turning at 200 degrees/s about y exposes its rows over 20 ms: with one rotation per row
// the markers come back in place, with one per frame they are off by up to 2 degrees at the first
// and last rows.
TEST_F(FisheyeObjectTest, PerVertexRotationsUndoARollingShutter) {
  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  const struct {
    const char* kind;
    bool twoLenses;
    std::vector<View> views;
    double wholeFrameWorst;
  } cases[] = {
      {"double", true, {{0, 0}, {180, 0}, {-100, 0}, {100, 0}, {0, 40}, {180, -40}}, 1.2},
      {"single", false, {{180, 0}, {120, 0}, {240, 0}, {180, 40}, {180, -40}}, 1.2},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> swept = Picture(c.kind, 20, 200);
    for (const bool perVertex : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.kind << (perVertex ? ", per vertex" : ", whole frame"));
      scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
      const std::shared_ptr<FisheyeRenderObject> object =
          Made(c.twoLenses ? RenderModelType::MakeSphereStitching(model, perVertex, 0, 0)
                           : RenderModelType::MakeSphereFisheyeDewarp(model, 0, perVertex, 0, 0));
      auto stabilizer = std::make_shared<ScriptedStabilizer>(200, 20);
      object->SetStablizer(stabilizer);
      object->SetStablizationEnable(true);
      scene->AddChild(object);
      ASSERT_EQ(scene->Init(&context), 0);
      ASSERT_TRUE(object->UpdateMediaTextures(Frame(swept, 0), tvq::ClipTime(0, 0.0)));
      double worst = 0;
      int compared = 0;
      for (const View& v : c.views) {
        SCOPED_TRACE(testing::Message() << "yaw " << v.yaw << ", pitch " << v.pitch);
        qelengine::PerspectiveCamera camera(kPi / 2, 1, 0.01f, 100);
        camera.SetQuaternion(Facing(v.yaw, v.pitch));
        for (const Measured::Marker& marker :
             Measure(Render(camera), v.yaw, v.pitch, c.kind).markers) {
          if (marker.nearSeam && c.twoLenses) continue;
          if (perVertex) {
            EXPECT_LT(marker.error, 0.3) << "marker " << marker.index;
          }
          worst = std::max(worst, marker.error);
          ++compared;
        }
      }
      EXPECT_GE(compared, 10);
      if (perVertex) {
        // All times of a frame come from one batch per update (the one lens asks once more, for
        // its motion test).
        EXPECT_EQ(stabilizer->batches, static_cast<int>(c.views.size()) * (c.twoLenses ? 1 : 2));
      } else {
        EXPECT_GT(worst, c.wholeFrameWorst);
      }
      scene->RemoveChild(object);
    }
  }
}

// Without a sweep both paths turn the sphere by the frame's one orientation.
TEST_F(FisheyeObjectTest, PerVertexAndWholeFramePathsAgreeWithoutASweep) {
  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  const std::vector<uint8_t> still = Picture("double", 0, 0);
  const glm::quat tilt = glm::angleAxis(glm::radians(25.0f), glm::normalize(glm::vec3(1, 1, 0)));
  std::vector<uint8_t> pictures[2];
  for (const bool perVertex : {true, false}) {
    scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
    const std::shared_ptr<FisheyeRenderObject> object =
        Made(RenderModelType::MakeSphereStitching(model, perVertex, 0, 0));
    object->SetStablizer(std::make_shared<ScriptedStabilizer>(200, 0, tilt));
    scene->AddChild(object);
    ASSERT_EQ(scene->Init(&context), 0);
    ASSERT_TRUE(object->UpdateMediaTextures(Frame(still, 0), tvq::ClipTime(0, 40.0)));
    qelengine::PerspectiveCamera camera(kPi / 2, 1, 0.01f, 100);
    camera.SetQuaternion(Facing(30, 10));
    pictures[perVertex ? 0 : 1] = Render(camera);
    scene->RemoveChild(object);
  }
  EXPECT_LE(MaxDifference(pictures[0], pictures[1]), 2);
  // And the orientation did turn the picture.
  const std::vector<uint8_t> black(pictures[0].size(), 0);
  EXPECT_GT(MaxDifference(pictures[0], black), 100);
}

// Culling changes no pixel, also when the view switches to Panini, which shows more than the
// perspective frustum, on a frame that stays the same.
TEST_F(FisheyeObjectTest, CullingChangesNothingAlsoAfterASwitchToPanini) {
  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  const std::vector<uint8_t> still = Picture("double", 0, 0);
  const std::shared_ptr<FrameTextureData> frame = Frame(still, 0);
  auto draw = [&](bool culling, bool panini, int* indices) {
    scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
    RenderModelType type = RenderModelType::MakeSphereStitching(model, true, 0, 0);
    type.frustomCullingEnable_ = culling;
    const std::shared_ptr<FisheyeRenderObject> object = Made(type);
    scene->AddChild(object);
    EXPECT_EQ(scene->Init(&context), 0);
    EXPECT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
    qelengine::PerspectiveCamera camera(kPi / 3, 1, 0.01f, 100);
    const glm::quat facing = Facing(60, 20);
    camera.SetQuaternion(facing);
    camera.SetViewOrientation(facing);
    std::vector<uint8_t> out = Render(camera);
    if (panini) {
      camera.SetProjectionType(4);
      camera.SetViewDistance(0.8f);
      out = Render(camera);
    }
    *indices = static_cast<DynamicVertexSphereObject*>(object.get())->GetIndexCount();
    scene->RemoveChild(object);
    return out;
  };
  int culled = 0, all = 0, paniniCulled = 0, paniniAll = 0;
  EXPECT_EQ(draw(true, false, &culled), draw(false, false, &all));
  EXPECT_LT(culled, all / 2);
  EXPECT_EQ(draw(true, true, &paniniCulled), draw(false, true, &paniniAll));
  EXPECT_EQ(paniniCulled, paniniAll);
}

TEST_F(FisheyeObjectTest, SpheresThatIndicesCannotAddressAreRefused) {
  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  const struct {
    uint32_t slices;
    uint8_t stacks;
  } cases[] = {{0, 50}, {100, 0}, {300, 250}, {0x80000000u, 50}};
  for (const auto& c : cases) {
    for (const bool twoLenses : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.slices << " x " << int(c.stacks)
                                      << (twoLenses ? ", two lenses" : ", one lens"));
      RenderModelType type = twoLenses
                                 ? RenderModelType::MakeSphereStitching(model, true, 0, 0)
                                 : RenderModelType::MakeSphereFisheyeDewarp(model, 0, true, 0, 0);
      type.SetSphereSlices(c.slices);
      type.SetSphereStacks(c.stacks);
      const std::shared_ptr<FisheyeRenderObject> object = Made(type);
      EXPECT_NE(object->Init(&context), 0);
    }
  }
  // A double object needs two lenses; a single one the lens it is asked for.
  auto oneLens = std::make_shared<FisheyeModel>(
      std::vector<FisheyeImageModel>{TwoLensModel(kLens)->lenses[0]}, 10);
  EXPECT_NE(Made(RenderModelType::MakeSphereStitching(oneLens, true, 0, 0))->Init(&context), 0);
  EXPECT_NE(Made(RenderModelType::MakeSphereFisheyeDewarp(oneLens, 1, true, 0, 0))->Init(&context),
            0);
}

// The one-lens sphere says which mesh it built and what the whole construction cost.
TEST_F(FisheyeObjectTest, TheOneLensSphereLogsItsMeshAndItsSetupTime) {
  const struct {
    bool ico;
    uint32_t level;
    const char* mesh;
  } cases[] = {{false, 1, "use uv sphere, vertex count: 5151, face count: 10000"},
               {true, 0, "use ico sphere, vertex count: 642, face count: 1280"},
               {true, 1, "use ico sphere, vertex count: 2562, face count: 5120"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mesh);
    RenderModelType type =
        RenderModelType::MakeSphereFisheyeDewarp(TwoLensModel(kLens), 0, true, 0, 0);
    type.useIcoSphere_ = c.ico;
    type.icoSphereDivideLevel_ = c.level;
    support::LogCapture log;
    ASSERT_EQ(Made(type)->Init(&context), 0);
    EXPECT_TRUE(log.Contains(c.mesh));
    EXPECT_TRUE(log.Contains("mesh build cost: "));
    EXPECT_TRUE(log.Contains("[setup dynamic single] in ["));
  }
}

// Lens 0 white, lens 1 black: the picture is lens 0's weight, an S-curve across the seam whose band
// narrows towards the bottom pole when the lens model asks for it.
TEST_F(FisheyeObjectTest, TheSeamBlendsAlongItsCurve) {
  std::vector<uint8_t> halves;
  for (int y = 0; y < kLens; ++y) {
    for (int x = 0; x < 2 * kLens; ++x) {
      const uint8_t v = x < kLens ? 255 : 0;
      halves.insert(halves.end(), {v, v, v, 255});
    }
  }
  const double band = 20, lambda = 5.2;
  auto curve = [&](double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x <= 0.5 ? 0.5 * std::pow(2 * x, lambda) : 1 - 0.5 * std::pow(2 * (1 - x), lambda);
  };
  auto ramp = [&](double phi, double b) {
    const double g = (b / 2 + 90) - phi;
    return g < b ? curve(g / b) : 1.0;
  };
  for (const bool narrow : {false, true}) {
    SCOPED_TRACE(narrow ? "narrowed at the bottom" : "full band");
    const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
    model->blenderAngle = static_cast<int32_t>(band);
    model->optimizeBottomBlend = narrow;
    scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
    const std::shared_ptr<FisheyeRenderObject> object =
        Made(RenderModelType::MakeSphereStitching(model, true, 0, 0));
    scene->AddChild(object);
    ASSERT_EQ(scene->Init(&context), 0);
    ASSERT_TRUE(object->UpdateMediaTextures(Frame(halves, 0), tvq::ClipTime(0, 0.0)));
    for (const View v : {View{90, 30}, View{90, -45}}) {
      SCOPED_TRACE(testing::Message() << "pitch " << v.pitch);
      qelengine::PerspectiveCamera camera(kPi / 2, 1, 0.01f, 100);
      const glm::quat facing = Facing(v.yaw, v.pitch);
      camera.SetQuaternion(facing);
      const std::vector<uint8_t> drawn = Render(camera);
      double worst = 0;
      int inBand = 0;
      for (int py = 0; py < kView; ++py) {
        for (int px = 0; px < kView; ++px) {
          const glm::dvec3 e = glm::normalize(
              glm::dmat3(glm::mat3_cast(facing)) *
              glm::dvec3(2 * (px + 0.5) / kView - 1, 2 * (py + 0.5) / kView - 1, -1));
          if (std::abs(e.y) > 0.97) continue;
          const double toMinusZ = glm::degrees(std::atan2(std::hypot(e.x, e.y), -e.z));
          double alpha = 0;
          if (e.y > 0) {
            alpha = ramp(toMinusZ, band);
          } else if (narrow) {
            const double b = std::clamp((1 - std::pow(e.y, 4)) * band, 5.0, band);
            alpha = ramp(toMinusZ, b);
          } else {
            alpha = ramp(glm::degrees(std::abs(std::atan2(e.x, -e.z))), band);
          }
          if (alpha > 0.02 && alpha < 0.98) ++inBand;
          worst = std::max(worst, std::abs(drawn[(size_t(py) * kView + px) * 4] - 255 * alpha));
        }
      }
      EXPECT_GT(inBand, kView * 4);
      EXPECT_LT(worst, 4.5);
    }
    scene->RemoveChild(object);
  }
}

// Under the Panini projection the markers land where its closed form puts them.
TEST_F(FisheyeObjectTest, PaniniViewsPlaceTheMarkersByTheClosedForm) {
  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  const std::shared_ptr<FisheyeRenderObject> object =
      Made(RenderModelType::MakeSphereStitching(model, true, 0, 0));
  scene->AddChild(object);
  ASSERT_EQ(scene->Init(&context), 0);
  ASSERT_TRUE(
      object->UpdateMediaTextures(Frame(Picture("double", 0, 0), 0), tvq::ClipTime(0, 0.0)));
  int compared = 0;
  for (const View v : {View{0, 0}, View{120, 15}}) {
    SCOPED_TRACE(testing::Message() << "yaw " << v.yaw);
    qelengine::PerspectiveCamera camera(1.6f, 1, 0.01f, 100);
    camera.SetQuaternion(Facing(v.yaw, v.pitch));
    camera.SetViewOrientation(Facing(v.yaw, v.pitch));
    camera.SetProjectionType(kProjectionPanini);
    camera.SetViewDistance(0.7f);
    const std::vector<uint8_t> drawn = Render(camera);
    const PaniniProjectionParams record = CalcPaniniProjectionParams(camera, kView, kView);
    ASSERT_EQ(record.projectionType, kProjectionPanini);
    const std::string path = dir / "panini";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(drawn.data()),
               static_cast<std::streamsize>(drawn.size()));
    std::istringstream out(support::RunPython(
        support::ReadFile(FISHEYE_SCENE_SCRIPT),
        {"panini", path, std::to_string(kView), std::to_string(kView), std::to_string(v.yaw),
         std::to_string(v.pitch), std::to_string(record.distance), std::to_string(record.scale.x),
         std::to_string(record.scale.y), std::to_string(record.halfExtent.x),
         std::to_string(record.halfExtent.y)}));
    std::string word;
    int index = 0, seam = 0;
    double error = 0;
    while (out >> word >> index >> error >> seam) {
      EXPECT_LT(error, 1.5) << "marker " << index;
      ++compared;
    }
  }
  EXPECT_GE(compared, 8);
  scene->RemoveChild(object);
}

// One lens culls only while the camera turns slowly within the sweep, which it samples every 0.5
// ms.
TEST_F(FisheyeObjectTest, OneLensCullsOnlyWhileTheCameraTurnsSlowly) {
  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  const std::vector<uint8_t> single = Picture("single", 0, 0);
  const struct {
    double degreesPerSecond;
    bool culls;
  } cases[] = {{100, true}, {1000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degreesPerSecond);
    scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
    const std::shared_ptr<FisheyeRenderObject> object =
        Made(RenderModelType::MakeSphereFisheyeDewarp(model, 0, true, 0, 0));
    auto stabilizer = std::make_shared<ScriptedStabilizer>(c.degreesPerSecond, 10);
    object->SetStablizer(stabilizer);
    scene->AddChild(object);
    ASSERT_EQ(scene->Init(&context), 0);
    ASSERT_TRUE(object->UpdateMediaTextures(Frame(single, 0), tvq::ClipTime(0, 0.0)));
    qelengine::PerspectiveCamera camera(kPi / 2, 1, 0.01f, 100);
    camera.SetQuaternion(Facing(180, 0));
    Render(camera);
    ASSERT_EQ(stabilizer->batchSizes.size(), 2u);
    EXPECT_EQ(stabilizer->batchSizes[0], 20u);  // the motion test
    const int all = 6 * 100 * 50;
    const int drawn = static_cast<DynamicVertexSphereObject*>(object.get())->GetIndexCount();
    if (c.culls) {
      EXPECT_LT(drawn, all / 2);
    } else {
      EXPECT_EQ(drawn, all);
    }
    scene->RemoveChild(object);
  }
}

// A stabiliser that answers fewer orientations than asked leaves the sphere as it was.
TEST_F(FisheyeObjectTest, AShortAnswerKeepsThePreviousRotations) {
  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  const std::shared_ptr<FisheyeRenderObject> object =
      Made(RenderModelType::MakeSphereStitching(model, true, 0, 0));
  auto stabilizer = std::make_shared<ScriptedStabilizer>(200, 20);
  stabilizer->answersNothing = true;
  object->SetStablizer(stabilizer);
  scene->AddChild(object);
  ASSERT_EQ(scene->Init(&context), 0);
  ASSERT_TRUE(
      object->UpdateMediaTextures(Frame(Picture("double", 0, 0), 0), tvq::ClipTime(0, 0.0)));
  qelengine::PerspectiveCamera camera(kPi / 2, 1, 0.01f, 100);
  support::LogCapture log;
  const std::vector<uint8_t> drawn = Render(camera);
  EXPECT_TRUE(log.Contains("expect quat list size: "));
  EXPECT_EQ(static_cast<DynamicVertexSphereObject*>(object.get())->GetIndexCount(), 6 * 100 * 50);
  scene->RemoveChild(object);
  // Still drawn whole, with the rotations it was built with: as without a stabiliser.
  const std::shared_ptr<FisheyeRenderObject> plain =
      Made(RenderModelType::MakeSphereStitching(model, true, 0, 0));
  scene->AddChild(plain);
  ASSERT_EQ(scene->Init(&context), 0);
  ASSERT_TRUE(plain->UpdateMediaTextures(Frame(Picture("double", 0, 0), 0), tvq::ClipTime(0, 0.0)));
  EXPECT_EQ(MaxDifference(Render(camera), drawn), 0);
  scene->RemoveChild(plain);
}

// Flat patches as RGB and as limited-range BT.709 NV12 and planar YUV frames: the objects take the
// colour matrix from the frame, so the three draw alike.
TEST_F(FisheyeObjectTest, RgbNv12AndYuvFramesOfOnePictureAgree) {
  const int h = kLens;
  const int patches[4][3] = {{40, 100, 180}, {120, 128, 128}, {200, 60, 150}, {90, 170, 70}};
  // The three frames of a picture `w` wide, each lens square in four patches.
  auto framesOf = [&](int w) {
    auto patch = [&](int x, int y) { return patches[(y * 2 / h) * 2 + (x * 2 / h) % 2]; };
    std::vector<uint8_t> rgb, luma, chroma, cb, cr;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int* p = patch(x, y);
        const double Y = (p[0] - 16) / 219.0, U = (p[1] - 128) / 224.0, V = (p[2] - 128) / 224.0;
        for (double c : {Y + 1.5748 * V, Y - 0.1873 * U - 0.4681 * V, Y + 1.8556 * U, 1.0}) {
          rgb.push_back(static_cast<uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255)));
        }
        luma.push_back(static_cast<uint8_t>(p[0]));
        if (x % 2 == 0 && y % 2 == 0) {
          chroma.insert(chroma.end(), {uint8_t(p[1]), uint8_t(p[2])});
          cb.push_back(uint8_t(p[1]));
          cr.push_back(uint8_t(p[2]));
        }
      }
    }
    // The frames' own planes are stand-ins; the objects draw from the engine's plane textures.
    auto yuvFrame = [&](ColorFormat format, const std::vector<std::vector<uint8_t>>& planes) {
      QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
      std::vector<std::unique_ptr<STex>> natives;
      for (size_t i = 0; i < planes.size(); ++i) {
        GLuint name = 0;
        gl->glGenTextures(1, &name);
        natives.push_back(std::make_unique<STex>(name, 0, STex::kOwnedGlTexture));
      }
      auto textureFrame =
          std::make_shared<TextureFrame>(std::move(natives), w, h, format, 1, 0, false, false);
      const qelengine::ResourceLabel label = gfx->PushResourceLabel();
      std::vector<Id> ids;
      for (size_t i = 0; i < planes.size(); ++i) {
        const bool interleaved = planes[i].size() == size_t(w / 2) * (h / 2) * 2;
        qelengine::TextureSetup setup = qelengine::TextureSetup::FromPixelData(
            i == 0 ? w : w / 2, i == 0 ? h : h / 2, 1,
            interleaved ? PixelFormat::RG8 : PixelFormat::R8);
        setup.Sampler.MinFilter = qelengine::TextureFilterMode::Linear;
        setup.Sampler.MagFilter = qelengine::TextureFilterMode::Linear;
        setup.Sampler.WrapU = qelengine::TextureWrapMode::ClampToEdge;
        setup.Sampler.WrapV = qelengine::TextureWrapMode::ClampToEdge;
        ids.push_back(
            gfx->CreateTexture(setup, planes[i].data(), static_cast<int32_t>(planes[i].size())));
      }
      gfx->PopResourceLabel();
      TextureData entry;
      entry.mediaTexture = std::make_shared<MediaTexture>(gfx, w, h, ids, label, textureFrame);
      textures.push_back({entry});
      return std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
    };
    return std::vector<std::shared_ptr<FrameTextureData>>{
        Frame(rgb, 0), yuvFrame(ColorFormat::NV12, {luma, chroma}),
        yuvFrame(ColorFormat::YUV420P, {luma, cb, cr})};
  };

  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  const struct {
    RenderModelType type;
    int width;
    float yaw;
  } cases[] = {{RenderModelType::MakeSphereStitching(model, true, 0, 0), 2 * kLens, 90},
               {RenderModelType::MakeSphereFisheyeDewarp(model, 0, true, 0, 0), kLens, 180}};
  for (const auto& c : cases) {
    SCOPED_TRACE(RenderModelType::TypeName(c.type.GetType()));
    const auto frames = framesOf(c.width);
    EXPECT_EQ(frames[1]->GetTextureData(0).mediaTexture->GetColorFormatName(), "NV12");
    EXPECT_EQ(frames[2]->GetTextureData(0).mediaTexture->GetColorFormatName(), "YUV");
    scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
    const std::shared_ptr<FisheyeRenderObject> object = Made(c.type);
    scene->AddChild(object);
    ASSERT_EQ(scene->Init(&context), 0);
    qelengine::PerspectiveCamera camera(kPi / 2, 1, 0.01f, 100);
    camera.SetQuaternion(Facing(c.yaw, 20));
    std::vector<uint8_t> drawn[3];
    for (int f = 0; f < 3; ++f) {
      ASSERT_TRUE(object->UpdateMediaTextures(frames[f], tvq::ClipTime(0, 0.0)));
      drawn[f] = Render(camera);
    }
    // Inside the patches only: chroma has half the resolution, so it blends across their borders.
    auto at = [&](int x, int y, int ch) { return int(drawn[0][(size_t(y) * kView + x) * 4 + ch]); };
    int compared = 0;
    for (int py = 3; py < kView - 3; ++py) {
      for (int px = 3; px < kView - 3; ++px) {
        bool interior = true;
        for (int dy = -3; dy <= 3 && interior; ++dy) {
          for (int dx = -3; dx <= 3 && interior; ++dx) {
            for (int ch = 0; ch < 3; ++ch) {
              interior &= std::abs(at(px + dx, py + dy, ch) - at(px, py, ch)) <= 1;
            }
          }
        }
        if (!interior) continue;
        ++compared;
        const size_t i = (size_t(py) * kView + px) * 4;
        for (int f = 1; f < 3; ++f) {
          for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(drawn[f][i + ch], drawn[0][i + ch], 3) << f << ": " << px << "," << py;
          }
        }
      }
    }
    EXPECT_GT(compared, kView * kView / 3);
    scene->RemoveChild(object);
  }
}

}  // namespace
}  // namespace qelrender
