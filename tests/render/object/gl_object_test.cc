/*
 * Makes pictures of known colours, uploads them as media textures and reads back what a scene
 * draws, so that a test can measure the error in levels. One set of patches yields an RGB, an NV12
 * and a planar YUV frame, which should therefore look alike once drawn. The textures of these
 * frames are held in the fixture's `textures`, while RenderScene draws into a target of its own on
 * each call. Everything goes through the fixture's `gfx`, so scene and textures have to go before
 * the base class tears down.
 */
#include "object/gl_object_test.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "render/model/stex.h"
#include "render/model/texture_frame.h"

namespace qelrender {
namespace {

using qelengine::Id;
using qelengine::PixelFormat;

// Y, Cb and Cr of the four patches, 8-bit limited range.
constexpr int kPatches[4][3] = {{40, 100, 180}, {120, 128, 128}, {200, 60, 150}, {90, 170, 70}};
// The patches' neighbourhood: pixels this far from the one compared in x and y.
constexpr int kReach = 3;

// An axis that is not clamped keeps the wrap mode that FromPixelData set.
qelengine::TextureSetup LinearSetup(int w, int h, PixelFormat::Code format, Sampling sampling) {
  qelengine::TextureSetup setup = qelengine::TextureSetup::FromPixelData(w, h, 1, format);
  setup.Sampler.MinFilter = qelengine::TextureFilterMode::Linear;
  setup.Sampler.MagFilter = qelengine::TextureFilterMode::Linear;
  if (sampling.clampU) setup.Sampler.WrapU = qelengine::TextureWrapMode::ClampToEdge;
  if (sampling.clampV) setup.Sampler.WrapV = qelengine::TextureWrapMode::ClampToEdge;
  return setup;
}

}  // namespace

FlatPatches MakeFlatPatches(int w, int h, int side) {
  FlatPatches out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Each patch covers side / 2 columns and h / 2 rows, and `% 2` starts the pair again after
      // `side` columns. With h = 32 and side = 32, pixel (40, 20) has row 40 / 32 = 1 and column
      // 80 / 32 = 2, which wraps to 0, so it takes kPatches[2].
      const int* p = kPatches[(y * 2 / h) * 2 + (x * 2 / side) % 2];
      const double Y = (p[0] - 16) / 219.0, U = (p[1] - 128) / 224.0, V = (p[2] - 128) / 224.0;
      // The clamp matters for patch 0, whose blue comes out near -0.12 and would not fit a byte.
      // Patch 1 has neutral chroma, so all three colours are 104 / 219 * 255, rounded to 121.
      for (double c : {Y + 1.5748 * V, Y - 0.1873 * U - 0.4681 * V, Y + 1.8556 * U, 1.0}) {
        out.rgba.push_back(static_cast<uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255)));
      }
      out.luma.push_back(static_cast<uint8_t>(p[0]));
      // One chroma sample stands for each 2 x 2 block. Keep w and h even: PlanarTexture sizes the
      // chroma planes as w / 2 by h / 2, while an odd width would put (w + 1) / 2 samples in a row
      // here.
      if (x % 2 == 0 && y % 2 == 0) {
        out.chroma.insert(out.chroma.end(), {uint8_t(p[1]), uint8_t(p[2])});
        out.cb.push_back(uint8_t(p[1]));
        out.cr.push_back(uint8_t(p[2]));
      }
    }
  }
  return out;
}

// Only `expected` decides which pixels count, so a wrong drawing cannot shrink the set. A 32 x 32
// picture with side 32 has 16 x 16 patches, of which the inner 10 x 10 remain, 400 pixels in all.
// A picture under 7 pixels in either direction compares nothing and leaves `worst` at 0, so look
// at `compared` as well. `got` must be at least as long as `expected`.
PatchComparison CompareInsidePatches(const std::vector<uint8_t>& expected,
                                     const std::vector<uint8_t>& got, int w, int h) {
  auto at = [&](int x, int y, int c) { return int(expected[(size_t(y) * w + x) * 4 + c]); };
  PatchComparison result;
  for (int py = kReach; py < h - kReach; ++py) {
    for (int px = kReach; px < w - kReach; ++px) {
      bool interior = true;
      for (int dy = -kReach; dy <= kReach && interior; ++dy) {
        for (int dx = -kReach; dx <= kReach && interior; ++dx) {
          for (int c = 0; c < 3; ++c) {
            interior &= std::abs(at(px + dx, py + dy, c) - at(px, py, c)) <= 1;
          }
        }
      }
      if (!interior) continue;
      ++result.compared;
      const size_t i = (size_t(py) * w + px) * 4;
      for (int c = 0; c < 3; ++c) {
        result.worst = std::max(result.worst, std::abs(int(got[i + c]) - int(expected[i + c])));
      }
    }
  }
  return result;
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    worst = std::max(worst, std::abs(a[i] - b[i]));
  }
  // Two bytes differ by at most 255, so 256 exceeds any tolerance a test could set for pictures of
  // equal size.
  return a.size() == b.size() ? worst : 256;
}

void GlObjectTest::TearDown() {
  // The order counts: the scene goes first, then the fixture's hold on the textures, and the base
  // class comes last because the textures were made with its `gfx`.
  scene.reset();
  textures.clear();
  ModelEngineTest::TearDown();
}

// Static because it initialises the member `scene`, which happens while the fixture is
// constructed, before SetUp runs.
std::shared_ptr<qelengine::Scene> GlObjectTest::NewScene() {
  return std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
}

std::shared_ptr<MediaTexture> GlObjectTest::RgbaTexture(int w, int h, const uint8_t* pixels,
                                                        Sampling sampling) {
  // The texture is created between push and pop, and the same label goes to the MediaTexture with
  // the id. `pixels` must hold w * h * 4 bytes, 8192 for 64 x 32.
  const qelengine::ResourceLabel label = gfx->PushResourceLabel();
  const Id texture = gfx->CreateTexture(LinearSetup(w, h, PixelFormat::RGBA8, sampling), pixels,
                                        static_cast<int32_t>(static_cast<size_t>(w) * h * 4));
  gfx->PopResourceLabel();
  return std::make_shared<MediaTexture>(gfx, w, h, texture, label);
}

std::shared_ptr<MediaTexture> GlObjectTest::PlanarTexture(
    ColorFormat format, int w, int h, const std::vector<std::vector<uint8_t>>& planes,
    Sampling sampling) {
  QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
  std::vector<std::unique_ptr<STex>> natives;
  for (size_t i = 0; i < planes.size(); ++i) {
    GLuint name = 0;
    // This needs a current GL context. It only generates a name per plane; the pixels go into the
    // engine's textures below.
    gl->glGenTextures(1, &name);
    natives.push_back(std::make_unique<STex>(name, 0, STex::kOwnedGlTexture));
  }
  auto textureFrame =
      std::make_shared<TextureFrame>(std::move(natives), w, h, format, 1, 0, false, false);
  const qelengine::ResourceLabel label = gfx->PushResourceLabel();
  std::vector<Id> ids;
  for (size_t i = 0; i < planes.size(); ++i) {
    // Plane 0 is luma at full size. The number of planes, not `format`, picks the chroma layout,
    // so the two must agree: for 64 x 32, two planes mean 2048 bytes of luma and 1024 of RG8
    // chroma, three mean 2048 and twice 512 of R8.
    const bool full = i == 0;
    const bool interleaved = !full && planes.size() == 2;
    ids.push_back(
        gfx->CreateTexture(LinearSetup(full ? w : w / 2, full ? h : h / 2,
                                       interleaved ? PixelFormat::RG8 : PixelFormat::R8, sampling),
                           planes[i].data(), static_cast<int32_t>(planes[i].size())));
  }
  gfx->PopResourceLabel();
  return std::make_shared<MediaTexture>(gfx, w, h, ids, label, textureFrame);
}

std::shared_ptr<FrameTextureData> GlObjectTest::KeptFrame(
    const std::vector<std::shared_ptr<MediaTexture>>& entries) {
  std::vector<TextureData> data(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    data[i].mediaTexture = entries[i];
    textures.push_back(entries[i]);
  }
  return std::make_shared<FrameTextureData>(data);
}

std::vector<std::shared_ptr<FrameTextureData>> GlObjectTest::FlatPatchFrames(int w, int h,
                                                                             int side) {
  const FlatPatches patches = MakeFlatPatches(w, h, side);
  std::vector<std::shared_ptr<FrameTextureData>> frames;
  frames.push_back(KeptFrame({RgbaTexture(w, h, patches.rgba.data())}));
  frames.push_back(
      KeptFrame({PlanarTexture(ColorFormat::NV12, w, h, {patches.luma, patches.chroma})}));
  frames.push_back(KeptFrame(
      {PlanarTexture(ColorFormat::YUV420P, w, h, {patches.luma, patches.cb, patches.cr})}));
  return frames;
}

std::vector<uint8_t> GlObjectTest::RenderScene(
    qelengine::Scene& scene, qelengine::Camera& camera, int w, int h, bool preparedFirst,
    const std::optional<qelengine::PassClearValues>& clear) {
  const Id target = gfx->CreateTexture(
      qelengine::TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::DEPTH));
  const Id pass = gfx->CreateRenderPass(qelengine::PassSetup::From(target, target));
  // The viewport is set before either way of preparing, and the scene keeps it after the call.
  scene.viewport[2] = w;
  scene.viewport[3] = h;
  // Preparing and cleaning up sit on the same side of the pass: both outside it with
  // `preparedFirst`, both inside it otherwise.
  if (preparedFirst) scene.OnBeforeRenderPass(&camera, glm::vec4(0, 0, w, h));
  if (clear) {
    gfx->BeginPass(pass, *clear);
  } else {
    gfx->BeginPass(pass);
  }
  if (!preparedFirst) scene.OnBeforeRenderPass(&camera, glm::vec4(0, 0, w, h));
  scene.OnRender(&camera);
  if (!preparedFirst) scene.OnAfterRenderPass(&camera);
  gfx->EndPass();
  if (preparedFirst) scene.OnAfterRenderPass(&camera);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  // Read after EndPass, from `pass` itself, so the result holds the finished drawing.
  gfx->ReadFrame(0, 0, w, h, PixelFormat::RGBA8, out.data(), pass);
  return out;
}

}  // namespace qelrender
