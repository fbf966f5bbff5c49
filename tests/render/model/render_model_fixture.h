// An engine on an offscreen surface, textures made from pixels in memory, a render target to draw
// models into, and the analytic sphere picture that the model tests compare against.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "render/model/frame_texture_data.h"
#include "render/model/media_texture.h"
#include "render/model/render_model.h"
#include "support/files.h"
#include "support/process.h"

namespace qelrender {

// The test picture: smooth colour waves over the sphere and Gaussian markers at known directions.
// Directions are those of the picture itself: longitude -pi..pi left to right with 0 at the
// centre column looking along +z, x = cos(lat) sin(lon), y = sin(lat), z = cos(lat) cos(lon).
inline constexpr char kSpherePictureScript[] = R"(
import sys, numpy as np
w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
markers = np.array([float(v) for v in sys.argv[4:]]).reshape(-1, 3)
lon = ((np.arange(w) + 0.5) / w - 0.5) * 2 * np.pi
lat = (0.5 - (np.arange(h) + 0.5) / h) * np.pi
lon, lat = np.meshgrid(lon, lat)
d = np.stack([np.cos(lat) * np.sin(lon), np.sin(lat), np.cos(lat) * np.cos(lon)], -1)
r = 0.5 + 0.25 * np.sin(3 * lon + 0.5) * np.cos(lat) + 0.15 * d[..., 1]
g = 0.5 + 0.25 * np.cos(2 * lon - 2 * lat) * np.cos(lat) ** 2 + 0.1 * d[..., 0]
b = 0.5 + 0.2 * np.sin(4 * lat + lon) * np.cos(lat) - 0.1 * d[..., 2]
img = np.stack([r, g, b], -1)
for m in markers:
    m = m / np.linalg.norm(m)
    angle = np.arccos(np.clip(d @ m, -1, 1))
    img += np.exp(-(angle / 0.03) ** 2)[..., None] * (np.array([1.0, 0.0, 1.0]) - img)
np.clip(np.rint(img * 255), 0, 255).astype(np.uint8).tofile(path)
)";

class ModelEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context.core()->Setup();
    gfx = context.gfx();
    gfx->Setup(qelengine::GfxSetup::Offscreen());
    ASSERT_TRUE(gfx->IsValid()) << "no OpenGL context";
  }
  void TearDown() override {
    if (gfx->IsValid()) gfx->Discard();
    context.core()->Discard();
  }

  // Live GL objects of a kind, after the engine has collected what was released.
  int32_t LiveResources(qelengine::GfxResourceType::Code type) {
    gfx->GarbageCollect();
    return gfx->QueryPoolInfo(type).NumUsedSlots;
  }

  // The picture as RGB rows from the top, written by the script above.
  std::vector<uint8_t> SpherePicture(int w, int h, const std::vector<glm::vec3>& markers = {}) {
    const std::string path = dir / "sphere.rgb";
    std::vector<std::string> args = {std::to_string(w), std::to_string(h), path};
    for (const glm::vec3& m : markers) {
      for (int i = 0; i < 3; ++i) args.push_back(std::to_string(m[i]));
    }
    support::RunPython(kSpherePictureScript, args);
    const std::string bytes = support::ReadFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }

  // A media texture over RGB rows from the top, uploaded bottom row first as the texture
  // utilities do.
  std::shared_ptr<MediaTexture> RgbTexture(int w, int h, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> rgba;
    rgba.reserve(static_cast<size_t>(w) * h * 4);
    for (int y = h - 1; y >= 0; --y) {
      const uint8_t* row = &rgb[static_cast<size_t>(y) * w * 3];
      for (int x = 0; x < w; ++x)
        rgba.insert(rgba.end(), {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255});
    }
    const qelengine::ResourceLabel label = gfx->PushResourceLabel();
    qelengine::TextureSetup setup =
        qelengine::TextureSetup::FromPixelData(w, h, 1, qelengine::PixelFormat::RGBA8);
    setup.Sampler.MinFilter = qelengine::TextureFilterMode::Linear;
    setup.Sampler.MagFilter = qelengine::TextureFilterMode::Linear;
    setup.Sampler.WrapV = qelengine::TextureWrapMode::ClampToEdge;
    const qelengine::Id texture =
        gfx->CreateTexture(setup, rgba.data(), static_cast<int32_t>(rgba.size()));
    gfx->PopResourceLabel();
    return std::make_shared<MediaTexture>(gfx, w, h, texture, label);
  }

  static std::shared_ptr<FrameTextureData> FrameOf(std::shared_ptr<MediaTexture> texture,
                                                   std::shared_ptr<tvq::MediaSample> sample = {}) {
    TextureData entry;
    entry.mediaTexture = std::move(texture);
    entry.sample = std::move(sample);
    return std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
  }

  // A decoded sample of the main (0) or the secondary (1) stream.
  static std::shared_ptr<tvq::MediaSample> SampleOfStream(int32_t stream) {
    auto sample = std::make_shared<tvq::MediaSample>(tvq::FramePtr());
    sample->GetMeta()->secondaryTarget = stream;
    return sample;
  }

  // Makes the render target the model draws into.
  void MakeTarget(int w, int h) {
    targetTexture = gfx->CreateTexture(qelengine::TextureSetup::RenderTarget2D(
        w, h, qelengine::PixelFormat::RGBA8, qelengine::PixelFormat::DEPTH));
    target.pass = gfx->CreateRenderPass(qelengine::PassSetup::From(targetTexture, targetTexture));
    target.clearValues = qelengine::PassClearValues::Clear(glm::vec4(0, 0, 0, 1));
    targetWidth = w;
    targetHeight = h;
  }

  // Draws the model over the whole target and reads it back as RGB rows from the top.
  std::vector<uint8_t> DrawModel(RenderModel& model) {
    model.SetRenderTarget(&target);
    model.Draw(glm::vec4(0, 0, targetWidth, targetHeight));
    std::vector<uint8_t> rgba(static_cast<size_t>(targetWidth) * targetHeight * 4);
    gfx->ReadFrame(0, 0, targetWidth, targetHeight, qelengine::PixelFormat::RGBA8, rgba.data(),
                   target.pass);
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(targetWidth) * targetHeight * 3);
    for (int y = targetHeight - 1; y >= 0; --y) {
      for (int x = 0; x < targetWidth; ++x) {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * targetWidth + x) * 4];
        rgb.insert(rgb.end(), {p[0], p[1], p[2]});
      }
    }
    return rgb;
  }

  // The centroid, in pixels, of what changed between two pictures within `radius` of (x, y);
  // the weight it found goes to `weight`.
  static glm::dvec2 ChangeCentroid(const std::vector<uint8_t>& plain,
                                   const std::vector<uint8_t>& marked, int w, int h, double x,
                                   double y, double radius, double& weight) {
    double sum = 0, sx = 0, sy = 0;
    for (int py = 0; py < h; ++py) {
      for (int px = 0; px < w; ++px) {
        if (std::hypot(px + 0.5 - x, py + 0.5 - y) > radius) continue;
        const size_t i = (static_cast<size_t>(py) * w + px) * 3;
        double change = 0;
        for (int c = 0; c < 3; ++c) change += std::abs(marked[i + c] - plain[i + c]);
        sum += change, sx += change * (px + 0.5), sy += change * (py + 0.5);
      }
    }
    weight = sum;
    return sum > 0 ? glm::dvec2(sx / sum, sy / sum) : glm::dvec2(-1);
  }

  // The scene direction of a picture point (u right, v down): the picture's own direction, u = 0
  // along +z and growing towards -x, turned half a turn about y.
  static glm::vec3 SceneDirection(double u, double v) {
    const double theta = 2 * M_PI * u, phi = M_PI * v;
    return glm::vec3(std::sin(theta) * std::sin(phi), std::cos(phi),
                     -std::cos(theta) * std::sin(phi));
  }

  // The same point as the fixture script's direction.
  static glm::vec3 PictureDirection(double u, double v) {
    const double lon = (u - 0.5) * 2 * M_PI, lat = (0.5 - v) * M_PI;
    return glm::vec3(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon));
  }

  // The picture, RGB rows from the top, through one of ffmpeg's video filters.
  std::vector<uint8_t> FfmpegFiltered(const std::vector<uint8_t>& picture, int pw, int ph,
                                      const std::string& filter) {
    const std::string in = dir / "in.rgb", out = dir / "out.rgb";
    support::WriteFile(in, std::string(picture.begin(), picture.end()));
    support::CommandOutput({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                            "-s", std::to_string(pw) + "x" + std::to_string(ph), "-i", in, "-vf",
                            filter, "-f", "rawvideo", "-pix_fmt", "rgb24", out});
    const std::string bytes = support::ReadFile(out);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }

  // Draws the model on the sphere picture and on the same picture with markers at `points`
  // (picture u, v), and expects each marker's change centred within a pixel of where the model's
  // SpherePosToViewPoint puts the point's scene direction. Within `radius` pixels of that place
  // the change must weigh more than `minWeight`.
  template <typename Model>
  void ExpectMarkersWhereTheModelSays(Model& model, int pw, int ph,
                                      const std::vector<glm::dvec2>& points, double radius,
                                      double minWeight) {
    std::vector<glm::vec3> markers;
    for (const glm::dvec2& p : points) markers.push_back(PictureDirection(p.x, p.y));
    ASSERT_TRUE(model.UpdateMediaTexture({FrameOf(RgbTexture(pw, ph, SpherePicture(pw, ph)))},
                                         tvq::ClipTime(0, 0.0)));
    const std::vector<uint8_t> plain = DrawModel(model);
    ASSERT_TRUE(model.UpdateMediaTexture(
        {FrameOf(RgbTexture(pw, ph, SpherePicture(pw, ph, markers)))}, tvq::ClipTime(0, 0.0)));
    const std::vector<uint8_t> marked = DrawModel(model);
    const int w = targetWidth, h = targetHeight;
    for (const glm::dvec2& p : points) {
      SCOPED_TRACE(::testing::Message() << "marker at " << p.x << ", " << p.y);
      const glm::vec3 direction = SceneDirection(p.x, p.y);
      glm::vec2 view;
      ASSERT_TRUE(model.SpherePosToViewPoint(direction, view));
      double weight = 0;
      const glm::dvec2 centre =
          ChangeCentroid(plain, marked, w, h, view.x * w, view.y * h, radius, weight);
      ASSERT_GT(weight, minWeight);
      EXPECT_NEAR(centre.x, view.x * w, 1.0);
      EXPECT_NEAR(centre.y, view.y * h, 1.0);
      glm::vec3 back;
      ASSERT_TRUE(model.ViewPointToSpherePos(view, back));
      EXPECT_LT(glm::length(back - direction), 1e-4);
    }
  }

  static double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    const double mse = sum / static_cast<double>(a.size());
    return mse == 0 ? 100.0 : 10 * std::log10(255.0 * 255.0 / mse);
  }

  qelengine::AppContext context;
  qelengine::Gfx* gfx = nullptr;
  support::TempDir dir;
  qelengine::Id targetTexture;
  RenderTarget target;
  int targetWidth = 0, targetHeight = 0;
};

}  // namespace qelrender
