// The dynamic-vertex stitch planes drawn on llvmpipe and compared with numpy renders of an analytic
// sphere with markers (fisheye_scene.py): pictures, marker positions, the per-vertex stabilisation
// of a rolling-shutter picture, and the refusals.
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

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/scene/camera.h"
#include "media/playlist/time/sample_time.h"
#include "model/scripted_stabilizer.h"
#include "render/model/render_model_type.h"
#include "render/model/stex.h"
#include "render/model/texture_frame.h"
#include "render/object/dynamic_vertex_stitch_object.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace qelrender {
namespace {

using qelengine::Id;
using qelengine::PixelFormat;

constexpr float kPi = 3.1415927f;
constexpr int kLens = 256;  // pixels per lens picture side
constexpr int kPlaneW = 512;
constexpr int kPlaneH = 256;

// Turns at a fixed rate about +y over a sweep, after a fixed offset; the directional part stays.
class SweepStabilizer : public ScriptedStabilizer {
 public:
  SweepStabilizer(double degreesPerSecond, double sweepMs, glm::quat offset = {1, 0, 0, 0},
                  glm::quat directional = {1, 0, 0, 0})
      : ScriptedStabilizer(0),
        rate_(glm::radians(degreesPerSecond) / 1000),
        sweep_(sweepMs),
        offset_(offset),
        directional_(directional) {}
  glm::quat GetStabilizerQuaternion(double ms) override {
    return offset_ * glm::angleAxis(static_cast<float>(rate_ * ms), glm::vec3(0, 1, 0));
  }
  glm::quat GetDirectionalQuaternion(double) override { return directional_; }
  double GetSweepTimeMs() override { return sweep_; }
  double ToGyroTimeMs(tvq::ClipTime time, int imu) override {
    return brokenClock ? std::nan("") : ScriptedStabilizer::ToGyroTimeMs(time, imu);
  }
  Quaternions GetMultipleStabilizerQuaternions(const std::vector<double>& times) override {
    ++batches;
    Quaternions out;
    for (size_t i = shortBy; i < times.size(); ++i)
      out.push_back(GetStabilizerQuaternion(times[i]));
    return out;
  }
  int batches = 0;
  size_t shortBy = 0;
  bool brokenClock = false;

 private:
  double rate_, sweep_;
  glm::quat offset_, directional_;
};

// Two equidistant 200-degree lenses side by side, each filling a square of `size`. Lens 1 is turned
// half round, so that a plane of it alone shows the -z lens that lens 0 is.
std::shared_ptr<FisheyeModel> TwoLensModel(int size, bool turnLensOne = false) {
  std::vector<FisheyeImageModel> lenses;
  for (int k = 0; k < 2; ++k) {
    FisheyeImageModel lens(0, {0, 1, 0, 0, 0}, 200);
    lens.centerX = size * (k + 0.5f);
    lens.centerY = size * 0.5f;
    lens.radius = size * 0.5f;
    lens.width = 2 * size;
    lens.height = size;
    if (k == 1 && turnLensOne) lens.yaw = 180;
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

// A plane as the factory makes it, and what numpy must see on it.
struct PlaneCase {
  const char* name;
  RenderModelType type;
  int layout;         // of the frame: 2 gives each lens its own texture
  bool leftLensOnly;  // the frame holds only the -z lens's picture
  float span;
  float start;
  const char* kind;
};

PlaneCase DoublePlane(bool dynamicVertex, int layout) {
  return {layout == 2 ? "two lenses, two textures" : "two lenses, one texture",
          RenderModelType::MakePlaneStitching(TwoLensModel(kLens), dynamicVertex, layout, 0),
          layout,
          false,
          2 * kPi,
          0,
          "double"};
}

// Lens 1 of the model alone, on the full turn or the half around -z.
PlaneCase SinglePlane(bool dynamicVertex, bool halfTurn) {
  return {halfTurn ? "one lens, half turn" : "one lens, full turn",
          RenderModelType::MakePlaneFisheyeDewarp(TwoLensModel(kLens, true), 1, dynamicVertex,
                                                  halfTurn ? 1 : 0, 0, 0),
          0,
          true,
          halfTurn ? kPi : 2 * kPi,
          halfTurn ? kPi / 2 : 0,
          "left"};
}

class DynamicVertexStitchTest : public ::testing::Test {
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

  // numpy's two lens pictures side by side (2L x L), rows exposed over the sweep.
  std::vector<uint8_t> Picture(double sweepMs, double degreesPerSecond) {
    const std::string path = dir / "picture";
    support::RunPython(support::ReadFile(FISHEYE_SCENE_SCRIPT),
                       {"picture", path, std::to_string(kLens), "double", std::to_string(sweepMs),
                        std::to_string(degreesPerSecond)});
    const std::string bytes = support::ReadFile(path);
    return {bytes.begin(), bytes.end()};
  }

  // A media texture over columns x0..x0 + w of a picture `width` wide.
  std::shared_ptr<MediaTexture> Texture(const std::vector<uint8_t>& picture, int x0, int w,
                                        int width = 2 * kLens) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < kLens; ++y) {
      const auto row = picture.begin() + (static_cast<size_t>(y) * width + x0) * 4;
      pixels.insert(pixels.end(), row, row + static_cast<size_t>(w) * 4);
    }
    const qelengine::ResourceLabel label = gfx->PushResourceLabel();
    qelengine::TextureSetup setup =
        qelengine::TextureSetup::FromPixelData(w, kLens, 1, PixelFormat::RGBA8);
    setup.Sampler.MinFilter = qelengine::TextureFilterMode::Linear;
    setup.Sampler.MagFilter = qelengine::TextureFilterMode::Linear;
    setup.Sampler.WrapU = qelengine::TextureWrapMode::ClampToEdge;
    setup.Sampler.WrapV = qelengine::TextureWrapMode::ClampToEdge;
    const Id texture =
        gfx->CreateTexture(setup, pixels.data(), static_cast<int32_t>(pixels.size()));
    gfx->PopResourceLabel();
    return std::make_shared<MediaTexture>(gfx, w, kLens, texture, label);
  }

  // The whole picture as one texture, one texture per lens, or the -z lens alone.
  std::shared_ptr<FrameTextureData> Frame(const std::vector<uint8_t>& picture, int layout,
                                          bool leftLensOnly = false) {
    std::vector<TextureData> entries;
    if (leftLensOnly) {
      entries.resize(1);
      entries[0].mediaTexture = Texture(picture, 0, kLens);
    } else if (layout == 2) {
      entries.resize(2);
      entries[0].mediaTexture = Texture(picture, 0, kLens);
      entries[1].mediaTexture = Texture(picture, kLens, kLens);
    } else {
      entries.resize(1);
      entries[0].mediaTexture = Texture(picture, 0, 2 * kLens);
    }
    textures.push_back(entries);
    return std::make_shared<FrameTextureData>(entries);
  }

  // One picture `w` wide of four flat patches per lens square, as an RGB frame and as limited-range
  // BT.709 NV12 and planar YUV frames.
  std::vector<std::shared_ptr<FrameTextureData>> FramesOf(int w) {
    const int h = kLens;
    const int patches[4][3] = {{40, 100, 180}, {120, 128, 128}, {200, 60, 150}, {90, 170, 70}};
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
    TextureData plain;
    plain.mediaTexture = Texture(rgb, 0, w, w);
    textures.push_back({plain});
    return {std::make_shared<FrameTextureData>(std::vector<TextureData>{plain}),
            yuvFrame(ColorFormat::NV12, {luma, chroma}),
            yuvFrame(ColorFormat::YUV420P, {luma, cb, cr})};
  }

  std::shared_ptr<FisheyeRenderObject> Made(const RenderModelType& type) {
    scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
    std::shared_ptr<FisheyeRenderObject> object(FisheyeRenderObject::CreateObject(type, 1, 0));
    EXPECT_NE(dynamic_cast<DynamicVertexPlaneObject*>(object.get()), nullptr);
    scene->AddChild(object);
    return object;
  }

  std::vector<uint8_t> Render() {
    qelengine::OrthographicCamera camera(-1, 1, 1, -1, -10, 10);
    const Id target = gfx->CreateTexture(qelengine::TextureSetup::RenderTarget2D(
        kPlaneW, kPlaneH, PixelFormat::RGBA8, PixelFormat::DEPTH));
    const Id pass = gfx->CreateRenderPass(qelengine::PassSetup::From(target, target));
    scene->viewport[2] = kPlaneW;
    scene->viewport[3] = kPlaneH;
    gfx->BeginPass(pass);
    scene->OnBeforeRenderPass(&camera, glm::vec4(0, 0, kPlaneW, kPlaneH));
    scene->OnRender(&camera);
    scene->OnAfterRenderPass(&camera);
    gfx->EndPass();
    std::vector<uint8_t> out(static_cast<size_t>(kPlaneW) * kPlaneH * 4);
    gfx->ReadFrame(0, 0, kPlaneW, kPlaneH, PixelFormat::RGBA8, out.data(), pass);
    return out;
  }

  Measured Measure(const std::vector<uint8_t>& plane, const PlaneCase& c) {
    const std::string path = dir / "plane";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(plane.data()),
               static_cast<std::streamsize>(plane.size()));
    std::istringstream out(
        support::RunPython(support::ReadFile(FISHEYE_SCENE_SCRIPT),
                           {"equirect", path, std::to_string(kPlaneW), std::to_string(kPlaneH),
                            std::to_string(c.span), std::to_string(c.start), c.kind}));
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
  std::shared_ptr<qelengine::Scene> scene;
  std::vector<std::vector<TextureData>> textures;
  support::TempDir dir;
};

TEST_F(DynamicVertexStitchTest, EveryPlaneShowsTheSceneWithItsMarkersInPlace) {
  const std::vector<uint8_t> still = Picture(0, 0);
  for (const PlaneCase& c : {DoublePlane(true, 0), DoublePlane(true, 2), SinglePlane(true, false),
                             SinglePlane(true, true)}) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<FisheyeRenderObject> object = Made(c.type);
    ASSERT_EQ(scene->Init(&context), 0);
    const std::shared_ptr<FrameTextureData> frame = Frame(still, c.layout, c.leftLensOnly);
    ASSERT_TRUE(object->IsFrameTextureDataValid(frame));
    // Two lenses in two textures take two, every other layout one.
    EXPECT_FALSE(object->IsFrameTextureDataValid(Frame(still, c.layout == 2 ? 0 : 2)));
    ASSERT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
    const Measured m = Measure(Render(), c);
    EXPECT_GE(m.psnr, 30.0);
    for (const Measured::Marker& marker : m.markers) {
      EXPECT_LT(marker.error, 0.3) << "marker " << marker.index;
    }
    EXPECT_GE(m.markers.size(), 10u);
  }
}

// A camera turning at 200 degrees/s about y exposes its rows over 20 ms: with one rotation per row
// the markers come back in place, with one per frame they are off by up to 2 degrees at the first
// and last rows. The half-turn plane times its vertices by the directions it draws.
TEST_F(DynamicVertexStitchTest, PerVertexRotationsUndoARollingShutter) {
  const std::vector<uint8_t> swept = Picture(20, 200);
  for (const bool halfTurn : {false, true}) {
    for (const bool perVertex : {true, false}) {
      const PlaneCase c = halfTurn ? SinglePlane(perVertex, true) : DoublePlane(perVertex, 0);
      SCOPED_TRACE(testing::Message() << c.name << (perVertex ? ", per vertex" : ", whole frame"));
      const std::shared_ptr<FisheyeRenderObject> object = Made(c.type);
      auto stabilizer = std::make_shared<SweepStabilizer>(200, 20);
      object->SetStablizer(stabilizer);
      object->SetStablizationEnable(true);
      ASSERT_EQ(scene->Init(&context), 0);
      ASSERT_TRUE(object->UpdateMediaTextures(Frame(swept, c.layout, c.leftLensOnly),
                                              tvq::ClipTime(0, 0.0)));
      double worst = 0;
      int compared = 0;
      for (const Measured::Marker& marker : Measure(Render(), c).markers) {
        if (marker.nearSeam) continue;
        if (perVertex) {
          EXPECT_LT(marker.error, 0.3) << "marker " << marker.index;
        }
        worst = std::max(worst, marker.error);
        ++compared;
      }
      EXPECT_GE(compared, 10);
      if (perVertex) {
        // All times of a frame in one batch.
        EXPECT_EQ(stabilizer->batches, 1);
      } else {
        EXPECT_GT(worst, 1.2);
      }
      // A second draw of the same frame asks for nothing.
      Render();
      EXPECT_EQ(stabilizer->batches, perVertex ? 1 : 0);
    }
  }
}

// Without a sweep both paths show what the camera saw along inverse(C Q) d, C the sphere rotation
// and Q the frame's stabilisation, its directional part times its correction.
TEST_F(DynamicVertexStitchTest, PerVertexAndWholeFramePathsAgreeWithoutASweep) {
  const std::vector<uint8_t> still = Picture(0, 0);
  const glm::quat tilt = glm::angleAxis(glm::radians(25.0f), glm::normalize(glm::vec3(1, 1, 0)));
  const glm::quat heading = glm::angleAxis(glm::radians(15.0f), glm::vec3(0, 0, 1));
  const glm::mat4 sphere = glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(0.3f, 1, 0.2f));
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single ? "one lens" : "two lenses");
    std::vector<uint8_t> pictures[3];
    for (int path = 0; path < 3; ++path) {
      const bool perVertex = path == 0;
      const PlaneCase c = single ? SinglePlane(perVertex, true) : DoublePlane(perVertex, 0);
      const std::shared_ptr<FisheyeRenderObject> object = Made(c.type);
      object->SetSphereRotation(sphere);
      // The third picture: not stabilised.
      if (path < 2) {
        object->SetStablizer(std::make_shared<SweepStabilizer>(200, 0, tilt, heading));
      }
      ASSERT_EQ(scene->Init(&context), 0);
      ASSERT_TRUE(object->UpdateMediaTextures(Frame(still, c.layout, c.leftLensOnly),
                                              tvq::ClipTime(0, 40.0)));
      pictures[path] = Render();
    }
    EXPECT_LE(MaxDifference(pictures[0], pictures[1]), 2);
    EXPECT_GT(MaxDifference(pictures[0], pictures[2]), 100);
  }
}

// The objects take the colour matrix from the frame, so the three formats of one picture draw
// alike.
TEST_F(DynamicVertexStitchTest, RgbNv12AndYuvFramesOfOnePictureAgree) {
  for (const PlaneCase& c : {DoublePlane(true, 0), SinglePlane(true, false)}) {
    SCOPED_TRACE(c.name);
    const auto frames = FramesOf(c.leftLensOnly ? kLens : 2 * kLens);
    ASSERT_EQ(frames[1]->GetTextureData(0).mediaTexture->GetColorFormatName(), "NV12");
    ASSERT_EQ(frames[2]->GetTextureData(0).mediaTexture->GetColorFormatName(), "YUV");
    const std::shared_ptr<FisheyeRenderObject> object = Made(c.type);
    ASSERT_EQ(scene->Init(&context), 0);
    std::vector<uint8_t> drawn[3];
    for (int f = 0; f < 3; ++f) {
      ASSERT_TRUE(object->UpdateMediaTextures(frames[f], tvq::ClipTime(0, 0.0)));
      drawn[f] = Render();
    }
    // Inside the patches only: chroma has half the resolution, so it blends across their borders.
    auto at = [&](int x, int y, int ch) {
      return int(drawn[0][(size_t(y) * kPlaneW + x) * 4 + ch]);
    };
    int compared = 0, differing = 0;
    for (int py = 3; py < kPlaneH - 3; ++py) {
      for (int px = 3; px < kPlaneW - 3; ++px) {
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
        const size_t i = (size_t(py) * kPlaneW + px) * 4;
        for (int f = 1; f < 3; ++f) {
          for (int ch = 0; ch < 3; ++ch)
            differing += std::abs(drawn[f][i + ch] - drawn[0][i + ch]) > 3;
        }
      }
    }
    EXPECT_GT(compared, kPlaneW * kPlaneH / 3);
    EXPECT_EQ(differing, 0);
  }
}

TEST_F(DynamicVertexStitchTest, GridsThatVertexNumbersCannotAddressAndMissingLensesAreRefused) {
  const struct {
    uint32_t slices;
    uint8_t stacks;
  } cases[] = {{0, 50}, {100, 0}, {300, 250}, {0x80000000u, 50}};
  for (const auto& c : cases) {
    for (const bool single : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.slices << " x " << int(c.stacks)
                                      << (single ? ", one lens" : ", two lenses"));
      RenderModelType type = single ? SinglePlane(true, false).type : DoublePlane(true, 0).type;
      type.SetSphereSlices(c.slices);
      type.SetSphereStacks(c.stacks);
      EXPECT_NE(Made(type)->Init(&context), 0);
    }
  }
  auto oneLens = std::make_shared<FisheyeModel>(
      std::vector<FisheyeImageModel>{TwoLensModel(kLens)->lenses[0]}, 10);
  support::LogCapture log;
  EXPECT_NE(Made(RenderModelType::MakePlaneStitching(oneLens, true, 0, 0))->Init(&context), 0);
  EXPECT_TRUE(log.Contains("render model setup error, single fisheye offset but use double"));
  EXPECT_NE(
      Made(RenderModelType::MakePlaneFisheyeDewarp(oneLens, 1, true, 0, 0, 0))->Init(&context), 0);
}

// A stabiliser that answers fewer orientations than asked leaves the rotations as they were.
TEST_F(DynamicVertexStitchTest, AShortAnswerKeepsThePreviousRotations) {
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single ? "one lens" : "two lenses");
    const PlaneCase c = single ? SinglePlane(true, false) : DoublePlane(true, 0);
    const std::shared_ptr<FisheyeRenderObject> object = Made(c.type);
    auto stabilizer = std::make_shared<SweepStabilizer>(200, 20);
    object->SetStablizer(stabilizer);
    ASSERT_EQ(scene->Init(&context), 0);
    const std::shared_ptr<FrameTextureData> frame = Frame(Picture(0, 0), c.layout, c.leftLensOnly);
    ASSERT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 10.0)));
    Render();
    const auto* plane = dynamic_cast<DynamicVertexPlaneObject*>(object.get());
    const std::vector<glm::mat3> before = plane->GetStabMatrices();
    stabilizer->shortBy = 1;
    ASSERT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 200.0)));
    support::LogCapture log;
    Render();
    EXPECT_TRUE(log.Contains("failed get quat list from stabilizer, expect: "));
    if (!single) {
      EXPECT_EQ(plane->GetStabMatrices(), before);
      // Times that are no numbers cannot be ordered: nothing is asked, nothing changes.
      stabilizer->shortBy = 0;
      stabilizer->brokenClock = true;
      const int batches = stabilizer->batches;
      ASSERT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 300.0)));
      Render();
      EXPECT_TRUE(log.Contains("capture times are not finite"));
      EXPECT_EQ(stabilizer->batches, batches);
      EXPECT_EQ(plane->GetStabMatrices(), before);
      stabilizer->brokenClock = false;
    }
    // Turned at 10 ms, not 200.
    const glm::mat3 at10 = glm::mat3_cast(stabilizer->GetStabilizerQuaternion(10.0));
    EXPECT_LT(
        std::abs(plane->GetStabMatrices()[plane->GetStabMatrices().size() / 2][0][0] - at10[0][0]),
        0.05f);
  }
}

}  // namespace
}  // namespace qelrender
