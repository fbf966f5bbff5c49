// The dynamic-stitch objects on maps made by numpy, against numpy's own evaluation of the stitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gl/gl.h"
#include "engine/scene/camera.h"
#include "media/playlist/time/sample_time.h"
#include "model/scripted_stabilizer.h"
#include "object/gl_object_test.h"
#include "object/pov_warp.h"
#include "render/object/dynamic_stitch_maps.h"
#include "render/object/dynamic_stitch_render_object.h"
#include "render/object/dynamic_stitch_stitch_object.h"
#include "render/object/pov_render_object.h"
#include "render/stitcher/algo_util.h"
#include "render/stitcher/dynamic_stitcher.h"
#include "stitcher/sphere_scene.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/offsets.h"
#include "support/process.h"

namespace qelrender {
namespace {

using qelengine::Id;
using qelengine::PixelFormat;

// Frame, maps and views of the fixture.
constexpr int kFrameW = 128, kFrameH = 64;
constexpr int kMapW = 64, kMapH = 32;
constexpr int kLensW = 40, kLensH = 32;
constexpr int kViewW = 192, kViewH = 96;
constexpr int kSphereView = 96;

template <typename T>
std::vector<T> ReadAll(const std::string& path) {
  const std::string bytes = support::ReadFile(path);
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

std::shared_ptr<ImageCPUData> Map(int w, int h, ColorFormat format, int usage,
                                  const std::vector<float>& values) {
  return std::make_shared<ImageCPUData>(w, h, format, usage, values.data(),
                                        static_cast<int32_t>(values.size() * sizeof(float)));
}

// What numpy made: the picture, the six maps and the stitched plane.
struct Fixture {
  std::vector<uint8_t> frame;
  std::shared_ptr<ImageCPUData> uv, alpha, left, right, gain, fisheye;
  std::vector<float> expected;
  std::vector<uint8_t> compare;  // 1 where the expected colour is well-conditioned
};

// `view` is "plane", "cube" or "sphere"; `rotations` the plane's optional turn (see the script).
Fixture MakeFixture(const std::string& view, const std::vector<std::string>& rotations = {}) {
  const bool sphere = view == "sphere";
  support::TempDir dir;
  std::vector<std::string> command = {support::kPython,
                                      STITCH_MAPS_SCRIPT,
                                      dir.path(),
                                      std::to_string(kFrameW),
                                      std::to_string(kFrameH),
                                      std::to_string(kMapW),
                                      std::to_string(kMapH),
                                      std::to_string(kLensW),
                                      std::to_string(kLensH),
                                      std::to_string(sphere ? kSphereView : kViewW),
                                      std::to_string(sphere ? kSphereView : kViewH),
                                      view};
  command.insert(command.end(), rotations.begin(), rotations.end());
  support::CommandOutput(command);
  Fixture f;
  f.frame = ReadAll<uint8_t>(dir / "frame.u8");
  f.uv = Map(kMapW, kMapH, ColorFormat::FLOAT4, kUVLookupMap, ReadAll<float>(dir / "uv.f32"));
  f.alpha =
      Map(kMapW, kMapH, ColorFormat::FLOAT1, kAlphaLookupMap, ReadAll<float>(dir / "alpha.f32"));
  f.left = Map(kMapW, kMapH, ColorFormat::FLOAT4, kLeftFusionMap, ReadAll<float>(dir / "left.f32"));
  f.right =
      Map(kMapW, kMapH, ColorFormat::FLOAT4, kRightFusionMap, ReadAll<float>(dir / "right.f32"));
  f.gain =
      Map(kMapW, kMapH, ColorFormat::FLOAT1, kColorAdjustMap, ReadAll<float>(dir / "gain.f32"));
  f.fisheye = Map(2 * kLensW, kLensH, ColorFormat::FLOAT1, kFisheyeAlphaMap,
                  ReadAll<float>(dir / "fisheye.f32"));
  f.expected = ReadAll<float>(dir / "expected.f32");
  f.compare = ReadAll<uint8_t>(dir / "compare.u8");
  return f;
}

const Fixture& Numpy(const std::string& view = "plane") {
  static std::map<std::string, Fixture> fixtures;
  auto found = fixtures.find(view);
  if (found == fixtures.end()) found = fixtures.emplace(view, MakeFixture(view)).first;
  return found->second;
}

// How far a drawn picture of `pixels` RGBA points lies from numpy's, over the points to compare.
struct Deviation {
  int compared = 0;
  int beyond3 = 0;  // points off by 3 levels or more
  double worst = 0;
};

Deviation DeviationFrom(const std::vector<uint8_t>& out, const Fixture& f, size_t pixels) {
  Deviation d;
  for (size_t i = 0; i < pixels; ++i) {
    EXPECT_EQ(out[i * 4 + 3], 255);
    if (f.compare[i] == 0) continue;
    ++d.compared;
    double error = 0;
    for (int c = 0; c < 3; ++c) {
      error = std::max(error, std::abs(out[i * 4 + c] - 255.0 * f.expected[i * 3 + c]));
    }
    d.worst = std::max(d.worst, error);
    d.beyond3 += error >= 3.0;
  }
  return d;
}

// A handful of points, at the steepest places of the fixture, lie just beyond 3 levels.
void ExpectPlaneMatches(const std::vector<uint8_t>& out, const Fixture& f) {
  const Deviation d = DeviationFrom(out, f, static_cast<size_t>(kViewW) * kViewH);
  EXPECT_LE(d.beyond3, d.compared / 1000);
  EXPECT_LT(d.worst, 4.0);
}

FisheyeRenderObject::Setup StitchSetup(uint8_t layout) {
  FisheyeRenderObject::Setup setup;
  setup.offset = support::kPairOffsetV2;
  setup.imageLayout = layout;
  setup.slices = 16;
  setup.stacks = 8;
  setup.mapWidth = kMapW;
  setup.mapHeight = kMapH;
  setup.outputWidth = kLensW;
  setup.outputHeight = kLensH;
  setup.stitchOptimize = true;
  return setup;
}

class DynamicStitchTest : public GlObjectTest {
 protected:
  // Columns x0 .. x0 + w of the fixture's picture as a media texture, clamped to the edge.
  std::shared_ptr<MediaTexture> PictureTexture(int x0, int w) {
    std::vector<uint8_t> pixels;
    const std::vector<uint8_t>& frame = Numpy().frame;
    for (int y = 0; y < kFrameH; ++y) {
      const uint8_t* row = &frame[(static_cast<size_t>(y) * kFrameW + x0) * 4];
      pixels.insert(pixels.end(), row, row + w * 4);
    }
    auto media = RgbaTexture(w, kFrameH, pixels.data());
    textures.push_back(media);
    return media;
  }

  // The fixture's frame in one texture, or in one per lens for layout 2, with all six maps.
  std::shared_ptr<FrameTextureData> Frame(uint8_t layout) {
    std::vector<TextureData> entries;
    if (layout == 2) {
      entries.resize(2);
      entries[0].mediaTexture = PictureTexture(0, kFrameW / 2);
      entries[1].mediaTexture = PictureTexture(kFrameW / 2, kFrameW / 2);
    } else {
      entries.resize(1);
      entries[0].mediaTexture = PictureTexture(0, kFrameW);
    }
    auto frame = std::make_shared<FrameTextureData>(entries);
    const Fixture& f = Numpy();
    for (const auto& map : {f.uv, f.alpha, f.left, f.right, f.gain, f.fisheye}) {
      frame->AddSideData(map);
    }
    return frame;
  }

  // As the render models draw: the objects prepare before the scene's pass begins.
  std::vector<uint8_t> RenderPreparedFirst(qelengine::Camera& camera, int w, int h) {
    return RenderScene(*scene, camera, w, h, true);
  }

  std::shared_ptr<DynamicStitchDoubleFisheyeStitchObject> Plane(uint8_t layout) {
    auto plane = std::make_shared<DynamicStitchDoubleFisheyeStitchObject>(
        StitchSetup(layout), "DynamicStitchDoubleFisheyeStitchObject");
    plane->useExternalMap_ = true;
    plane->SetImageFusionEnable(true);
    plane->SetColorAdjustEnable(true);
    scene->AddChild(plane);
    EXPECT_EQ(scene->Init(&context), 0);
    return plane;
  }

  std::vector<uint8_t> RenderPlane() {
    qelengine::OrthographicCamera camera(-1, 1, 1, -1, -10, 10);
    return Render(camera, kViewW, kViewH);
  }
};

// Fusion, colour gain, fisheye validity and the seam weight on one picture, side by side in one
// texture and in one texture per lens, as an equirectangular panorama and as an equi-angular cube
// map whose faces reach beyond their edges.
TEST_F(DynamicStitchTest, StitchPlaneMatchesTheNumpyEvaluation) {
  for (const auto& [view, layout] :
       {std::pair<std::string, uint8_t>{"plane", 0}, {"plane", 2}, {"cube", 0}, {"cube", 2}}) {
    SCOPED_TRACE(view + " " + std::to_string(layout));
    const std::vector<float>& expected = Numpy(view).expected;
    const std::vector<uint8_t>& compare = Numpy(view).compare;
    ASSERT_EQ(expected.size(), static_cast<size_t>(kViewW) * kViewH * 3);
    ASSERT_EQ(compare.size(), static_cast<size_t>(kViewW) * kViewH);
    EXPECT_GT(std::count(compare.begin(), compare.end(), 1), kViewW * kViewH * 3 / 4);
    auto plane = Plane(layout);
    if (view == "cube") {
      tvq::DynsCubeInfo cube(tvq::kDynsLayerEquiAngularCubeMap);
      cube.cubeWidth = 960;
      cube.extendWidth = 8;
      ASSERT_TRUE(plane->SetRenderParams(cube));
    }
    ASSERT_TRUE(plane->IsImageFusionEnabled());
    ASSERT_TRUE(plane->IsColorAdjustEnabled());
    EXPECT_FALSE(plane->NeedStitcher());
    EXPECT_TRUE(plane->NeedImageFusion());
    std::shared_ptr<FrameTextureData> frame = Frame(layout);
    ASSERT_TRUE(plane->IsFrameTextureDataValid(frame));
    ASSERT_TRUE(plane->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
    EXPECT_TRUE(plane->GetMaps().fisheyeAlphaUploaded);
    EXPECT_TRUE(plane->GetMaps().colorAdjustUploaded);
    ExpectPlaneMatches(RenderPlane(), Numpy(view));
    scene->RemoveChild(plane);
  }
}

// The plane turns its panorama by the sphere rotation, the stabiliser's direction and the frame's
// calmtrack orientation, undone in that order.
TEST_F(DynamicStitchTest, StitchPlaneUndoesTheSphereAndStabilisationRotations) {
  const glm::quat sphereQuat = glm::angleAxis(0.4f, glm::normalize(glm::vec3(1, 1, 0)));
  const glm::quat calmtrack = glm::angleAxis(0.3f, glm::normalize(glm::vec3(1, 2, 3)));
  const auto stabilizer = std::make_shared<ScriptedStabilizer>(0.001);
  const glm::quat directional = stabilizer->GetDirectionalQuaternion(500.0);
  const auto text = [](const glm::quat& q) {
    return std::to_string(q.x) + "," + std::to_string(q.y) + "," + std::to_string(q.z) + "," +
           std::to_string(q.w);
  };
  const Fixture turned =
      MakeFixture("plane", {text(sphereQuat), text(directional), text(calmtrack)});
  auto plane = Plane(0);
  plane->SetSphereRotation(glm::mat4_cast(sphereQuat));
  plane->SetStablizer(stabilizer);
  std::shared_ptr<FrameTextureData> frame = Frame(0);
  frame->SetStabQuatFromCalmtrack(calmtrack);
  ASSERT_TRUE(plane->UpdateMediaTextures(frame, tvq::ClipTime(0, 500.0)));
  ExpectPlaneMatches(RenderPlane(), turned);
  scene->RemoveChild(plane);
}

// The sphere seen from its centre. Its lens coordinates, gains and fusion scales are read per
// vertex and interpolated over the mesh, where numpy evaluates every pixel: nearly every point
// stays within 3 levels, and the few that do not lie where the seam weight changes fast.
TEST_F(DynamicStitchTest, StitchSphereMatchesTheNumpyEvaluation) {
  const Fixture& f = Numpy("sphere");
  ASSERT_EQ(f.expected.size(), static_cast<size_t>(kSphereView) * kSphereView * 3);
  for (const uint8_t layout : {0, 2}) {
    SCOPED_TRACE(static_cast<int>(layout));
    FisheyeRenderObject::Setup setup = StitchSetup(layout);
    setup.fisheyeModel = CreateFisheyeModelFromOffset(support::kPairOffsetV2);
    setup.slices = 360;
    setup.stacks = 180;
    auto sphere = std::make_shared<DynamicStatichDoubleFisheyeRenderObject>(
        setup, "DynamicStitchDoubleFisheyeRenderObject");
    sphere->useExternalMap_ = true;
    sphere->SetImageFusionEnable(true);
    sphere->SetColorAdjustEnable(true);
    scene->AddChild(sphere);
    ASSERT_EQ(scene->Init(&context), 0);
    std::shared_ptr<FrameTextureData> frame = Frame(layout);
    ASSERT_TRUE(sphere->IsFrameTextureDataValid(frame));
    ASSERT_TRUE(sphere->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
    qelengine::PerspectiveCamera camera(1.5707964f, 1, 0.01f, 100);
    const std::vector<uint8_t> out = Render(camera, kSphereView, kSphereView);
    const Deviation d = DeviationFrom(out, f, static_cast<size_t>(kSphereView) * kSphereView);
    EXPECT_GT(d.compared, kSphereView * kSphereView * 3 / 4);
    EXPECT_LT(d.beyond3, d.compared / 100);
    EXPECT_LT(d.worst, 7.0);
    scene->RemoveChild(sphere);
  }
}

// Maps made by hand: each lens over the whole of its own picture across the map, the left lens
// over the map's left half and the right lens over its right half, and fusion, gain and fisheye
// validity that change nothing.
std::vector<std::shared_ptr<ImageCPUData>> HalvesMaps() {
  std::vector<float> uv, alpha;
  for (int y = 0; y < kMapH; ++y) {
    for (int x = 0; x < kMapW; ++x) {
      const float s = (x + 0.5f) / kMapW, t = (y + 0.5f) / kMapH;
      const float u = 0.02f + 0.46f * s, v = 0.02f + 0.96f * t;
      uv.insert(uv.end(), {u, v, 0.5f + u, v});
      alpha.push_back(s < 0.5f ? 1.0f : 0.0f);
    }
  }
  const std::vector<float> ones(static_cast<size_t>(kMapW) * kMapH * 4, 1.0f);
  const std::vector<float> one(static_cast<size_t>(kMapW) * kMapH, 1.0f);
  const std::vector<float> valid(static_cast<size_t>(2 * kLensW) * kLensH, 1.0f);
  return {Map(kMapW, kMapH, ColorFormat::FLOAT4, kUVLookupMap, uv),
          Map(kMapW, kMapH, ColorFormat::FLOAT1, kAlphaLookupMap, alpha),
          Map(kMapW, kMapH, ColorFormat::FLOAT4, kLeftFusionMap, ones),
          Map(kMapW, kMapH, ColorFormat::FLOAT4, kRightFusionMap, ones),
          Map(kMapW, kMapH, ColorFormat::FLOAT1, kColorAdjustMap, one),
          Map(2 * kLensW, kLensH, ColorFormat::FLOAT1, kFisheyeAlphaMap, valid)};
}

// A dynamic-stitch object that takes every map from the frame.
template <typename Object>
std::shared_ptr<FisheyeRenderObject> OnExternalMaps(std::shared_ptr<Object> object) {
  object->useExternalMap_ = true;
  object->SetImageFusionEnable(true);
  object->SetColorAdjustEnable(true);
  return object;
}

// The same flat patches as RGB, NV12 and YUV frames in limited-range BT.709, each lens in its own
// two rows of two patches, side by side in one texture and in one texture per lens: both objects
// draw the three alike. The objects take the colour matrix from the frame; its texture-coordinate
// matrix in its place is right for RGB alone.
TEST_F(DynamicStitchTest, RgbNv12AndYuvFramesOfOnePictureAgree) {
  const int lensW = kFrameW / 2;
  const FlatPatches patches = MakeFlatPatches(kFrameW, kFrameH, lensW);
  // Seen through either object, the view's left half lies over the map's right half, read from
  // the right lens's right patches, and its right half over the left lens's left patches; the
  // view's lower half shows the patches of the picture's first rows.
  const auto patchColour = [&](int column, int row) {
    const size_t i = (static_cast<size_t>(row * kFrameH / 2 + kFrameH / 4) * kFrameW +
                      column * lensW / 2 + lensW / 4) *
                     4;
    return std::vector<uint8_t>(patches.rgba.begin() + i, patches.rgba.begin() + i + 3);
  };
  FisheyeRenderObject::Setup sphereSetup = StitchSetup(0);
  sphereSetup.fisheyeModel = CreateFisheyeModelFromOffset(support::kPairOffsetV2);
  sphereSetup.slices = 360;
  sphereSetup.stacks = 180;
  qelengine::OrthographicCamera flat(-1, 1, 1, -1, -10, 10);
  qelengine::PerspectiveCamera centre(1.5707964f, 1, 0.01f, 100);
  const struct {
    const char* name;
    std::function<std::shared_ptr<FisheyeRenderObject>(uint8_t)> make;
    qelengine::Camera* camera;
    int w, h;
  } cases[] = {
      {"plane",
       [](uint8_t layout) {
         return OnExternalMaps(std::make_shared<DynamicStitchDoubleFisheyeStitchObject>(
             StitchSetup(layout), "plane"));
       },
       &flat, kViewW, kViewH},
      {"sphere",
       [&](uint8_t layout) {
         FisheyeRenderObject::Setup setup = sphereSetup;
         setup.imageLayout = layout;
         return OnExternalMaps(
             std::make_shared<DynamicStatichDoubleFisheyeRenderObject>(setup, "sphere"));
       },
       &centre, kSphereView, kSphereView},
  };
  for (const auto& c : cases) {
    for (const uint8_t layout : {0, 2}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", layout " << int(layout));
      // RGB, NV12 and YUV frames with the same maps.
      std::vector<std::shared_ptr<FrameTextureData>> frames;
      const auto wholes = FlatPatchFrames(kFrameW, kFrameH, lensW);
      const auto lenses = FlatPatchFrames(lensW, kFrameH, lensW);
      for (int f = 0; f < 3; ++f) {
        std::vector<TextureData> entries = wholes[f]->GetTextureDatas();
        if (layout == 2) {
          entries = lenses[f]->GetTextureDatas();
          entries.push_back(entries[0]);
        }
        frames.push_back(std::make_shared<FrameTextureData>(entries));
        for (const auto& map : HalvesMaps()) frames.back()->AddSideData(map);
      }
      ASSERT_EQ(frames[1]->GetTextureData(0).mediaTexture->GetColorFormatName(), "NV12");
      ASSERT_EQ(frames[2]->GetTextureData(0).mediaTexture->GetColorFormatName(), "YUV");
      const std::shared_ptr<FisheyeRenderObject> object = c.make(layout);
      scene->AddChild(object);
      ASSERT_EQ(scene->Init(&context), 0);
      std::vector<uint8_t> drawn[3];
      for (int f = 0; f < 3; ++f) {
        ASSERT_TRUE(object->UpdateMediaTextures(frames[f], tvq::ClipTime(0, 0.0)));
        drawn[f] = Render(*c.camera, c.w, c.h);
      }
      // The RGB picture shows each quadrant's patch around the quadrant's centre.
      for (const auto& [column, row, qx, qy] :
           {std::array<int, 4>{1, 0, 0, 0}, {1, 1, 0, 1}, {0, 0, 1, 0}, {0, 1, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << "quadrant " << qx << ", " << qy);
        const std::vector<uint8_t> expected = patchColour(column, row);
        int worst = 0;
        for (int y = (2 * qy + 1) * c.h / 4 - 3; y <= (2 * qy + 1) * c.h / 4 + 3; ++y) {
          for (int x = (2 * qx + 1) * c.w / 4 - 3; x <= (2 * qx + 1) * c.w / 4 + 3; ++x) {
            for (int k = 0; k < 3; ++k) {
              worst = std::max(
                  worst,
                  std::abs(drawn[0][(static_cast<size_t>(y) * c.w + x) * 4 + k] - expected[k]));
            }
          }
        }
        EXPECT_LE(worst, 3);
      }
      for (int f = 1; f < 3; ++f) {
        SCOPED_TRACE(f == 1 ? "NV12" : "YUV");
        const PatchComparison inside = CompareInsidePatches(drawn[0], drawn[f], c.w, c.h);
        EXPECT_GT(inside.compared, c.w * c.h / 2);
        EXPECT_LE(inside.worst, 3);
      }
      scene->RemoveChild(object);
    }
  }
}

std::shared_ptr<ImageCPUData> Short(const std::shared_ptr<ImageCPUData>& map) {
  return std::make_shared<ImageCPUData>(map->GetWidth(), map->GetHeight(), map->GetFormat(),
                                        map->GetUsage(), map->Data(), map->Size() - 4);
}

// `texelBytes` 0 sizes the data for the format.
std::shared_ptr<ImageCPUData> Resized(const std::shared_ptr<ImageCPUData>& map, uint32_t w,
                                      uint32_t h, ColorFormat format, uint32_t texelBytes = 0) {
  if (texelBytes == 0) texelBytes = format == ColorFormat::FLOAT4 ? 16 : 4;
  const int32_t bytes = static_cast<int32_t>(w * h * texelBytes);
  std::vector<uint8_t> zeros(static_cast<size_t>(bytes));
  return std::make_shared<ImageCPUData>(w, h, format, map->GetUsage(), zeros.data(), bytes);
}

// Map sets that no sound producer makes. Each is refused before anything is uploaded, and the
// object goes on drawing the frame before it as it was.
TEST_F(DynamicStitchTest, ShortPartialOrMisshapenMapsRefuseTheFrame) {
  const Fixture& f = Numpy();
  const struct {
    const char* damage;
    std::vector<int> removed;
    std::shared_ptr<ImageCPUData> replacement;
  } cases[] = {
      {"uv map one float short", {kUVLookupMap}, Short(f.uv)},
      {"uv map of another size",
       {kUVLookupMap},
       Resized(f.uv, kMapW, kMapH / 2, ColorFormat::FLOAT4)},
      {"uv map of one float a texel",
       {kUVLookupMap},
       Resized(f.uv, kMapW, kMapH, ColorFormat::FLOAT1)},
      {"uv map marked one float a texel, with the bytes of four",
       {kUVLookupMap},
       Resized(f.uv, kMapW, kMapH, ColorFormat::FLOAT1, 16)},
      {"uv map without its alpha map", {kAlphaLookupMap}, nullptr},
      {"alpha map without its uv map", {kUVLookupMap}, nullptr},
      {"alpha map one float short", {kAlphaLookupMap}, Short(f.alpha)},
      {"left fusion map without the right", {kRightFusionMap}, nullptr},
      {"right fusion map without the left", {kLeftFusionMap}, nullptr},
      {"right fusion map one float short", {kRightFusionMap}, Short(f.right)},
      {"fisheye alpha map one float short", {kFisheyeAlphaMap}, Short(f.fisheye)},
      {"colour adjust map of another size",
       {kColorAdjustMap},
       Resized(f.gain, 2, 2, ColorFormat::FLOAT1)},
  };
  for (const bool sphere : {false, true}) {
    SCOPED_TRACE(sphere ? "sphere" : "plane");
    const auto run = [&](auto object) {
      object->useExternalMap_ = true;
      object->SetImageFusionEnable(true);
      object->SetColorAdjustEnable(true);
      scene->AddChild(object);
      ASSERT_EQ(scene->Init(&context), 0);
      for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        // A fresh object handles the once-only maps with its first frame.
        auto fresh =
            std::make_shared<typename decltype(object)::element_type>(StitchSetup(0), "fresh");
        fresh->useExternalMap_ = true;
        fresh->SetImageFusionEnable(true);
        fresh->SetColorAdjustEnable(true);
        scene->AddChild(fresh);
        ASSERT_EQ(scene->Init(&context), 0);
        std::shared_ptr<FrameTextureData> damaged = Frame(0);
        damaged->RemoveSideData(std::set<int>(c.removed.begin(), c.removed.end()));
        if (c.replacement) damaged->AddSideData(c.replacement);
        EXPECT_FALSE(fresh->UpdateMediaTextures(damaged, tvq::ClipTime(0, 0.0)));
        EXPECT_FALSE(fresh->GetMaps().fisheyeAlphaUploaded);
        scene->RemoveChild(fresh);
      }
      // A drawn frame survives every damaged one.
      ASSERT_TRUE(object->UpdateMediaTextures(Frame(0), tvq::ClipTime(0, 0.0)));
      qelengine::PerspectiveCamera perspective(1.2f, 2.0f, 0.01f, 100);
      qelengine::OrthographicCamera orthographic(-1, 1, 1, -1, -10, 10);
      qelengine::Camera& camera =
          sphere ? static_cast<qelengine::Camera&>(perspective) : orthographic;
      const std::vector<uint8_t> before = Render(camera, kViewW, kViewH);
      EXPECT_GT(std::set<uint8_t>(before.begin(), before.end()).size(), 100u);
      for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        // Once handled, the fisheye alpha and colour adjust maps are not read again.
        if (c.removed[0] == kFisheyeAlphaMap || c.removed[0] == kColorAdjustMap) continue;
        std::shared_ptr<FrameTextureData> damaged = Frame(0);
        damaged->RemoveSideData(std::set<int>(c.removed.begin(), c.removed.end()));
        if (c.replacement) damaged->AddSideData(c.replacement);
        EXPECT_FALSE(object->UpdateMediaTextures(damaged, tvq::ClipTime(0, 0.0)));
      }
      EXPECT_EQ(Render(camera, kViewW, kViewH), before);
      scene->RemoveChild(object);
    };
    if (sphere) {
      FisheyeRenderObject::Setup setup = StitchSetup(0);
      setup.fisheyeModel = CreateFisheyeModelFromOffset(support::kPairOffsetV2);
      run(std::make_shared<DynamicStatichDoubleFisheyeRenderObject>(
          setup, "DynamicStitchDoubleFisheyeRenderObject"));
    } else {
      run(std::make_shared<DynamicStitchDoubleFisheyeStitchObject>(
          StitchSetup(0), "DynamicStitchDoubleFisheyeStitchObject"));
    }
  }
}

// The once-only maps count as handled only once uploaded: a frame that lacks one is refused, and
// the next frame that brings it is drawn with it.
TEST_F(DynamicStitchTest, AOnceOnlyMapIsAskedForAgainAfterAFailure) {
  for (const int usage : {kFisheyeAlphaMap, kColorAdjustMap}) {
    SCOPED_TRACE(usage);
    auto plane = Plane(0);
    std::shared_ptr<FrameTextureData> lacking = Frame(0);
    lacking->RemoveSideData({usage});
    EXPECT_FALSE(plane->UpdateMediaTextures(lacking, tvq::ClipTime(0, 0.0)));
    EXPECT_FALSE(plane->GetMaps().fisheyeAlphaUploaded);
    EXPECT_FALSE(plane->GetMaps().colorAdjustUploaded);
    EXPECT_FALSE(plane->UpdateMediaTextures(lacking, tvq::ClipTime(0, 0.0)));
    ASSERT_TRUE(plane->UpdateMediaTextures(Frame(0), tvq::ClipTime(0, 0.0)));
    EXPECT_TRUE(plane->GetMaps().fisheyeAlphaUploaded);
    EXPECT_TRUE(plane->GetMaps().colorAdjustUploaded);
    // Handled once, they are not needed again.
    EXPECT_TRUE(plane->UpdateMediaTextures(lacking, tvq::ClipTime(0, 0.0)));
    scene->RemoveChild(plane);
  }
}

// The frame's calmtrack orientation stands for the stabiliser's while stabilisation is valid; a
// frame without one hands the stabiliser its turn again.
TEST_F(DynamicStitchTest, TheFramesCalmtrackOrientationLeadsWhileStabilisationIsValid) {
  FisheyeRenderObject::Setup setup = StitchSetup(0);
  setup.fisheyeModel = CreateFisheyeModelFromOffset(support::kPairOffsetV2);
  std::vector<std::shared_ptr<FisheyeRenderObject>> objects = {
      std::make_shared<DynamicStatichDoubleFisheyeRenderObject>(setup, "sphere"),
      std::make_shared<DynamicStitchDoubleFisheyeStitchObject>(setup, "plane")};
  const glm::quat calmtrack = glm::angleAxis(0.3f, glm::normalize(glm::vec3(1, 2, 3)));
  const auto stabilizer = std::make_shared<ScriptedStabilizer>(0.001);
  const tvq::ClipTime time(0, 500.0);
  for (const auto& object : objects) {
    SCOPED_TRACE(object->Name());
    scene->AddChild(object);
    ASSERT_EQ(scene->Init(&context), 0);
    std::shared_ptr<FrameTextureData> frame = Frame(0);
    frame->SetStabQuatFromCalmtrack(calmtrack);
    const size_t sideData = frame->GetAllSideData().size();
    ASSERT_TRUE(object->UpdateMediaTextures(frame, time));
    // The maps came with the frame: nothing was stitched or added.
    EXPECT_EQ(frame->GetAllSideData().size(), sideData);
    EXPECT_EQ(object->GetStablizationQuat(), glm::quat(1, 0, 0, 0));
    object->SetStablizer(stabilizer);
    EXPECT_EQ(object->GetStablizationQuat(), calmtrack);
    ASSERT_TRUE(object->UpdateMediaTextures(Frame(0), time));
    EXPECT_EQ(object->GetStablizationQuat(), stabilizer->GetStabilizerQuaternion(500.0));
    EXPECT_NE(object->GetStablizationQuat(), glm::quat(1, 0, 0, 0));
    scene->RemoveChild(object);
  }
}

// What a frame lacks, the stitcher would have to make: without one, the frame is refused.
TEST_F(DynamicStitchTest, MapsThatOnlyTheStitcherCouldMakeRefuseTheFrameWithoutOne) {
  const struct {
    const char* what;
    bool external;
    std::vector<int> removed;
    const char* message;
  } cases[] = {
      {"uv map, external",
       true,
       {kUVLookupMap, kAlphaLookupMap},
       "use external map perform dynamic stitch, but uv map is empty"},
      {"uv map", false, {kUVLookupMap, kAlphaLookupMap}, "no stitcher set"},
      {"fisheye alpha map", false, {kFisheyeAlphaMap}, "no stitcher set, but require it"},
      {"colour adjust map, external",
       true,
       {kColorAdjustMap},
       "use external map perform dynamic stitch, but fisheye color adjust map is empty"},
      {"fusion maps, external",
       true,
       {kLeftFusionMap, kRightFusionMap},
       "use external map perform dynamic stitch, but fisheye fusion map is empty"},
      {"fusion maps", false, {kLeftFusionMap, kRightFusionMap}, "no image fusion set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto plane = Plane(0);
    plane->useExternalMap_ = c.external;
    std::shared_ptr<FrameTextureData> frame = Frame(0);
    frame->RemoveSideData(std::set<int>(c.removed.begin(), c.removed.end()));
    support::LogCapture log;
    EXPECT_FALSE(plane->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
    EXPECT_TRUE(log.Contains(c.message));
    scene->RemoveChild(plane);
  }
}

// With a stitcher, the first object to take a frame stitches it and attaches the maps; another
// object drawing the same frame takes them from the frame, without a stitcher of its own.
TEST_F(DynamicStitchTest, TheFirstObjectStitchesAndTheNextReusesTheFramesMaps) {
  testing::SphereScene sphereScene;
  const std::vector<cv::Mat> lenses = sphereScene.Render();
  std::shared_ptr<FrameTextureData> frame = testing::FrameOf(lenses, false, 0, AV_PIX_FMT_YUV420P);
  frame->GetTextureData(0).mediaTexture = PictureTexture(0, kFrameW);
  FisheyeRenderObject::Setup setup;
  setup.offset = testing::kSphereOffset;
  setup.fisheyeModel = CreateFisheyeModelFromOffset(testing::kSphereOffset);
  setup.mapWidth = 256;
  setup.mapHeight = 128;
  setup.slices = 16;
  setup.stacks = 8;
  auto first = std::make_shared<DynamicStatichDoubleFisheyeRenderObject>(setup, "first");
  first->stitcher_ =
      std::make_shared<DynamicStitcher>(testing::kSphereOffset, 256, 128, setup.blendAngle, 0);
  first->stitcher_->SetDynamicStitchType(static_cast<int>(DynamicStitchType::TEMPLATE));
  auto second = std::make_shared<DynamicStitchDoubleFisheyeStitchObject>(setup, "second");
  scene->AddChild(first);
  scene->AddChild(second);
  ASSERT_EQ(scene->Init(&context), 0);
  EXPECT_TRUE(first->NeedStitcher());
  ASSERT_TRUE(first->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
  EXPECT_TRUE(frame->IsAttachedSideData(kUVLookupMap));
  EXPECT_TRUE(frame->IsAttachedSideData(kAlphaLookupMap));
  const size_t sideData = frame->GetAllSideData().size();
  ASSERT_TRUE(second->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
  EXPECT_EQ(frame->GetAllSideData().size(), sideData);
  // The fisheye alpha map is the stitcher's too: a stitcher that has not stitched yet is made
  // ready for it, and the map joins the frame.
  FisheyeRenderObject::Setup optimized = setup;
  optimized.stitchOptimize = true;
  optimized.outputWidth = testing::kLensSize;
  optimized.outputHeight = testing::kLensSize;
  auto third = std::make_shared<DynamicStitchDoubleFisheyeStitchObject>(optimized, "third");
  third->stitcher_ =
      std::make_shared<DynamicStitcher>(testing::kSphereOffset, 256, 128, setup.blendAngle, 0);
  third->stitcher_->SetDynamicStitchType(static_cast<int>(DynamicStitchType::TEMPLATE));
  scene->AddChild(third);
  ASSERT_EQ(scene->Init(&context), 0);
  {
    support::LogCapture log;
    ASSERT_TRUE(third->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
    EXPECT_TRUE(log.Contains("force init stitcher because we have no fisheye alpha map"));
  }
  EXPECT_TRUE(third->GetMaps().fisheyeAlphaUploaded);
  EXPECT_TRUE(frame->IsAttachedSideData(kFisheyeAlphaMap));
  // A frame of its own, which the second object cannot stitch.
  std::shared_ptr<FrameTextureData> unstitched =
      testing::FrameOf(lenses, false, 1, AV_PIX_FMT_YUV420P);
  unstitched->GetTextureData(0).mediaTexture = PictureTexture(0, kFrameW);
  support::LogCapture log;
  EXPECT_FALSE(second->UpdateMediaTextures(unstitched, tvq::ClipTime(0, 0.0)));
  EXPECT_TRUE(log.Contains("no stitcher set"));
}

TEST(PovTargetTest, TheTargetKeepsThePassWidthAndTheCameraAspect) {
  const struct {
    float w, h;
    int targetW, targetH;
  } cases[] = {{1920, 1080, 1920, 1440},
               {1280, 720, 1280, 960},
               {1000, 1000, 1000, 750},
               {1024, 768, 1024, 768},
               {2000, 800, 2000, 1500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
    EXPECT_EQ(PovTargetSize(c.w, c.h, 1.3333334f), glm::ivec2(c.targetW, c.targetH));
  }
}

// The POV object draws the stitch sphere, as the plain sphere object draws it through the same
// 4:3 camera, into its target, and shows that through the warp; other camera aspects, cameras
// that are not perspective and POV modes draw nothing new.
TEST_F(DynamicStitchTest, PovStitchShowsTheSphereThroughTheWarp) {
  FisheyeRenderObject::Setup setup = StitchSetup(0);
  setup.fisheyeModel = CreateFisheyeModelFromOffset(support::kPairOffsetV2);
  setup.povMode = 1;
  const auto configure = [](auto& object) {
    object->useExternalMap_ = true;
    object->SetImageFusionEnable(true);
    object->SetColorAdjustEnable(true);
  };
  qelengine::PerspectiveCamera camera(1.2f, 1.3333334f, 0.01f, 100);
  const int viewW = 128, viewH = 72, targetW = 128, targetH = 96;

  auto plain = std::make_shared<DynamicStatichDoubleFisheyeRenderObject>(setup, "plain");
  configure(plain);
  scene->AddChild(plain);
  ASSERT_EQ(scene->Init(&context), 0);
  ASSERT_TRUE(plain->UpdateMediaTextures(Frame(0), tvq::ClipTime(0, 0.0)));
  const std::vector<uint8_t> sphere = Render(camera, targetW, targetH);
  scene->RemoveChild(plain);
  EXPECT_GT(std::set<uint8_t>(sphere.begin(), sphere.end()).size(), 100u);

  auto pov =
      std::make_shared<PovDynamicStitchSingleFisheyeRenderObject>(setup, "PovDynamicStitchObject");
  configure(pov);
  pov->SetUseCustomViewportHeight(true);
  scene->AddChild(pov);
  ASSERT_EQ(scene->Init(&context), 0);
  ASSERT_TRUE(pov->UpdateMediaTextures(Frame(0), tvq::ClipTime(0, 0.0)));
  const std::vector<uint8_t> out = RenderPreparedFirst(camera, viewW, viewH);
  EXPECT_EQ(pov->GetPassSize(), glm::vec2(targetW, targetH));

  EXPECT_LT(testing::WorstDifferenceThroughPovWarp(out, viewW, viewH, sphere, targetW, targetH),
            2.0);

  // A camera aspect beyond 0.001 of 4:3, or POV mode 0, keeps the last target.
  qelengine::PerspectiveCamera wide(1.2f, 1.335f, 0.01f, 100);
  {
    support::LogCapture log;
    RenderPreparedFirst(wide, 64, 36);
    EXPECT_TRUE(log.Contains("pov mode: 1 not support camera aspect: 1.335"));
  }
  EXPECT_EQ(pov->GetPassSize(), glm::vec2(targetW, targetH));
  qelengine::PerspectiveCamera close(1.2f, 1.3340f, 0.01f, 100);
  RenderPreparedFirst(close, 64, 36);
  EXPECT_EQ(pov->GetPassSize(), glm::vec2(64, 48));
  // So does a camera that is not perspective, as a plane model's (type 14 in POV mode).
  {
    qelengine::OrthographicCamera flat(-1, 1, 1, -1, -10, 10);
    support::LogCapture log;
    RenderPreparedFirst(flat, 32, 16);
    EXPECT_TRUE(log.Contains("pov mode: 1 needs a perspective camera"));
  }
  EXPECT_EQ(pov->GetPassSize(), glm::vec2(64, 48));
  scene->RemoveChild(pov);

  setup.povMode = 0;
  auto off = std::make_shared<PovDynamicStitchSingleFisheyeRenderObject>(setup, "off");
  configure(off);
  scene->AddChild(off);
  ASSERT_EQ(scene->Init(&context), 0);
  ASSERT_TRUE(off->UpdateMediaTextures(Frame(0), tvq::ClipTime(0, 0.0)));
  support::LogCapture log;
  RenderPreparedFirst(camera, viewW, viewH);
  EXPECT_TRUE(log.Contains("pov mode: 0 not support camera aspect"));
  EXPECT_EQ(off->GetPassSize(), glm::vec2(0, 0));
  scene->RemoveChild(off);
}

// One lens has nothing to blend: fusion and colour adjustment stay off, the seam weight is a
// constant 1 and the frame needs no alpha lookup map. An offset that does not parse turns
// everything off.
TEST_F(DynamicStitchTest, OneLensOrNoneTurnsTheBlendingMapsOff) {
  {
    // A lens pair takes the switches and says so.
    support::LogCapture log;
    DynamicStatichDoubleFisheyeRenderObject pair(StitchSetup(0), "pair");
    pair.SetImageFusionEnable(true);
    pair.SetColorAdjustEnable(false);
    EXPECT_TRUE(pair.IsImageFusionEnabled());
    EXPECT_FALSE(pair.IsColorAdjustEnabled());
    EXPECT_TRUE(log.Contains("enable image fusion ?  YES")) << log.text();
    EXPECT_TRUE(log.Contains("enable color adjust ?  NO")) << log.text();
  }
  for (const char* offset : {support::kSingleOffsetV2, "not an offset"}) {
    SCOPED_TRACE(offset);
    FisheyeRenderObject::Setup setup = StitchSetup(0);
    setup.offset = offset;
    setup.fisheyeModel = CreateFisheyeModelFromOffset(support::kPairOffsetV2);
    auto sphere = std::make_shared<DynamicStatichDoubleFisheyeRenderObject>(setup, "sphere");
    sphere->useExternalMap_ = true;
    {
      support::LogCapture log;
      sphere->SetImageFusionEnable(true);
      sphere->SetColorAdjustEnable(true);
      EXPECT_FALSE(log.Contains("enable ")) << log.text();
    }
    EXPECT_FALSE(sphere->IsImageFusionEnabled());
    EXPECT_FALSE(sphere->IsColorAdjustEnabled());
    EXPECT_FALSE(sphere->NeedImageFusion());
    scene->AddChild(sphere);
    ASSERT_EQ(scene->Init(&context), 0);
    for (const Id& texture :
         {sphere->GetMaps().fisheyeAlphaTexture, sphere->GetMaps().colorAdjustTexture,
          sphere->GetMaps().leftFusionTexture}) {
      EXPECT_EQ(gfx->QueryTextureSetup(texture).Width, 1);
    }
    const bool oneLens = sphere->GetLensCount() == 1;
    EXPECT_EQ(gfx->QueryTextureSetup(sphere->GetMaps().alphaLookupTexture).Width,
              oneLens ? 1 : kMapW);
    std::shared_ptr<FrameTextureData> frame = Frame(0);
    frame->RemoveSideData({kAlphaLookupMap});
    EXPECT_EQ(sphere->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)), oneLens);
    scene->RemoveChild(sphere);
  }
}

// A sphere that cannot be set up fails the POV object's set-up too, before it makes a target.
TEST_F(DynamicStitchTest, PovSetupPassesTheSpheresFailureOn) {
  FisheyeRenderObject::Setup setup = StitchSetup(0);
  setup.povMode = 1;
  setup.mapWidth = 0;
  auto pov = std::make_shared<PovDynamicStitchSingleFisheyeRenderObject>(setup, "pov");
  EXPECT_NE(pov->Init(&context), 0);
  setup.mapWidth = kMapW;
  setup.slices = 0;
  auto noMesh = std::make_shared<PovDynamicStitchSingleFisheyeRenderObject>(setup, "pov");
  EXPECT_NE(noMesh->Init(&context), 0);
}

// Neither object sets up with map sizes it cannot make textures of; the output size counts only
// while the fisheye alpha map is in use, and that map holds two lenses side by side.
TEST_F(DynamicStitchTest, MapSizesWithoutTexturesFailTheSetUp) {
  GLint most = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
  ASSERT_GT(most, 0);
  const struct {
    const char* what;
    int mapWidth, mapHeight, outputWidth;
    bool fisheyeAlpha;
    bool made;
  } cases[] = {
      {"no map width", 0, kMapH, kLensW, true, false},
      {"a negative map height", kMapW, -1, kLensW, true, false},
      {"no output width for the fisheye alpha map", kMapW, kMapH, 0, true, false},
      {"no output width and no fisheye alpha map", kMapW, kMapH, 0, false, true},
      {"a map wider than the device holds", most + 1, kMapH, kLensW, true, false},
      {"two lenses wider than the device holds", kMapW, kMapH, most / 2 + 1, true, false},
      {"two lenses whose width overflows", kMapW, kMapH, 1 << 30, true, false},
      {"two lenses as wide as the device holds", kMapW, kMapH, most / 2, true, true},
      {"too wide, without the fisheye alpha map", kMapW, kMapH, 1 << 30, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FisheyeRenderObject::Setup setup = StitchSetup(0);
    setup.mapWidth = c.mapWidth;
    setup.mapHeight = c.mapHeight;
    setup.outputWidth = c.outputWidth;
    setup.outputHeight = 1;
    setup.stitchOptimize = c.fisheyeAlpha;
    auto sphere = std::make_shared<DynamicStatichDoubleFisheyeRenderObject>(setup, "sphere");
    auto plane = std::make_shared<DynamicStitchDoubleFisheyeStitchObject>(setup, "plane");
    EXPECT_EQ(sphere->Init(&context) == 0, c.made);
    EXPECT_EQ(plane->Init(&context) == 0, c.made);
  }
}

// The maps are refused, not asserted on, before their textures exist.
TEST_F(DynamicStitchTest, MapsRefuseEverythingBeforeTheirTextures) {
  DynamicStitchMaps maps;
  ImageCPUData uv(kMapW, kMapH, ColorFormat::FLOAT4, kUVLookupMap,
                  std::vector<uint8_t>(static_cast<size_t>(kMapW) * kMapH * 16).data(),
                  kMapW * kMapH * 16);
  support::LogCapture log;
  EXPECT_FALSE(maps.UploadUVLookup(uv));
  EXPECT_FALSE(maps.Upload(DynamicStitchMaps::FrameMaps()));
  DynamicStitchMaps::FrameMaps out;
  EXPECT_FALSE(maps.Gather(KeptFrame({}), tvq::ClipTime(), nullptr, nullptr, nullptr,
                           DynamicStitchMaps::Settings(), &out));
  EXPECT_TRUE(log.Contains("before the stitch maps were created"));

  // Textures made anew hold none of the once-only maps that the last ones had.
  DynamicStitchMaps::Settings settings;
  settings.lensCount = 2;
  settings.mapWidth = kMapW;
  settings.mapHeight = kMapH;
  settings.fisheyeAlphaEnable = settings.colorAdjustEnable = true;
  settings.outputWidth = kLensW;
  settings.outputHeight = kLensH;
  ASSERT_TRUE(maps.Create(gfx, settings));
  maps.fisheyeAlphaUploaded = maps.colorAdjustUploaded = true;
  settings.mapWidth = 2 * kMapW;
  ASSERT_TRUE(maps.Create(gfx, settings));
  EXPECT_FALSE(maps.fisheyeAlphaUploaded || maps.colorAdjustUploaded);
}

// The cube faces are scaled by (width + offset) / width: a cube map without a width is refused
// and the plane keeps what it drew before.
TEST(DynamicStitchPlaneTest, ACubeMapWithoutAFaceWidthIsRefused) {
  DynamicStitchDoubleFisheyeStitchObject plane(StitchSetup(0), "plane");
  tvq::DynsCubeInfo cube(tvq::kDynsLayerEquiAngularCubeMap);
  cube.cubeWidth = 0;
  cube.extendWidth = 8;
  EXPECT_FALSE(plane.SetRenderParams(cube));
  EXPECT_FALSE(plane.RendersCubemap());
  cube.cubeWidth = 960;
  EXPECT_TRUE(plane.SetRenderParams(cube));
  EXPECT_TRUE(plane.RendersCubemap());
  cube.cubeWidth = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(plane.SetRenderParams(cube));
  EXPECT_TRUE(plane.RendersCubemap());
  // An equirectangular record needs no face width.
  EXPECT_TRUE(plane.SetRenderParams(tvq::DynsCubeInfo(tvq::kDynsLayerPanorama)));
  EXPECT_FALSE(plane.RendersCubemap());
}

}  // namespace
}  // namespace qelrender
