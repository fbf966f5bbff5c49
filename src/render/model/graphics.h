// Draws a texture as a quad into the render pass the caller has begun: plain, box-filtered, or with
// repeat or mirror padding; and draws a CPU bitmap at its own size. Each draw sets its viewport.
// An id that names no live texture, or a viewport whose values are no number or past 2^31 pixels,
// draws nothing, after an error line.
//
// Threads: the thread that owns the engine's GL context.
#pragma once

#include <cstdint>
#include <optional>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "engine/core/app_context.h"
#include "engine/core/resource/id.h"
#include "engine/gfx/gfx_setup.h"

namespace qelengine {
class Gfx;
}  // namespace qelengine

namespace qelrender {

// Whether every value of a viewport (x, y, width, height) is a number of pixels that an int holds.
bool IsPixelRectangle(const glm::vec4& viewport);

class Graphics {
 public:
  struct DrawParams {
    std::optional<bool> flipY;
    std::optional<bool> swapRedBlue;
    std::optional<glm::vec4> viewport;       // x, y, width, height in pixels
    std::optional<glm::mat4> textureMatrix;  // plain quad draw only
  };

  // Where DrawBitmap keeps its texture between calls; the owner destroys the label.
  struct BitmapCache {
    qelengine::Id texture;
    int32_t label = -1;
    qelengine::Gfx* gfx = nullptr;
  };

  explicit Graphics(qelengine::AppContext* context);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  void Release();

  void DrawQuad(const qelengine::Id& texture, const DrawParams& params);
  // Averages texel boxes when the texture is larger than the framebuffer.
  void DrawQuadBoxFiltered(const qelengine::Id& texture, const DrawParams& params);
  // The padded draws take sizes above 0 and below 2^31 pixels; others draw nothing, after an error
  // line.
  // Pads the image's sides with its opposite ends; the heights must agree.
  void DrawQuadWithRepeatPadding(const qelengine::Id& texture, const DrawParams& params,
                                 const glm::vec2& imageSize, const glm::vec2& bufferSize);
  // Mirrors the image beyond its far edges in u and v.
  void DrawQuadWithMirrorPadding(const qelengine::Id& texture, const DrawParams& params,
                                 const glm::vec2& imageSize, const glm::vec2& bufferSize);
  // One byte per pixel for one channel, else RGBA; placed at fractions of the framebuffer.
  void DrawBitmap(const uint8_t* pixels, int width, int height, int channels, float xFraction,
                  float yFraction, BitmapCache* cache);

  qelengine::Id CreateQuadPipeline(const qelengine::DisplayInfo& display);
  qelengine::Id CreateNormalPipeline(const qelengine::DisplayInfo& display);
  // Kind 1 repeat, 2 mirror; anything else gives an invalid id.
  qelengine::Id CreatePaddingPipeline(const qelengine::DisplayInfo& display, int kind);

 private:
  qelengine::Gfx* gfx() const;
  // Binds the quad with `texture` to `pipeline` and sets the viewport: the params' rectangle, else
  // the whole framebuffer.
  void BindQuad(const qelengine::Id& pipeline, const qelengine::Id& texture,
                const DrawParams& params);
  void Draw(const qelengine::Id& pipeline, const qelengine::Id& texture, const DrawParams& params,
            const void* vsParams, int vsBytes, int fsSlot, const void* fsParams, int fsBytes);
  // Draws with the padding pipeline of `kind`; `fsParams` is the padding program's block.
  void DrawPadded(int kind, const qelengine::Id& texture, const DrawParams& params,
                  const float (&fsParams)[4]);

  qelengine::AppContext* appContext_;
  int32_t label_ = -1;
  qelengine::Id quadMesh_;
};

}  // namespace qelrender
