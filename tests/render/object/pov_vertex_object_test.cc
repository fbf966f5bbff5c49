// The one-lens point-of-view object drawn on llvmpipe: its sphere, as the plain one-lens object
// draws it through the same 4:3 camera, shows numpy's markers where they belong
// (fisheye_scene.py), and the object shows that sphere through the warp of its quad.
#include <gtest/gtest.h>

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
#include "object/pov_warp.h"
#include "render/model/render_model_type.h"
#include "render/object/dynamic_vertex_render_object.h"
#include "render/object/pov_render_object.h"
#include "support/files.h"
#include "support/process.h"

namespace qelrender {
namespace {

using qelengine::Id;
using qelengine::PixelFormat;

constexpr float kPi = 3.1415927f;
constexpr float kPovAspect = 1.3333334f;
constexpr int kLens = 256;  // pixels per side of the lens picture
// A 16:9 viewport, and the 4:3 target as wide as it.
constexpr int kViewW = 320, kViewH = 180;
constexpr int kTargetW = 320, kTargetH = 240;

// Two equidistant 200-degree lenses side by side, neither turned round by its own rotation, as
// the lens pair of a camera's offset is.
std::shared_ptr<FisheyeModel> TwoLensModel() {
  std::vector<FisheyeImageModel> lenses;
  for (int k = 0; k < 2; ++k) {
    FisheyeImageModel lens(0, {0, 1, 0, 0, 0}, 200);
    lens.centerX = kLens * (k + 0.5f);
    lens.centerY = kLens * 0.5f;
    lens.radius = kLens * 0.5f;
    lens.width = 2 * kLens;
    lens.height = kLens;
    lenses.push_back(lens);
  }
  return std::make_shared<FisheyeModel>(lenses, 10);
}

struct Measured {
  double psnr = 0;
  std::vector<double> markerErrors;  // degrees
};

class PovVertexObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context.core()->Setup();
    gfx = context.gfx();
    gfx->Setup(qelengine::GfxSetup::Offscreen());
    ASSERT_TRUE(gfx->IsValid()) << "no OpenGL context";
  }
  void TearDown() override {
    frame.reset();
    if (gfx->IsValid()) gfx->Discard();
    context.core()->Discard();
  }

  // numpy's picture of the +z lens, alone, as the frame's one texture.
  void MakeFrame() {
    const std::string path = dir / "lens";
    support::RunPython(support::ReadFile(FISHEYE_SCENE_SCRIPT),
                       {"picture", path, std::to_string(kLens), "single", "0", "0"});
    const std::string pixels = support::ReadFile(path);
    const qelengine::ResourceLabel label = gfx->PushResourceLabel();
    qelengine::TextureSetup setup =
        qelengine::TextureSetup::FromPixelData(kLens, kLens, 1, PixelFormat::RGBA8);
    setup.Sampler.MinFilter = qelengine::TextureFilterMode::Linear;
    setup.Sampler.MagFilter = qelengine::TextureFilterMode::Linear;
    setup.Sampler.WrapU = qelengine::TextureWrapMode::ClampToEdge;
    setup.Sampler.WrapV = qelengine::TextureWrapMode::ClampToEdge;
    const Id texture =
        gfx->CreateTexture(setup, pixels.data(), static_cast<int32_t>(pixels.size()));
    gfx->PopResourceLabel();
    TextureData entry;
    entry.mediaTexture = std::make_shared<MediaTexture>(gfx, kLens, kLens, texture, label);
    frame = std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
  }

  // A scene of the one object the factory makes for `type`, holding the frame.
  std::shared_ptr<qelengine::Scene> SceneOf(const std::shared_ptr<FisheyeRenderObject>& object) {
    auto scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
    scene->AddChild(object);
    EXPECT_EQ(scene->Init(&context), 0);
    EXPECT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
    return scene;
  }

  // As the engine draws: the objects prepare before the scene's pass begins.
  std::vector<uint8_t> Render(qelengine::Scene& scene, qelengine::Camera& camera, int w, int h) {
    const Id target = gfx->CreateTexture(
        qelengine::TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::DEPTH));
    const Id pass = gfx->CreateRenderPass(qelengine::PassSetup::From(target, target));
    scene.viewport[2] = w;
    scene.viewport[3] = h;
    scene.OnBeforeRenderPass(&camera, glm::vec4(0, 0, w, h));
    gfx->BeginPass(pass);
    scene.OnRender(&camera);
    gfx->EndPass();
    scene.OnAfterRenderPass(&camera);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    gfx->ReadFrame(0, 0, w, h, PixelFormat::RGBA8, out.data(), pass);
    return out;
  }

  // numpy's view of the scene through the 4:3 camera against `picture`.
  Measured Measure(const std::vector<uint8_t>& picture, float yaw, float pitch) {
    const std::string path = dir / "view";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()),
               static_cast<std::streamsize>(picture.size()));
    std::istringstream out(support::RunPython(
        support::ReadFile(FISHEYE_SCENE_SCRIPT),
        {"measure", path, std::to_string(kTargetW), std::to_string(kTargetH), std::to_string(yaw),
         std::to_string(pitch), "single", std::to_string(kPovAspect)}));
    Measured m;
    std::string word;
    while (out >> word) {
      if (word == "psnr") {
        out >> m.psnr;
      } else if (word == "marker") {
        int index = 0, seam = 0;
        double error = 0;
        out >> index >> error >> seam;
        m.markerErrors.push_back(error);
      }
    }
    return m;
  }

  qelengine::AppContext context;
  qelengine::Gfx* gfx = nullptr;
  std::shared_ptr<FrameTextureData> frame;
  support::TempDir dir;
};

// Either lens of a pair, each in a picture of its own: the plain sphere shows the lens's scene
// with its markers in place, and the POV object, made by the factory for POV mode, shows that
// sphere through the warp.
TEST_F(PovVertexObjectTest, OneLensShowsItsSphereThroughTheWarp) {
  MakeFrame();
  const struct { float yaw, pitch; } views[] = {{180, 0}, {150, 25}, {215, -20}};
  for (const int lens : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "lens " << lens);
    RenderModelType type =
        RenderModelType::MakeSphereFisheyeDewarp(TwoLensModel(), lens, true, 0, 0);
    const std::shared_ptr<FisheyeRenderObject> plain(FisheyeRenderObject::CreateObject(type, 1, 0));
    ASSERT_NE(dynamic_cast<DynamicVertexSingleFisheyeRenderObject*>(plain.get()), nullptr);
    type.povMode_ = 1;
    const std::shared_ptr<FisheyeRenderObject> object(
        FisheyeRenderObject::CreateObject(type, 1, 0));
    auto* pov = dynamic_cast<PovDynamicVertexSingleFisheyeRenderObject*>(object.get());
    ASSERT_NE(pov, nullptr);
    const std::shared_ptr<qelengine::Scene> plainScene = SceneOf(plain);
    const std::shared_ptr<qelengine::Scene> povScene = SceneOf(object);

    int markers = 0;
    for (const auto& v : views) {
      SCOPED_TRACE(::testing::Message() << "yaw " << v.yaw << ", pitch " << v.pitch);
      qelengine::PerspectiveCamera camera(kPi / 2, kPovAspect, 0.01f, 100);
      camera.SetQuaternion(glm::angleAxis(glm::radians(v.yaw), glm::vec3(0, 1, 0)) *
                           glm::angleAxis(glm::radians(v.pitch), glm::vec3(1, 0, 0)));
      const std::vector<uint8_t> sphere = Render(*plainScene, camera, kTargetW, kTargetH);
      const Measured m = Measure(sphere, v.yaw, v.pitch);
      EXPECT_GE(m.psnr, 30.0);
      for (const double error : m.markerErrors) EXPECT_LT(error, 0.3);
      markers += static_cast<int>(m.markerErrors.size());

      const std::vector<uint8_t> shown = Render(*povScene, camera, kViewW, kViewH);
      EXPECT_EQ(pov->GetPassSize(), glm::vec2(kTargetW, kTargetH));
      EXPECT_LT(
          testing::WorstDifferenceThroughPovWarp(shown, kViewW, kViewH, sphere, kTargetW, kTargetH),
          2.0);
    }
    EXPECT_GE(markers, 12);
  }
}

}  // namespace
}  // namespace qelrender
