// The dynamic-vertex fisheye objects drawn on llvmpipe and compared with numpy renders of an
// analytic sphere with markers (fisheye_scene.py): pictures, marker positions, the per-vertex
// stabilisation of a rolling-shutter picture, and culling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/scene/camera.h"
#include "model/scripted_stabilizer.h"
#include "object/fisheye_scene.h"
#include "object/gl_object_test.h"
#include "render/model/projection_util.h"
#include "render/model/render_model_type.h"
#include "render/object/dynamic_vertex_render_object.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace qelrender {
namespace {

constexpr float kPi = 3.1415927f;
constexpr int kLens = 256;  // pixels per lens picture side
constexpr int kView = 256;

class FisheyeObjectTest : public GlObjectTest {
 protected:
  // numpy's picture: `kind` double (2 size x size) or single (size x size).
  std::vector<uint8_t> Picture(const std::string& kind, double sweepMs, double degreesPerSecond) {
    return ScenePicture(dir / ("picture_" + kind), kLens, kind, sweepMs, degreesPerSecond);
  }

  // A media texture over columns x0..x0 + w of an RGBA picture `width` wide.
  std::shared_ptr<MediaTexture> Texture(const std::vector<uint8_t>& picture, int width, int height,
                                        int x0, int w) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
      const auto row = picture.begin() + (static_cast<size_t>(y) * width + x0) * 4;
      pixels.insert(pixels.end(), row, row + static_cast<size_t>(w) * 4);
    }
    return RgbaTexture(w, height, pixels.data());
  }

  // The frame an object of image layout `layout` takes: one texture of the whole picture, or one
  // per lens for layout 2.
  std::shared_ptr<FrameTextureData> Frame(const std::vector<uint8_t>& picture, int layout) {
    std::vector<std::shared_ptr<MediaTexture>> entries;
    const int width = static_cast<int>(picture.size() / 4 / kLens);
    const int parts = layout == 2 ? 2 : 1;
    for (int k = 0; k < parts; ++k) {
      entries.push_back(Texture(picture, width, kLens, k * width / parts, width / parts));
    }
    return KeptFrame(entries);
  }

  // The camera at the centre, 90 degrees wide, turned by yaw about y and then pitch about x.
  static glm::quat Facing(float yawDegrees, float pitchDegrees) {
    return glm::angleAxis(glm::radians(yawDegrees), glm::vec3(0, 1, 0)) *
           glm::angleAxis(glm::radians(pitchDegrees), glm::vec3(1, 0, 0));
  }

  std::vector<uint8_t> Render(qelengine::Camera& camera, int w = kView, int h = kView) {
    return GlObjectTest::Render(camera, w, h);
  }

  Measured Measure(const std::vector<uint8_t>& view, float yaw, float pitch,
                   const std::string& kind) {
    return MeasureScene(view, dir / "view", "measure",
                        {std::to_string(kView), std::to_string(kView), std::to_string(yaw),
                         std::to_string(pitch), kind});
  }
};

struct View {
  float yaw, pitch;
};

// The objects as the factory makes them from a render model type.
std::shared_ptr<FisheyeRenderObject> Made(const RenderModelType& type) {
  return std::shared_ptr<FisheyeRenderObject>(FisheyeRenderObject::CreateObject(type, 1, 0));
}

// The sphere of both lenses, or of lens 0 alone.
RenderModelType SphereType(const std::shared_ptr<FisheyeModel>& model, bool twoLenses,
                           bool perVertex) {
  return twoLenses ? RenderModelType::MakeSphereStitching(model, perVertex, 0, 0)
                   : RenderModelType::MakeSphereFisheyeDewarp(model, 0, perVertex, 0, 0);
}

TEST_F(FisheyeObjectTest, EveryDynamicVertexSphereShowsTheSceneWithItsMarkersInPlace) {
  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  const std::vector<uint8_t> both = Picture("double", 0, 0);
  const std::vector<uint8_t> single = Picture("single", 0, 0);
  const std::vector<uint8_t> turned = Picture("left", 0, 0);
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
  // A second lens that its own rotation turns round is drawn, and seen, on the other hemisphere.
  const std::vector<View> turnedLens = {{0, 0}, {40, 30}, {-40, -30}};
  Case cases[] = {
      {"two lenses, one texture", RenderModelType::MakeSphereStitching(model, true, 0, 0), &both, 0,
       "double", around},
      {"two lenses, two textures", RenderModelType::MakeSphereStitching(model, true, 2, 0), &both,
       2, "double", around},
      {"one lens, UV sphere", RenderModelType::MakeSphereFisheyeDewarp(model, 0, true, 0, 0),
       &single, 0, "single", lensOne},
      {"one lens, ico-sphere", icoType, &single, 0, "single", lensOne},
      {"the second lens, turned round",
       RenderModelType::MakeSphereFisheyeDewarp(TwoLensModel(kLens, true), 1, true, 0, 0), &turned,
       0, "left", turnedLens},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene = NewScene();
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
      scene = NewScene();
      const std::shared_ptr<FisheyeRenderObject> object =
          Made(SphereType(model, c.twoLenses, perVertex));
      auto stabilizer = std::make_shared<SweepStabilizer>(200, 20);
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
  std::vector<uint8_t> pictures[3];
  for (int path = 0; path < 3; ++path) {
    scene = NewScene();
    const std::shared_ptr<FisheyeRenderObject> object =
        Made(RenderModelType::MakeSphereStitching(model, path == 0, 0, 0));
    // The third picture: not stabilised.
    if (path < 2) object->SetStablizer(std::make_shared<SweepStabilizer>(200, 0, tilt));
    scene->AddChild(object);
    ASSERT_EQ(scene->Init(&context), 0);
    ASSERT_TRUE(object->UpdateMediaTextures(Frame(still, 0), tvq::ClipTime(0, 40.0)));
    qelengine::PerspectiveCamera camera(kPi / 2, 1, 0.01f, 100);
    camera.SetQuaternion(Facing(30, 10));
    pictures[path] = Render(camera);
    scene->RemoveChild(object);
  }
  EXPECT_LE(MaxDifference(pictures[0], pictures[1]), 2);
  // And the orientation did turn the picture.
  EXPECT_GT(MaxDifference(pictures[0], pictures[2]), 100);
}

// Culling changes no pixel, also when the view switches to Panini, which shows more than the
// perspective frustum, on a frame that stays the same.
TEST_F(FisheyeObjectTest, CullingChangesNothingAlsoAfterASwitchToPanini) {
  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  const std::vector<uint8_t> still = Picture("double", 0, 0);
  const std::shared_ptr<FrameTextureData> frame = Frame(still, 0);
  auto draw = [&](bool culling, bool panini, int* indices) {
    scene = NewScene();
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
      RenderModelType type = SphereType(model, twoLenses, true);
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
    scene = NewScene();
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
    scene = NewScene();
    const std::shared_ptr<FisheyeRenderObject> object =
        Made(RenderModelType::MakeSphereFisheyeDewarp(model, 0, true, 0, 0));
    auto stabilizer = std::make_shared<SweepStabilizer>(c.degreesPerSecond, 10);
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

// The sweep comes from the footage's metadata: one longer than any readout, or infinite, is not
// sampled (one orientation per 0.5 ms of it would not fit in memory), and the sphere is drawn
// whole. An infinite one gives the vertices no capture times either: nothing is asked.
TEST_F(FisheyeObjectTest, OneLensSamplesNoSweepLongerThanAnyReadout) {
  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  const std::vector<uint8_t> single = Picture("single", 0, 0);
  for (const double sweep : {1e12, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(sweep);
    scene = NewScene();
    const std::shared_ptr<FisheyeRenderObject> object =
        Made(RenderModelType::MakeSphereFisheyeDewarp(model, 0, true, 0, 0));
    auto stabilizer = std::make_shared<SweepStabilizer>(100, sweep);
    object->SetStablizer(stabilizer);
    scene->AddChild(object);
    ASSERT_EQ(scene->Init(&context), 0);
    ASSERT_TRUE(object->UpdateMediaTextures(Frame(single, 0), tvq::ClipTime(0, 0.0)));
    qelengine::PerspectiveCamera camera(kPi / 2, 1, 0.01f, 100);
    camera.SetQuaternion(Facing(180, 0));
    Render(camera);
    // The vertices' times only.
    EXPECT_EQ(stabilizer->batchSizes.size(), std::isfinite(sweep) ? 1u : 0u);
    EXPECT_EQ(static_cast<DynamicVertexSphereObject*>(object.get())->GetIndexCount(), 6 * 100 * 50);
    scene->RemoveChild(object);
  }
}

// A stabiliser that answers fewer orientations than asked leaves the sphere as it was.
TEST_F(FisheyeObjectTest, AShortAnswerKeepsThePreviousRotations) {
  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  const std::shared_ptr<FisheyeRenderObject> object =
      Made(RenderModelType::MakeSphereStitching(model, true, 0, 0));
  auto stabilizer = std::make_shared<SweepStabilizer>(200, 20);
  stabilizer->shortBy = std::numeric_limits<size_t>::max();  // answers nothing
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

// A sweep or a gyro clock that is no number, also the clock of one lens alone, gives capture times
// that cannot be ordered or answered: the sphere asks no orientation for its vertices, nor, when
// the first lens's clock is no number, for its culling frustum, and keeps its rotations and
// triangles.
TEST_F(FisheyeObjectTest, CaptureTimesThatAreNoNumbersKeepThePreviousRotations) {
  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  constexpr int kEveryClock = -1;
  constexpr int kNoClock = -2;
  const struct {
    const char* what;
    bool twoLenses;
    double sweep;
    int brokenClock;
  } cases[] = {
      {"two lenses, a sweep of NaN", true, std::nan(""), kNoClock},
      {"two lenses, no gyro clock", true, 20, kEveryClock},
      {"two lenses, no gyro clock for the second lens", true, 20, 1},
      {"one lens, a sweep of NaN", false, std::nan(""), kNoClock},
      {"one lens, no gyro clock", false, 20, kEveryClock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scene = NewScene();
    const std::shared_ptr<FisheyeRenderObject> object = Made(SphereType(model, c.twoLenses, true));
    auto stabilizer = std::make_shared<SweepStabilizer>(200, 20);
    object->SetStablizer(stabilizer);
    scene->AddChild(object);
    ASSERT_EQ(scene->Init(&context), 0);
    const std::shared_ptr<FrameTextureData> frame =
        Frame(Picture(c.twoLenses ? "double" : "single", 0, 0), 0);
    ASSERT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 10.0)));
    qelengine::PerspectiveCamera camera(kPi / 2, 1, 0.01f, 100);
    camera.SetQuaternion(Facing(180, 0));
    Render(camera);
    const auto* sphere = static_cast<DynamicVertexSphereObject*>(object.get());
    const std::vector<glm::mat3> before = sphere->GetStabMatrices();
    const int indices = sphere->GetIndexCount();
    const int batches = stabilizer->batches;
    ASSERT_GT(batches, 0);

    stabilizer->SetSweepTimeMs(c.sweep);
    stabilizer->brokenClock = c.brokenClock == kEveryClock;
    stabilizer->brokenImuClock = c.brokenClock >= 0 ? c.brokenClock : -1;
    ASSERT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 200.0)));
    support::LogCapture log;
    Render(camera);
    EXPECT_TRUE(log.Contains("capture times are not finite; the rotations stay")) << log.text();
    EXPECT_EQ(stabilizer->batches, batches);
    EXPECT_EQ(sphere->GetStabMatrices(), before);
    EXPECT_EQ(sphere->GetIndexCount(), indices);
    scene->RemoveChild(object);
  }
}

// Flat patches as RGB and as limited-range BT.709 NV12 and planar YUV frames: the objects take the
// colour matrix from the frame, so the three draw alike.
TEST_F(FisheyeObjectTest, RgbNv12AndYuvFramesOfOnePictureAgree) {
  const std::shared_ptr<FisheyeModel> model = TwoLensModel(kLens);
  const struct {
    RenderModelType type;
    int width;
    float yaw;
  } cases[] = {{RenderModelType::MakeSphereStitching(model, true, 0, 0), 2 * kLens, 90},
               {RenderModelType::MakeSphereFisheyeDewarp(model, 0, true, 0, 0), kLens, 180}};
  for (const auto& c : cases) {
    SCOPED_TRACE(RenderModelType::TypeName(c.type.GetType()));
    // Each lens square in four patches.
    const auto frames = FlatPatchFrames(c.width, kLens, kLens);
    EXPECT_EQ(frames[1]->GetTextureData(0).mediaTexture->GetColorFormatName(), "NV12");
    EXPECT_EQ(frames[2]->GetTextureData(0).mediaTexture->GetColorFormatName(), "YUV");
    scene = NewScene();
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
    for (int f = 1; f < 3; ++f) {
      SCOPED_TRACE(f == 1 ? "NV12" : "YUV");
      const PatchComparison inside = CompareInsidePatches(drawn[0], drawn[f], kView, kView);
      EXPECT_GT(inside.compared, kView * kView / 3);
      EXPECT_LE(inside.worst, 3);
    }
    scene->RemoveChild(object);
  }
}

}  // namespace
}  // namespace qelrender
