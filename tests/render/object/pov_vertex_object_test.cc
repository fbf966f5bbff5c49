// The one-lens point-of-view object drawn on llvmpipe: its sphere, as the plain one-lens object
// draws it through the same 4:3 camera, shows numpy's markers where they belong
// (fisheye_scene.py), and the object shows that sphere through the warp of its quad.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/scene/camera.h"
#include "object/fisheye_scene.h"
#include "object/gl_object_test.h"
#include "object/pov_warp.h"
#include "render/model/render_model_type.h"
#include "render/object/dynamic_vertex_render_object.h"
#include "render/object/pov_render_object.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kPovAspect = 1.3333334f;
constexpr int kLens = 256;  // pixels per side of the lens picture
// A 16:9 viewport, and the 4:3 target as wide as it.
constexpr int kViewW = 320, kViewH = 180;
constexpr int kTargetW = 320, kTargetH = 240;

class PovVertexObjectTest : public GlObjectTest {
 protected:
  void TearDown() override {
    frame.reset();
    GlObjectTest::TearDown();
  }

  // numpy's picture of the +z lens, alone, as the frame's one texture.
  void MakeFrame() {
    const std::vector<uint8_t> pixels = ScenePicture(dir / "lens", kLens, "single", 0, 0);
    frame = KeptFrame({RgbaTexture(kLens, kLens, pixels.data())});
  }

  // A scene of the one object the factory makes for `type`, holding the frame.
  std::shared_ptr<qelengine::Scene> SceneOf(const std::shared_ptr<FisheyeRenderObject>& object) {
    auto scene = NewScene();
    scene->AddChild(object);
    EXPECT_EQ(scene->Init(&context), 0);
    EXPECT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
    return scene;
  }

  // As the engine draws: the objects prepare before the scene's pass begins.
  std::vector<uint8_t> Render(qelengine::Scene& scene, qelengine::Camera& camera, int w, int h) {
    return RenderScene(scene, camera, w, h, true);
  }

  // numpy's view of the scene through the 4:3 camera against `picture`.
  Measured Measure(const std::vector<uint8_t>& picture, float yaw, float pitch) {
    return MeasureScene(picture, dir / "view", "measure",
                        {std::to_string(kTargetW), std::to_string(kTargetH), std::to_string(yaw),
                         std::to_string(pitch), "single", std::to_string(kPovAspect)});
  }

  std::shared_ptr<FrameTextureData> frame;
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
        RenderModelType::MakeSphereFisheyeDewarp(TwoLensModel(kLens), lens, true, 0, 0);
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
      for (const Measured::Marker& marker : m.markers) EXPECT_LT(marker.error, 0.3);
      markers += static_cast<int>(m.markers.size());

      const std::vector<uint8_t> shown = Render(*povScene, camera, kViewW, kViewH);
      EXPECT_EQ(pov->GetPassSize(), glm::vec2(kTargetW, kTargetH));
      EXPECT_LT(
          testing::WorstDifferenceThroughPovWarp(shown, kViewW, kViewH, sphere, kTargetW, kTargetH),
          2.0);
    }
    EXPECT_GE(markers, 12);
  }
}

// A viewport of no number or infinity, or one whose 4:3 target is larger than the largest texture,
// makes no target: the object keeps its last picture and its size, after an error line.
TEST_F(PovVertexObjectTest, ViewportsWithoutATargetKeepTheLastPicture) {
  const std::vector<uint8_t> grey(kLens * kLens * 4, 150);
  frame = KeptFrame({RgbaTexture(kLens, kLens, grey.data())});
  RenderModelType type =
      RenderModelType::MakeSphereFisheyeDewarp(TwoLensModel(kLens), 0, true, 0, 0);
  type.povMode_ = 1;
  const std::shared_ptr<FisheyeRenderObject> object(FisheyeRenderObject::CreateObject(type, 1, 0));
  auto* pov = dynamic_cast<PovDynamicVertexSingleFisheyeRenderObject*>(object.get());
  ASSERT_NE(pov, nullptr);
  const std::shared_ptr<qelengine::Scene> scene = SceneOf(object);
  qelengine::PerspectiveCamera camera(kPi / 2, kPovAspect, 0.01f, 100);
  Render(*scene, camera, kViewW, kViewH);
  ASSERT_EQ(pov->GetPassSize(), glm::vec2(kTargetW, kTargetH));
  const int largest = gfx->QueryCapability(0);
  const float nan = std::nanf("");
  const glm::vec4 refused[] = {
      {0, 0, nan, kViewH},
      {0, 0, kViewW, nan},
      {0, 0, INFINITY, kViewH},
      {0, 0, float(largest) + 1, float(largest) / 2},  // a target one texel too wide
      {0, 0, 1e9f, 1e9f},
  };
  for (const glm::vec4& viewport : refused) {
    SCOPED_TRACE(::testing::Message() << viewport.z << " x " << viewport.w);
    const support::LogCapture log;
    object->OnBeforeRenderPass(&camera, viewport);
    EXPECT_TRUE(log.Contains("no target of the largest texture")) << log.text();
    EXPECT_EQ(pov->GetPassSize(), glm::vec2(kTargetW, kTargetH));
  }
  // A viewport with a target again draws into it.
  Render(*scene, camera, kViewW / 2, kViewH / 2);
  EXPECT_EQ(pov->GetPassSize(), glm::vec2(kTargetW / 2, kTargetH / 2));
}

}  // namespace
}  // namespace qelrender
