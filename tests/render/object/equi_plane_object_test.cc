#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

#include "cube_frames.h"
#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/scene/camera.h"
#include "object/gl_object_test.h"
#include "render/model/texture_frame.h"
#include "render/object/cubemap_render_object.h"
#include "render/object/cubetile_render_object.h"
#include "render/object/equi_render_object.h"
#include "render/shaders/program_catalogue.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace qelrender {
namespace {

using qelengine::Id;
using qelengine::PixelFormat;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

constexpr double kPi = 3.14159265358979;

class EngineTest : public GlObjectTest {
 protected:
  // A texture whose red and green give the texel centre's u and v, adopted by a media texture.
  std::shared_ptr<MediaTexture> CoordinateTexture(int w, int h) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        pixels.insert(pixels.end(),
                      {static_cast<uint8_t>(std::lround(255.0 * (x + 0.5) / w)),
                       static_cast<uint8_t>(std::lround(255.0 * (y + 0.5) / h)), 0, 255});
      }
    }
    return RgbaTexture(w, h, pixels.data(), kRepeat);
  }

  // A media texture over 8-bit pixels given as floats 0..1, rows from the bottom.
  std::shared_ptr<MediaTexture> ByteTexture(int w, int h, const std::vector<float>& rgba) {
    std::vector<uint8_t> pixels(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) {
      pixels[i] = static_cast<uint8_t>(std::lround(std::clamp(rgba[i], 0.0f, 1.0f) * 255));
    }
    return RgbaTexture(w, h, pixels.data());
  }

  // A cube level frame of direction coordinates (6 x 4 slices of pyramid level 1, numbered from
  // 1040, past the index map's width), cut with an overlap and shuffled over three atlases of
  // different grids, with a cube and an equirectangular background of the same picture.
  struct TiledCube {
    static constexpr int pitch = 64;
    static constexpr float size = 60, offset = 2;
    std::shared_ptr<MediaTexture> cubeFrame, equiAngularFrame, equirectFrame;
    std::vector<std::shared_ptr<MediaTexture>> atlases;
    std::vector<int> cellSlice;  // The slice in each cell, cells counted over the atlases.
    tvq::VideoFrameMeta meta;

    // A frame that carries the first `carried` cells over a background of the given type.
    std::shared_ptr<FrameTextureData> Frame(int background, int carried) {
      meta.layer = tvq::DynsCubeInfo(background);
      if (background == 2) {
        meta.layer.cubeWidthReal = pitch;
        meta.layer.cubeWidth = size;
        meta.layer.extendWidth = offset;
      }
      meta.sideData.sliceIndexes.clear();
      for (int n = 0; n < carried; ++n) meta.sideData.sliceIndexes.push_back(1040 + cellSlice[n]);
      std::vector<TextureData> entries;
      if (background != 0) {
        entries.emplace_back().mediaTexture = background == 2 ? cubeFrame : equirectFrame;
      }
      for (const auto& atlas : atlases) entries.emplace_back().mediaTexture = atlas;
      for (TextureData& entry : entries) entry.frameMeta = meta;
      return std::make_shared<FrameTextureData>(entries);
    }
  };

  TiledCube MakeTiledCube() {
    TiledCube tiled;
    const int pitch = TiledCube::pitch, sliceWidth = 36, overlap = 4, step = sliceWidth - overlap;
    const int cols = 3 * pitch / step, rows = 2 * pitch / step;  // 6 x 4 slices
    const float size = TiledCube::size, offset = TiledCube::offset;
    const std::vector<float> cube = testing::CubeCoordinateFrame(pitch, size, offset, false);
    const int fw = 3 * pitch, fh = 2 * pitch;
    auto texel = [&](int x, int y) {
      x = std::clamp(x, 0, fw - 1), y = std::clamp(y, 0, fh - 1);
      return &cube[(size_t(y) * fw + x) * 4];
    };
    // Pictures are handed over with their rows from the bottom, as the spherical objects read them.
    auto upload = [&](int w, int h, const std::function<const float*(int, int)>& at) {
      std::vector<float> rgba;
      for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) rgba.insert(rgba.end(), at(x, y), at(x, y) + 4);
      }
      return ByteTexture(w, h, rgba);
    };
    const std::vector<tvq::MtsGrid> grids = {{3, 3}, {4, 2}, {3, 3}};
    std::vector<int>& cellSlice = tiled.cellSlice;
    for (int n = 0; n < cols * rows; ++n) cellSlice.push_back((n * 7 + 3) % (cols * rows));
    std::vector<std::shared_ptr<MediaTexture>>& atlases = tiled.atlases;
    int first = 0;
    for (const tvq::MtsGrid& grid : grids) {
      atlases.push_back(upload(grid.cols * sliceWidth, grid.rows * sliceWidth, [&](int x, int y) {
        const int n = first + (y / sliceWidth) * grid.cols + x / sliceWidth;
        if (n >= cols * rows) return texel(0, 0);
        const int k = cellSlice[size_t(n)];
        return texel((k % cols) * step + x % sliceWidth, (k / cols) * step + y % sliceWidth);
      }));
      first += grid.cols * grid.rows;
    }
    std::vector<float> equirect;
    for (int y = 0; y < fh; ++y) {
      for (int x = 0; x < fw; ++x)
        equirect.insert(equirect.end(), {(x + 0.5f) / fw, (y + 0.5f) / fh, 0, 1});
    }
    tiled.cubeFrame = upload(fw, fh, texel);
    const std::vector<float> equiAngular = testing::CubeCoordinateFrame(pitch, size, offset, true);
    tiled.equiAngularFrame =
        upload(fw, fh, [&](int x, int y) { return &equiAngular[(size_t(y) * fw + x) * 4]; });
    tiled.equirectFrame =
        upload(fw, fh, [&](int x, int y) { return &equirect[(size_t(y) * fw + x) * 4]; });

    tvq::DynsVideoLayer below, level;
    below.sliceGridCol = 40;
    below.sliceGridRow = 26;
    level.sliceGridCol = cols;
    level.sliceGridRow = rows;
    level.cubeInfo.cubeWidth = size;
    level.cubeInfo.extendWidth = offset;
    level.cubeInfo.cubeWidthReal = pitch;
    tvq::VideoFrameMeta& meta = tiled.meta;
    meta.tileTextureCount = 3;
    meta.grids = grids;
    meta.sideData.pyrLevelIdx = 1;
    meta.sideData.tiling.sliceWidth = sliceWidth;
    meta.sideData.tiling.sliceOverlap = overlap;
    meta.sideData.tiling.pyramidLayers = {below, level};

    return tiled;
  }
};

// Every plain, NV12 and YUV program builds in the engine with all its blocks found.
TEST_F(EngineTest, CatalogueBuildsInTheEngine) {
  for (const ProgramCatalogueEntry& entry : ProgramCatalogue()) {
    if (entry.variant == ProgramVariant::OES || entry.variant == ProgramVariant::OESExternal ||
        entry.program == "OESToRGBProgram") {
      continue;
    }
    CaptureStdout();
    const Id shader = gfx->CreateShader(entry.setup());
    const std::string log = GetCapturedStdout();
    EXPECT_TRUE(shader.IsValid()) << entry.name << log;
    EXPECT_EQ(log.find("not found"), std::string::npos) << entry.name << log;
  }
}

// The plane turns each fragment's direction by the inverse sphere rotation (and a half turn) and
// samples the source there; the vertical flip of spherical objects applies to the lookup.
TEST_F(EngineTest, EquiPlaneSamplesTheTurnedSphere) {
  EquiRenderObject::Setup setup;
  setup.slices = 16;
  setup.stacks = 8;
  auto plane = std::make_shared<EquiPlaneRenderObject>(setup, "EquiPlaneRenderObject");
  scene->AddChild(plane);
  ASSERT_EQ(scene->Init(&context), 0);
  const double yaw = kPi / 2;
  plane->SetSphereRotation(glm::rotate(glm::mat4(1.0f), float(yaw), glm::vec3(0, 1, 0)));
  const int sw = 256, sh = 128;
  std::shared_ptr<MediaTexture> texture = CoordinateTexture(sw, sh);
  TextureData entry;
  entry.mediaTexture = texture;
  auto frame = std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
  ASSERT_TRUE(plane->IsFrameTextureDataValid(frame));
  ASSERT_TRUE(plane->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
  EXPECT_EQ(plane->GetColorFormat(), "RGB");

  qelengine::OrthographicCamera camera(-1, 1, 1, -1, -10, 10);
  const int w = 96, h = 48;
  const std::vector<uint8_t> out = Render(camera, w, h);
  // F = Ry(pi) inverse(Ry(yaw)) = Ry(pi - yaw).
  const double a = kPi - yaw;
  double worst = 0;
  int compared = 0;
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      const double s = (px + 0.5) / w, t = (py + 0.5) / h;
      const double phi = (1 - t) * kPi, theta = 2 * kPi * s;
      const double x = -std::sin(phi) * std::sin(theta), y = std::cos(phi),
                   z = std::sin(phi) * std::cos(theta);
      const double rx = std::cos(a) * x + std::sin(a) * z, rz = -std::sin(a) * x + std::cos(a) * z;
      double thetaSource = std::atan2(-rx, rz);
      if (thetaSource <= 0) thetaSource += 2 * kPi;
      const double u = thetaSource / (2 * kPi);
      const double v = 1 - std::atan2(std::hypot(rx, rz), y) / kPi;
      if (u < 0.03 || u > 0.97 || v < 0.03 || v > 0.97) continue;
      const uint8_t* p = &out[(static_cast<size_t>(py) * w + px) * 4];
      worst = std::max({worst, std::abs(p[0] - 255 * u), std::abs(p[1] - 255 * v)});
      ++compared;
    }
  }
  EXPECT_GT(compared, w * h / 2);
  EXPECT_LT(worst, 2.5);
  plane.reset();
}

TEST_F(EngineTest, MercatorPlaneSamplesAtMercatorLatitudes) {
  EquiRenderObject::Setup setup;
  setup.slices = 16;
  setup.stacks = 8;
  setup.maxVerticalAngle = 1.4844222f;
  auto mercator = std::make_shared<MercatorPlaneRenderObject>(setup, "MercatorPlaneRenderObject");
  scene->AddChild(mercator);
  ASSERT_EQ(scene->Init(&context), 0);
  const int sw = 256, sh = 128;
  std::shared_ptr<MediaTexture> texture = CoordinateTexture(sw, sh);
  TextureData entry;
  entry.mediaTexture = texture;
  auto frame = std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
  ASSERT_TRUE(mercator->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
  qelengine::OrthographicCamera camera(-1, 1, 1, -1, -10, 10);
  const int w = 64, h = 64;
  const std::vector<uint8_t> out = Render(camera, w, h);
  double worst = 0;
  int compared = 0;
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      const double s = (px + 0.5) / w, t = (py + 0.5) / h;
      // Mercator y spans +-pi at this limit; F = Ry(pi) turns the longitude by half a turn.
      const double latitude = std::atan(std::sinh((t - 0.5) * 2 * kPi));
      double u = s + 0.5;
      if (u > 1) u -= 1;
      const double v = 1 - (kPi / 2 - latitude) / kPi;
      if (u < 0.03 || u > 0.97 || v < 0.03 || v > 0.97) continue;
      const uint8_t* p = &out[(static_cast<size_t>(py) * w + px) * 4];
      worst = std::max({worst, std::abs(p[0] - 255 * u), std::abs(p[1] - 255 * v)});
      ++compared;
    }
  }
  EXPECT_GT(compared, w * h / 2);
  EXPECT_LT(worst, 2.5);
  mercator.reset();
}

// Direction of output pixel (px, py) of a camera at the centre looking along -z with a vertical
// field of view of 90 degrees and aspect 1.
glm::dvec3 ViewRay(int px, int py, int w, int h) {
  return glm::normalize(glm::dvec3(2 * (px + 0.5) / w - 1, 2 * (py + 0.5) / h - 1, -1));
}

// The texture coordinate at which the sphere shows world direction d: the mesh is built turned by
// half a turn about y, and spherical objects read their textures upside down.
std::pair<double, double> SphereCoordinate(glm::dvec3 d) {
  const glm::dvec3 p(-d.x, d.y, -d.z);
  double phi = std::atan2(-p.x, p.z);
  if (phi < 0) phi += 2 * kPi;
  return {phi / (2 * kPi), 1 - std::acos(std::clamp(p.y, -1.0, 1.0)) / kPi};
}

TEST_F(EngineTest, EquiSphereShowsTheSphereAndKeepsAFramesOrientationForEveryDraw) {
  EquiRenderObject::Setup setup;
  auto sphere = std::make_shared<EquiSphereRenderObject>(setup, "EquiSphereRenderObject");
  scene->AddChild(sphere);
  ASSERT_EQ(scene->Init(&context), 0);
  std::shared_ptr<MediaTexture> texture = CoordinateTexture(512, 256);
  TextureData entry;
  entry.mediaTexture = texture;
  auto frame = std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
  // A quarter turn about y as the frame's own orientation, stored w, x, y, z.
  const float turn[4] = {std::cos(float(kPi) / 4), 0, std::sin(float(kPi) / 4), 0};
  frame->AddSideData(std::make_shared<ImageCPUData>(1, 1, ColorFormat::FLOAT4, 8, turn, 16));
  ASSERT_TRUE(sphere->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));

  qelengine::PerspectiveCamera camera(float(kPi) / 2, 1, 0.01f, 100);
  const int w = 64, h = 64;
  const glm::dmat3 rotation(glm::rotate(glm::dmat4(1.0), kPi / 2, glm::dvec3(0, 1, 0)));
  for (int draw = 0; draw < 2; ++draw) {
    const std::vector<uint8_t> out = Render(camera, w, h);
    double worst = 0;
    for (int py = 0; py < h; ++py) {
      for (int px = 0; px < w; ++px) {
        // The sphere is turned by the orientation: a view ray meets it at the inverse turn.
        const auto [u, v] = SphereCoordinate(glm::transpose(rotation) * ViewRay(px, py, w, h));
        if (u < 0.03 || u > 0.97) continue;
        const uint8_t* p = &out[(static_cast<size_t>(py) * w + px) * 4];
        worst = std::max({worst, std::abs(p[0] - 255 * u), std::abs(p[1] - 255 * v)});
      }
    }
    EXPECT_LT(worst, 2.5) << "draw " << draw;
  }

  // An orientation of the wrong size refuses the frame; the previous one stays drawable.
  auto broken = std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
  broken->AddSideData(std::make_shared<ImageCPUData>(3, 1, ColorFormat::FLOAT1, 8, turn, 12));
  EXPECT_FALSE(sphere->UpdateMediaTextures(broken, tvq::ClipTime(0, 40.0)));
  const std::vector<uint8_t> out = Render(camera, w, h);
  const auto [u, v] = SphereCoordinate(glm::transpose(rotation) * ViewRay(w / 2, h / 2, w, h));
  EXPECT_NEAR(out[(static_cast<size_t>(h / 2) * w + w / 2) * 4], 255 * u, 2.5);
  EXPECT_NEAR(out[(static_cast<size_t>(h / 2) * w + w / 2) * 4 + 1], 255 * v, 2.5);

  // So does one that is no rotation: a component of no number or infinite, or all zero.
  const float nan = std::nanf("");
  const float noRotations[][4] = {{nan, 0, 0, 0}, {1, 0, INFINITY, 0}, {0, 0, 0, 0}};
  for (const auto& q : noRotations) {
    SCOPED_TRACE(::testing::Message() << q[0] << " " << q[1] << " " << q[2] << " " << q[3]);
    auto noRotation = std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
    noRotation->AddSideData(std::make_shared<ImageCPUData>(1, 1, ColorFormat::FLOAT4, 8, q, 16));
    EXPECT_FALSE(sphere->UpdateMediaTextures(noRotation, tvq::ClipTime(0, 80.0)));
    const std::vector<uint8_t> kept = Render(camera, w, h);
    EXPECT_NEAR(kept[(static_cast<size_t>(h / 2) * w + w / 2) * 4], 255 * u, 2.5);
    EXPECT_NEAR(kept[(static_cast<size_t>(h / 2) * w + w / 2) * 4 + 1], 255 * v, 2.5);
  }
  sphere.reset();
}

// Calls `visit(index of the pixel's first byte, u, v)` for each pixel of an unrolled picture away
// from its edges: with no sphere rotation the plane shows longitude u at u + 1/2.
template <typename Visit>
void ForEachPixelInside(int w, int h, Visit visit) {
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      double u = (px + 0.5) / w + 0.5;
      if (u > 1) u -= 1;
      const double v = 1 - (py + 0.5) / h;
      if (u < 0.05 || u > 0.95 || v < 0.05 || v > 0.95) continue;
      visit((static_cast<size_t>(py) * w + px) * 4, u, v);
    }
  }
}

// How far an unrolled picture of direction coordinates lies from the plane's own, away from its
// edges. Opaque blue pixels are counted apart.
struct Unrolled {
  double worst = 0;
  int blue = 0;
};
Unrolled CompareUnrolled(const std::vector<uint8_t>& out, int w, int h) {
  Unrolled seen;
  ForEachPixelInside(w, h, [&](size_t i, double u, double v) {
    const uint8_t* p = &out[i];
    if (p[0] == 0 && p[1] == 0 && p[2] == 255) {
      ++seen.blue;
      return;
    }
    seen.worst = std::max({seen.worst, std::abs(p[0] - 255 * u), std::abs(p[1] - 255 * v)});
  });
  return seen;
}

// The largest difference of two unrolled pictures in a colour, away from their edges.
int MaxDifferenceInside(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w,
                        int h) {
  int worst = 0;
  ForEachPixelInside(w, h, [&](size_t i, double, double) {
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a[i + c] - b[i + c]));
  });
  return worst;
}

// Spherical objects read their textures upside down, so the cube frame is stored with its rows
// reversed. Unrolled with no sphere rotation, the plane shows longitude u at u + 1/2.
TEST_F(EngineTest, CubemapEquiPlaneUnrollsBothLayoutsAndAnUnsetLayerAsEquirectangular) {
  const int pitch = 64;
  const float size = 60, offset = 2;
  const struct {
    const char* name;
    int type;
  } cases[] = {{"standard", 2}, {"equi-angular", 3}, {"unset", 0}};
  for (const auto& c : cases) {
    auto cube =
        std::make_shared<CubemapEquiPlaneRenderObject>(EquiRenderObject::Setup(), "CubemapEqui");
    scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
    scene->AddChild(cube);
    ASSERT_EQ(scene->Init(&context), 0);
    tvq::DynsCubeInfo layer(c.type);
    layer.cubeWidthReal = pitch;
    layer.cubeWidth = size;
    layer.extendWidth = offset;
    cube->SetRenderParams(layer);
    std::vector<float> frame;
    if (c.type == 0) {
      // An equirectangular frame: each texel its own (u, v) from the top.
      for (int y = 0; y < 2 * pitch; ++y) {
        for (int x = 0; x < 3 * pitch; ++x) {
          frame.insert(frame.end(), {(x + 0.5f) / (3 * pitch), 1 - (y + 0.5f) / (2 * pitch), 0, 1});
        }
      }
    } else {
      const std::vector<float> topDown =
          testing::CubeCoordinateFrame(pitch, size, offset, c.type == 3);
      const size_t row = size_t(3 * pitch) * 4;
      for (int y = 2 * pitch - 1; y >= 0; --y) {
        frame.insert(frame.end(), topDown.begin() + y * row, topDown.begin() + (y + 1) * row);
      }
    }
    TextureData entry;
    entry.mediaTexture = ByteTexture(3 * pitch, 2 * pitch, frame);
    auto data = std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
    ASSERT_TRUE(cube->UpdateMediaTextures(data, tvq::ClipTime(0, 0.0)));
    qelengine::OrthographicCamera camera(-1, 1, 1, -1, -10, 10);
    const int w = 96, h = 48;
    const std::vector<uint8_t> out = Render(camera, w, h);
    const Unrolled seen = CompareUnrolled(out, w, h);
    EXPECT_LT(seen.worst, 2.5) << c.name;
    EXPECT_EQ(seen.blue, 0) << c.name;
    scene->RemoveChild(cube);
  }
}

// The cube-map programs sample at most four textures: a frame of five is refused, and the one
// before stays.
TEST_F(EngineTest, CubemapFramesOfMoreTexturesThanTheProgramsSampleAreRefused) {
  auto cube =
      std::make_shared<CubemapEquiPlaneRenderObject>(EquiRenderObject::Setup(), "CubemapEqui");
  scene->AddChild(cube);
  ASSERT_EQ(scene->Init(&context), 0);
  TextureData entry;
  entry.mediaTexture = CoordinateTexture(64, 32);
  auto one = std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
  ASSERT_TRUE(cube->UpdateMediaTextures(one, tvq::ClipTime(0, 0.0)));
  qelengine::OrthographicCamera camera(-1, 1, 1, -1, -10, 10);
  const std::vector<uint8_t> before = Render(camera, 32, 16);

  TextureData other;
  other.mediaTexture = CoordinateTexture(32, 16);
  auto five = std::make_shared<FrameTextureData>(std::vector<TextureData>(5, other));
  const support::LogCapture log;
  EXPECT_FALSE(cube->UpdateMediaTextures(five, tvq::ClipTime(0, 40.0)));
  EXPECT_TRUE(log.Contains("no pre-defined texture name"));
  EXPECT_EQ(cube->GetTextureWidth(), 64u);
  EXPECT_EQ(Render(camera, 32, 16), before);
  scene->RemoveChild(cube);
}

// Records what the base hands to the per-frame step.
class RecordingPlane : public EquiPlaneRenderObject {
 public:
  using EquiPlaneRenderObject::EquiPlaneRenderObject;
  std::vector<bool> dirty;
  bool brokenPrograms = false;

 protected:
  void UpdateParams(qelengine::Camera* camera, bool paramsDirty) override {
    dirty.push_back(paramsDirty);
    EquiPlaneRenderObject::UpdateParams(camera, paramsDirty);
  }
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override {
    auto setups = EquiPlaneRenderObject::ShaderSetups();
    if (brokenPrograms) {
      // Unnamed, so that the engine cannot hand out a program of the same name built before.
      for (auto& [format, setup] : setups) {
        setup.Locator = qelengine::Locator();
        setup.SetSources(1, "#version 330\nbroken", "broken");
      }
    }
    return setups;
  }
};

TEST_F(EngineTest, RefusedFramesLeaveThePreviousOneDrawable) {
  auto plane = std::make_shared<RecordingPlane>(EquiRenderObject::Setup(), "plane");
  scene->AddChild(plane);
  ASSERT_EQ(scene->Init(&context), 0);
  TextureData rgb;
  rgb.mediaTexture = CoordinateTexture(64, 32);
  auto good = std::make_shared<FrameTextureData>(std::vector<TextureData>{rgb});
  ASSERT_TRUE(plane->UpdateMediaTextures(good, tvq::ClipTime(0, 0.0)));
  qelengine::OrthographicCamera camera(-1, 1, 1, -1, -10, 10);
  const std::vector<uint8_t> before = Render(camera, 32, 16);
  Render(camera, 32, 16);
  EXPECT_EQ(plane->dirty, (std::vector<bool>{true, false}));

  // A second entry of another format (two planes: NV12) refuses the frame whole.
  const qelengine::ResourceLabel label = gfx->PushResourceLabel();
  const Id y = gfx->CreateTexture(qelengine::TextureSetup::FromPixelData(8, 8, 1, PixelFormat::R8),
                                  std::vector<uint8_t>(64, 128).data(), 64);
  const Id uv =
      gfx->CreateTexture(qelengine::TextureSetup::FromPixelData(4, 4, 1, PixelFormat::RG8),
                         std::vector<uint8_t>(32, 128).data(), 32);
  gfx->PopResourceLabel();
  TextureData nv12;
  nv12.mediaTexture =
      std::make_shared<MediaTexture>(gfx, 8, 8, std::vector<Id>{y, uv}, label, nullptr);
  ASSERT_EQ(nv12.mediaTexture->GetColorFormatName(), "NV12");
  auto mixed = std::make_shared<FrameTextureData>(std::vector<TextureData>{rgb, nv12});
  EXPECT_FALSE(plane->UpdateMediaTextures(mixed, tvq::ClipTime(0, 40.0)));
  // A frame of a format with no program, and one whose entry has no texture, likewise.
  auto noTexture = std::make_shared<FrameTextureData>(std::vector<TextureData>(1));
  EXPECT_FALSE(plane->UpdateMediaTextures(noTexture, tvq::ClipTime(0, 40.0)));
  EXPECT_EQ(plane->GetColorFormat(), "RGB");
  EXPECT_EQ(plane->GetTextureWidth(), 64u);
  EXPECT_EQ(Render(camera, 32, 16), before);

  // An object none of whose programs builds fails its set-up.
  auto broken = std::make_shared<RecordingPlane>(EquiRenderObject::Setup(), "broken");
  broken->brokenPrograms = true;
  CaptureStdout();
  const int status = broken->Init(&context);
  GetCapturedStdout();
  EXPECT_NE(status, 0);
  plane.reset();
}

// One tile atlas laid out like the full cube frame of level 0, so that slice k sits in cell k. A
// frame that carries only the upper half of the slices shows blue (no background) elsewhere.
TEST_F(EngineTest, CubeTilesShowCarriedSlicesAndBlueWithoutThem) {
  const int pitch = 64, slice = 32;
  const float size = 60, offset = 2;
  auto tiles =
      std::make_shared<CubeTileEquiPlaneRenderObject>(EquiRenderObject::Setup(), "CubeEquiSlice");
  scene->AddChild(tiles);
  ASSERT_EQ(scene->Init(&context), 0);
  const std::vector<float> topDown = testing::CubeCoordinateFrame(pitch, size, offset, false);
  std::vector<float> atlas;
  const size_t row = size_t(3 * pitch) * 4;
  for (int y = 2 * pitch - 1; y >= 0; --y) {
    atlas.insert(atlas.end(), topDown.begin() + y * row, topDown.begin() + (y + 1) * row);
  }
  TextureData entry;
  entry.mediaTexture = ByteTexture(3 * pitch, 2 * pitch, atlas);
  tvq::DynsVideoLayer level;
  level.sliceGridCol = 6;
  level.sliceGridRow = 4;
  level.cubeInfo.cubeWidth = size;
  level.cubeInfo.extendWidth = offset;
  level.cubeInfo.cubeWidthReal = pitch;
  entry.frameMeta.tileTextureCount = 1;
  entry.frameMeta.grids = {{6, 4}};
  entry.frameMeta.sideData.pyrLevelIdx = 0;
  entry.frameMeta.sideData.tiling.sliceWidth = slice;
  entry.frameMeta.sideData.tiling.pyramidLayers = {level};
  for (int k = 0; k < 24; ++k) entry.frameMeta.sideData.sliceIndexes.push_back(k);
  qelengine::OrthographicCamera camera(-1, 1, 1, -1, -10, 10);
  const int w = 96, h = 48;
  for (const int carried : {24, 12}) {
    entry.frameMeta.sideData.sliceIndexes.resize(carried);
    auto frame = std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
    ASSERT_TRUE(tiles->IsFrameTextureDataValid(frame));
    ASSERT_TRUE(tiles->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
    const std::vector<uint8_t> out = Render(camera, w, h);
    EXPECT_EQ(tiles->SliceMap()[carried - 1], (carried - 1) / 65535.0f);
    EXPECT_EQ(tiles->SliceMap()[carried], 65535.0f);
    const auto [worst, blue] = CompareUnrolled(out, w, h);
    EXPECT_LT(worst, 2.5) << carried;
    if (carried == 24) {
      EXPECT_EQ(blue, 0);
    } else {
      EXPECT_GT(blue, w * h / 8);
    }
  }
  // A frame whose description is not valid is refused and changes nothing.
  TextureData invalid = entry;
  invalid.frameMeta.sideData.sliceIndexes.clear();
  auto refused = std::make_shared<FrameTextureData>(std::vector<TextureData>{invalid});
  EXPECT_FALSE(tiles->IsFrameTextureDataValid(refused));
  EXPECT_FALSE(tiles->UpdateMediaTextures(refused, tvq::ClipTime(0, 0.0)));
  const auto empty = std::make_shared<FrameTextureData>(std::vector<TextureData>{});
  EXPECT_FALSE(tiles->IsFrameTextureDataValid(empty));
  EXPECT_FALSE(tiles->UpdateMediaTextures(empty, tvq::ClipTime(0, 0.0)));
  tiles.reset();
}

// Slice numbers come with the frame: those of another level, as far below the level's start as
// 32 bits go, are passed over, and the level's own ones still find their cells.
TEST_F(EngineTest, CubeTileSliceNumbersFarBelowTheLevelArePassedOver) {
  auto tiles =
      std::make_shared<CubeTileEquiPlaneRenderObject>(EquiRenderObject::Setup(), "CubeEquiSlice");
  scene->AddChild(tiles);
  ASSERT_EQ(scene->Init(&context), 0);
  tvq::DynsVideoLayer level;
  level.sliceGridCol = 6;
  level.sliceGridRow = 4;
  level.cubeInfo.cubeWidth = 60;
  level.cubeInfo.extendWidth = 2;
  level.cubeInfo.cubeWidthReal = 64;
  TextureData entry;
  entry.mediaTexture = ByteTexture(4, 4, std::vector<float>(4 * 4 * 4, 0.5f));
  entry.frameMeta.tileTextureCount = 1;
  entry.frameMeta.grids = {{6, 4}};
  entry.frameMeta.sideData.pyrLevelIdx = 1;  // its slices start at 24
  entry.frameMeta.sideData.tiling.sliceWidth = 32;
  entry.frameMeta.sideData.tiling.pyramidLayers = {level, level};
  entry.frameMeta.sideData.sliceIndexes = {std::numeric_limits<int32_t>::min(), 25, -1, 24};
  auto frame = std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
  ASSERT_TRUE(tiles->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
  qelengine::OrthographicCamera camera(-1, 1, 1, -1, -10, 10);
  const support::LogCapture log;
  Render(camera, 8, 4);
  EXPECT_TRUE(log.Contains("(-2147483648 , 1024)"));
  EXPECT_EQ(tiles->SliceMap()[0], 3 / 65535.0f);
  EXPECT_EQ(tiles->SliceMap()[1], 1 / 65535.0f);
  EXPECT_EQ(tiles->SliceMap()[2], 65535.0f);
  tiles.reset();
}

// The slices, shuffled over three atlases, draw what the whole level frame draws. Where the frame
// lacks slices, a cube or equirectangular background shows in line with them, and without a
// background the lack shows blue.
TEST_F(EngineTest, CubeTilesOverThreeAtlasesDrawTheWholeFrame) {
  TiledCube tiled = MakeTiledCube();
  qelengine::OrthographicCamera camera(-1, 1, 1, -1, -10, 10);
  const int w = 96, h = 48;
  // The plain cube: the level's whole frame on the cube-map plane.
  std::vector<uint8_t> plain;
  {
    auto cube =
        std::make_shared<CubemapEquiPlaneRenderObject>(EquiRenderObject::Setup(), "CubemapEqui");
    scene->AddChild(cube);
    ASSERT_EQ(scene->Init(&context), 0);
    tvq::DynsCubeInfo layer(2);
    layer.cubeWidthReal = TiledCube::pitch;
    layer.cubeWidth = TiledCube::size;
    layer.extendWidth = TiledCube::offset;
    cube->SetRenderParams(layer);
    TextureData entry;
    entry.mediaTexture = tiled.cubeFrame;
    ASSERT_TRUE(cube->UpdateMediaTextures(
        std::make_shared<FrameTextureData>(std::vector<TextureData>{entry}),
        tvq::ClipTime(0, 0.0)));
    plain = Render(camera, w, h);
    scene->RemoveChild(cube);
  }
  auto tiles =
      std::make_shared<CubeTileEquiPlaneRenderObject>(EquiRenderObject::Setup(), "CubeEquiSlice");
  scene->AddChild(tiles);
  ASSERT_EQ(scene->Init(&context), 0);
  const struct {
    const char* name;
    int background;
    int carried;
  } cases[] = {{"all slices", 0, 24},
               {"some, no background", 0, 15},
               {"some, cube background", 2, 15},
               {"some, equirectangular background", 1, 15}};
  for (const auto& c : cases) {
    auto frame = tiled.Frame(c.background, c.carried);
    ASSERT_TRUE(tiles->IsFrameTextureDataValid(frame)) << c.name;
    ASSERT_TRUE(tiles->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0))) << c.name;
    const std::vector<uint8_t> out = Render(camera, w, h);
    EXPECT_EQ(tiles->SliceMap()[size_t(tiled.cellSlice[0])], 0.0f) << c.name;
    const auto [worst, blue] = CompareUnrolled(out, w, h);
    EXPECT_LT(worst, 2.5) << c.name;
    if (c.background == 0 && c.carried < 24) {
      EXPECT_GT(blue, w * h / 8) << c.name;
    } else {
      EXPECT_EQ(blue, 0) << c.name;
    }
    // Slices, and slices over the cube they were cut from, draw that cube.
    if (c.carried == 24 || c.background == 2) {
      EXPECT_LE(MaxDifferenceInside(out, plain, w, h), 2) << c.name;
    }
  }
  // A frame with fewer textures than its description names is refused whole: the previous
  // description, slice list and picture stay.
  const std::vector<uint8_t> before = Render(camera, w, h);
  const std::array<float, CubeTileRenderObject::kSliceMapWidth> map = tiles->SliceMap();
  auto frame = tiled.Frame(0, 24);
  std::vector<TextureData> entries = frame->GetTextureDatas();
  entries.pop_back();
  EXPECT_FALSE(tiles->UpdateMediaTextures(std::make_shared<FrameTextureData>(entries),
                                          tvq::ClipTime(0, 40.0)));
  EXPECT_EQ(Render(camera, w, h), before);
  EXPECT_EQ(tiles->SliceMap(), map);

  // Slices are numbered over the whole pyramid, this level's from 1040: one numbered below that,
  // or 1024 or more past it, lies outside the index map. It is left out as missing, and said so;
  // the others stay in place.
  entries = tiled.Frame(0, 24)->GetTextureDatas();
  for (TextureData& entry : entries) {
    entry.frameMeta.sideData.sliceIndexes[0] = 5;
    entry.frameMeta.sideData.sliceIndexes[1] = 1040 + 1024;
  }
  ASSERT_TRUE(tiles->UpdateMediaTextures(std::make_shared<FrameTextureData>(entries),
                                         tvq::ClipTime(0, 80.0)));
  const support::LogCapture log;
  const auto [worst, blue] = CompareUnrolled(Render(camera, w, h), w, h);
  EXPECT_TRUE(log.Contains("(5 , 1024)")) << log.text();
  EXPECT_TRUE(log.Contains("(2064 , 1024)")) << log.text();
  EXPECT_EQ(tiles->SliceMap()[size_t(tiled.cellSlice[0])], 65535.0f);
  EXPECT_EQ(tiles->SliceMap()[size_t(tiled.cellSlice[1])], 65535.0f);
  EXPECT_EQ(tiles->SliceMap()[size_t(tiled.cellSlice[2])], 2 / 65535.0f);
  EXPECT_LT(worst, 2.5);
  EXPECT_GT(blue, 0);
  tiles.reset();
}

// On the sphere both cube families show, along every view ray, that direction's own coordinate:
// the cube frame in both layouts and as an equirectangular frame, and the tiles alone or over
// either background, turned so that every face is seen.
TEST_F(EngineTest, CubePanoramasShowEachViewRaysDirection) {
  TiledCube tiled = MakeTiledCube();
  qelengine::PerspectiveCamera camera(float(kPi) / 2, 1, 0.01f, 100);
  const int w = 64, h = 64;
  const glm::vec3 x(1, 0, 0), y(0, 1, 0);
  const glm::mat4 one(1.0f);
  const glm::mat4 turns[] = {one,
                             glm::rotate(one, float(kPi) / 2, y),
                             glm::rotate(one, float(kPi), y),
                             glm::rotate(one, -float(kPi) / 2, y),
                             glm::rotate(one, 1.4f, x),
                             glm::rotate(glm::rotate(one, 0.7f, y), -1.4f, x)};
  const struct {
    const char* name;
    int layer;  // cube-map objects: the layer type; tile objects: the background type
    bool tiled;
    int carried;
  } cases[] = {
      {"standard cube", 2, false, 0},     {"equi-angular cube", 3, false, 0},
      {"unset layer", 0, false, 0},       {"tiles", 0, true, 24},
      {"tiles over a cube", 2, true, 15}, {"tiles over an equirectangular frame", 1, true, 15}};
  for (const auto& c : cases) {
    std::shared_ptr<SphericalRenderObject> object;
    std::shared_ptr<FrameTextureData> frame;
    if (c.tiled) {
      object = std::make_shared<CubeTilePanoramaRenderObject>("CubeSlice");
      frame = tiled.Frame(c.layer, c.carried);
    } else {
      auto cube = std::make_shared<CubemapPanoramaRenderObject>("Cubemap");
      object = cube;
      tvq::DynsCubeInfo layer(c.layer);
      layer.cubeWidthReal = TiledCube::pitch;
      layer.cubeWidth = TiledCube::size;
      layer.extendWidth = TiledCube::offset;
      cube->SetRenderParams(layer);
      TextureData entry;
      entry.mediaTexture = c.layer == 0   ? tiled.equirectFrame
                           : c.layer == 3 ? tiled.equiAngularFrame
                                          : tiled.cubeFrame;
      frame = std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
    }
    scene->AddChild(object);
    ASSERT_EQ(scene->Init(&context), 0) << c.name;
    ASSERT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0))) << c.name;
    for (size_t t = 0; t < std::size(turns); ++t) {
      object->SetSphereRotation(turns[t]);
      const std::vector<uint8_t> out = Render(camera, w, h);
      const glm::dmat3 inverse = glm::transpose(glm::dmat3(turns[t]));
      double worst = 0;
      for (int py = 0; py < h; ++py) {
        for (int px = 0; px < w; ++px) {
          const auto [u, flipped] = SphereCoordinate(inverse * ViewRay(px, py, w, h));
          const double v = 1 - flipped;
          if (u < 0.03 || u > 0.97 || v < 0.03 || v > 0.97) continue;
          const uint8_t* p = &out[(static_cast<size_t>(py) * w + px) * 4];
          worst = std::max({worst, std::abs(p[0] - 255 * u), std::abs(p[1] - 255 * v)});
        }
      }
      EXPECT_LT(worst, 2.5) << c.name << ", turn " << t;
    }
    scene->RemoveChild(object);
  }
}

// The same flat patches as RGB, NV12 and YUV frames in limited-range BT.709 draw alike on every
// object: the planes seen straight on and the spheres from their centre (the cube-map objects with
// an unset layer take the frame as equirectangular; the tile objects take it as the one atlas of a
// level of 3 x 2 slices). The objects take the colour matrix from the frame.
TEST_F(EngineTest, RgbNv12AndYuvFramesOfOnePictureAgree) {
  // The picture in four patches; its planes repeat across u.
  const int w = 64, h = 32;
  const FlatPatches patches = MakeFlatPatches(w, h, w);
  const Sampling repeatU{false, true};
  const std::vector<std::shared_ptr<MediaTexture>> textures = {
      RgbaTexture(w, h, patches.rgba.data()),
      PlanarTexture(ColorFormat::NV12, w, h, {patches.luma, patches.chroma}, repeatU),
      PlanarTexture(ColorFormat::YUV420P, w, h, {patches.luma, patches.cb, patches.cr}, repeatU)};
  ASSERT_EQ(textures[1]->GetColorFormatName(), "NV12");
  ASSERT_EQ(textures[2]->GetColorFormatName(), "YUV");
  std::vector<std::shared_ptr<FrameTextureData>> plainFrames;
  for (const auto& texture : textures) {
    TextureData entry;
    entry.mediaTexture = texture;
    plainFrames.push_back(std::make_shared<FrameTextureData>(std::vector<TextureData>{entry}));
  }
  // A cube of pitch 32 cut into slices of its pitch, all carried in one atlas in their order.
  tvq::VideoFrameMeta meta;
  tvq::DynsVideoLayer level;
  level.sliceGridCol = 3;
  level.sliceGridRow = 2;
  level.cubeInfo.cubeWidth = 32;
  level.cubeInfo.cubeWidthReal = 32;
  meta.tileTextureCount = 1;
  meta.grids = {{3, 2}};
  meta.sideData.pyrLevelIdx = 0;
  meta.sideData.tiling.sliceWidth = 32;
  meta.sideData.tiling.pyramidLayers = {level};
  meta.sideData.sliceIndexes = {0, 1, 2, 3, 4, 5};
  std::vector<std::shared_ptr<FrameTextureData>> tiledFrames;
  for (const auto& frame : FlatPatchFrames(96, 64, 48)) {
    std::vector<TextureData> entries = frame->GetTextureDatas();
    entries[0].frameMeta = meta;
    tiledFrames.push_back(std::make_shared<FrameTextureData>(entries));
  }

  qelengine::OrthographicCamera flat(-1, 1, 1, -1, -10, 10);
  qelengine::PerspectiveCamera centre(float(kPi) / 2, 2, 0.01f, 100);
  const EquiRenderObject::Setup setup;
  EquiRenderObject::Setup mercatorSetup;
  mercatorSetup.maxVerticalAngle = 1.4844222f;
  const struct {
    const char* name;
    std::function<std::shared_ptr<SphericalRenderObject>()> make;
    qelengine::Camera* camera;
    const std::vector<std::shared_ptr<FrameTextureData>>* frames;
  } cases[] = {
      {"plane", [&] { return std::make_shared<EquiPlaneRenderObject>(setup, "plane"); }, &flat,
       &plainFrames},
      {"cube-map plane",
       [&] { return std::make_shared<CubemapEquiPlaneRenderObject>(setup, "cube"); }, &flat,
       &plainFrames},
      {"Mercator plane",
       [&] { return std::make_shared<MercatorPlaneRenderObject>(mercatorSetup, "mercator"); },
       &flat, &plainFrames},
      {"tile plane",
       [&] { return std::make_shared<CubeTileEquiPlaneRenderObject>(setup, "CubeEquiSlice"); },
       &flat, &tiledFrames},
      {"sphere", [&] { return std::make_shared<EquiSphereRenderObject>(setup, "sphere"); }, &centre,
       &plainFrames},
      {"cube-map sphere", [&] { return std::make_shared<CubemapPanoramaRenderObject>("Cubemap"); },
       &centre, &plainFrames},
      {"tile sphere", [&] { return std::make_shared<CubeTilePanoramaRenderObject>("CubeSlice"); },
       &centre, &tiledFrames},
  };
  const int ow = 96, oh = 48;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<SphericalRenderObject> object = c.make();
    scene->AddChild(object);
    ASSERT_EQ(scene->Init(&context), 0);
    std::vector<uint8_t> drawn[3];
    for (int f = 0; f < 3; ++f) {
      ASSERT_TRUE(object->UpdateMediaTextures((*c.frames)[f], tvq::ClipTime(0, 0.0)));
      EXPECT_EQ(object->GetColorFormat(),
                (*c.frames)[f]->GetTextureData(0).mediaTexture->GetColorFormatName());
      drawn[f] = Render(*c.camera, ow, oh);
    }
    for (int f = 1; f < 3; ++f) {
      SCOPED_TRACE(f == 1 ? "NV12" : "YUV");
      const PatchComparison inside = CompareInsidePatches(drawn[0], drawn[f], ow, oh);
      EXPECT_GT(inside.compared, ow * oh / 3);
      EXPECT_LE(inside.worst, 3);
    }
    scene->RemoveChild(object);
  }
}

// The overlay shows the frame's clip time, rounded to whole milliseconds, as a readable QR code.
TEST_F(EngineTest, TimeOverlayDecodesToTheFrameTime) {
  EquiRenderObject::Setup setup;
  auto plane = std::make_shared<EquiPlaneRenderObject>(setup, "EquiPlaneRenderObject");
  scene->AddChild(plane);
  ASSERT_EQ(scene->Init(&context), 0);
  TextureData entry;
  entry.mediaTexture = CoordinateTexture(64, 32);
  auto frame = std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
  tvq::ClipTime time(0, 100.0);
  time.clipSrcTime = tvq::PwTime::FromMs(1234.5);
  ASSERT_TRUE(plane->UpdateMediaTextures(frame, time));

  const int w = 640, h = 480;
  const Id target =
      gfx->CreateTexture(qelengine::TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8));
  const Id pass = gfx->CreateRenderPass(qelengine::PassSetup::From(target));
  gfx->BeginPass(pass);
  plane->DrawTimeQrCode();
  gfx->EndPass();
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  gfx->SetReadFrameFlip(true);  // row 0 at the top, as on a screen
  gfx->ReadFrame(0, 0, w, h, PixelFormat::RGBA8, rgba.data(), pass);
  gfx->SetReadFrameFlip(false);
  std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (size_t i = 0; i < rgba.size(); i += 4) pgm.push_back(static_cast<char>(rgba[i]));
  const support::TempDir dir;
  std::ofstream(dir / "overlay.pgm", std::ios::binary) << pgm;
  EXPECT_EQ(support::CommandOutput({"/usr/bin/zbarimg", "--raw", "-q", dir / "overlay.pgm"}),
            "1235\n");
  plane.reset();
}

TEST(MercatorLimitTest, YOfTheLatitudeLimitStaysFinite) {
  const struct {
    float limit;
    float want;
  } cases[] = {
      {0, 0}, {1.0471976f, 1.3169579f}, {1.4844222f, 3.1415927f}, {-1.0471976f, -1.3169579f}};
  for (const auto& c : cases) EXPECT_NEAR(MercatorLimitY(c.limit), c.want, 2e-5f) << c.limit;
  for (float beyond : {1.5707964f, 2.0f, -3.0f}) {
    EXPECT_TRUE(std::isfinite(MercatorLimitY(beyond))) << beyond;
    EXPECT_GT(std::abs(MercatorLimitY(beyond)), 9.0f) << beyond;
  }
}

}  // namespace
}  // namespace qelrender
