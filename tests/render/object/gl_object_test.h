// What the suites that draw render objects on llvmpipe share: the engine with a scene, media
// textures made from pixels in memory, one picture of flat patches as RGB, NV12 and planar YUV
// frames, and drawing the scene into a target that is read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/gfx/gfx.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_object.h"
#include "model/render_model_fixture.h"
#include "render/model/color_format.h"
#include "render/model/frame_texture_data.h"
#include "render/model/media_texture.h"

namespace qelrender {

// How a texture is sampled: always linearly, each axis clamped to the edge or repeated.
struct Sampling {
  bool clampU = true;
  bool clampV = true;
};
inline constexpr Sampling kClampToEdge{true, true};
inline constexpr Sampling kRepeat{false, false};

// One picture of four flat patches in limited-range BT.709: two rows of two, each `side` wide and
// h / 2 high, repeated to the right. `rgba` is what the BT.709 matrix makes of the patches,
// rounded; the planes are 8-bit luma and chroma of half the resolution, interleaved for NV12
// (`chroma`) and apart for planar YUV (`cb`, `cr`).
struct FlatPatches {
  std::vector<uint8_t> rgba, luma, chroma, cb, cr;
};
FlatPatches MakeFlatPatches(int w, int h, int side);

// Inside the patches only: chroma has half the resolution, so it blends across their borders.
// Compares the pixels of `got` with those of `expected` (both w x h RGBA) where every channel of
// `expected` stays within 1 level over the 7 x 7 neighbourhood; alpha is not compared.
struct PatchComparison {
  int compared = 0;
  int worst = 0;  // the largest difference in a channel, in levels
};
PatchComparison CompareInsidePatches(const std::vector<uint8_t>& expected,
                                     const std::vector<uint8_t>& got, int w, int h);

// The largest difference of two pictures in a byte, 256 when their sizes differ.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The scene the object tests draw: an engine on an offscreen surface (failing without one) and an
// empty scene, released before the engine.
class GlObjectTest : public ModelEngineTest {
 protected:
  void TearDown() override;

  static std::shared_ptr<qelengine::Scene> NewScene();

  // A media texture over `w` x `h` RGBA pixels, rows from the bottom.
  std::shared_ptr<MediaTexture> RgbaTexture(int w, int h, const uint8_t* pixels,
                                            Sampling sampling = kClampToEdge);
  // A media texture of NV12 (two planes) or planar YUV (three) from its planes. The frame's own
  // planes are stand-ins; the objects draw from the engine's plane textures.
  std::shared_ptr<MediaTexture> PlanarTexture(ColorFormat format, int w, int h,
                                              const std::vector<std::vector<uint8_t>>& planes,
                                              Sampling sampling = kClampToEdge);
  // A frame of these textures, one entry each; the textures stay until the test ends.
  std::shared_ptr<FrameTextureData> KeptFrame(
      const std::vector<std::shared_ptr<MediaTexture>>& entries);
  // MakeFlatPatches(w, h, side) as an RGB, an NV12 and a planar YUV frame, in that order, clamped
  // to the edge and kept until the test ends.
  std::vector<std::shared_ptr<FrameTextureData>> FlatPatchFrames(int w, int h, int side);

  // Draws `scene` through `camera` into a new w x h target, cleared with `clear` or the pass's
  // own values, and reads it back: RGBA rows from the bottom. With `preparedFirst` the objects
  // prepare before the pass begins, as the render models and the engine draw; else inside it.
  std::vector<uint8_t> RenderScene(qelengine::Scene& scene, qelengine::Camera& camera, int w, int h,
                                   bool preparedFirst,
                                   const std::optional<qelengine::PassClearValues>& clear = {});
  // The fixture's scene, prepared inside the pass.
  std::vector<uint8_t> Render(qelengine::Camera& camera, int w, int h,
                              const std::optional<qelengine::PassClearValues>& clear = {}) {
    return RenderScene(*scene, camera, w, h, false, clear);
  }

  std::shared_ptr<qelengine::Scene> scene = NewScene();
  std::vector<std::shared_ptr<MediaTexture>> textures;
};

}  // namespace qelrender
