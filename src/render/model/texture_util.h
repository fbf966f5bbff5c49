// Engine textures from CPU pixels: 8-bit RGB or RGBA from an encoded image asset or from raw rows,
// and streamed image resources of any format that render objects refill every frame.
//
// Rows are top first and tightly packed; unless `keepRowOrder` is set they are reversed to the
// bottom-up order of GL textures before upload. Render thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/app_context.h"
#include "engine/core/resource/id.h"
#include "engine/gfx/texture_setup.h"
#include "render/stitcher/stitch_records.h"

namespace qelengine {
class Gfx;
}  // namespace qelengine

namespace qelrender {

class ImageAsset;

// The setup actually used goes to `outSetup`; pass it to the updates. Invalid, after an error line,
// on failure: a format other than RGB8 or RGBA8, a picture that does not decode, one wider or
// taller than the device's largest texture, or a hint whose filter or wrap modes are none of the
// engine's.
qelengine::Id CreateTextureWithAsset(qelengine::Gfx* gfx, const std::shared_ptr<ImageAsset>& asset,
                                     const qelengine::TextureSetup& hint,
                                     qelengine::TextureSetup& outSetup, bool keepRowOrder);
// Also hands back the decoded pixels when the file has the requested channel count and the texture
// can be made; otherwise `outImage` is emptied.
qelengine::Id CreateTextureWithAssetFeedbackImage(qelengine::Gfx* gfx,
                                                  const std::shared_ptr<ImageAsset>& asset,
                                                  const qelengine::TextureSetup& hint,
                                                  qelengine::TextureSetup& outSetup,
                                                  std::shared_ptr<ImageCPUData>& outImage,
                                                  bool keepRowOrder);
// May reverse the rows in place. Invalid for null pixels and for the failures above.
qelengine::Id CreateTextureWithRgbData(qelengine::Gfx* gfx, uint8_t* pixels, int width, int height,
                                       const qelengine::TextureSetup& hint,
                                       qelengine::TextureSetup& outSetup, bool keepRowOrder);
// Never touches the pixels.
qelengine::Id CreateTextureWithRgbData(qelengine::Gfx* gfx, const uint8_t* pixels, int width,
                                       int height, const qelengine::TextureSetup& hint,
                                       qelengine::TextureSetup& outSetup, bool keepRowOrder);
// The updates are false for a null asset and, after an error line, for null pixels, a size other
// than the setup's, an immutable setup, an id that names no live texture, and a setup that is not
// the texture's own.
bool UpdateTextureContentWithAsset(qelengine::Gfx* gfx, const qelengine::Id& texture,
                                   const qelengine::TextureSetup& setup,
                                   const std::shared_ptr<ImageAsset>& asset, bool keepRowOrder);
bool UpdateTextureContentWithRgbData(qelengine::Gfx* gfx, const qelengine::Id& texture,
                                     const qelengine::TextureSetup& setup, uint8_t* pixels,
                                     int width, int height, bool keepRowOrder);
bool UpdateTextureContentWithRgbData(qelengine::Gfx* gfx, const qelengine::Id& texture,
                                     const qelengine::TextureSetup& setup, const uint8_t* pixels,
                                     int width, int height, bool keepRowOrder);

class ImageResource {
 public:
  explicit ImageResource(qelengine::Gfx* gfx) : gfx_(gfx) {}
  explicit ImageResource(qelengine::AppContext* context) : gfx_(context->gfx()) {}

  // Streamed, without data; wrap U repeats, wrap V clamps. Invalid, after an error line, for a
  // side that is not positive or that the device cannot hold, for a format it refuses, and for
  // filter modes that are none of the engine's.
  qelengine::Id CreateImageResource(int width, int height, qelengine::PixelFormat::Code format,
                                    qelengine::TextureFilterMode::Code minFilter,
                                    qelengine::TextureFilterMode::Code magFilter);
  // False, after an error line, for an id that names no live texture, and for data that is null
  // or smaller than the texture.
  bool UpdateImageResource(const qelengine::Id& texture, const void* data, int size);

 private:
  qelengine::Gfx* gfx_;
};

}  // namespace qelrender
