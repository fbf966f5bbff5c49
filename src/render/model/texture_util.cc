/*
 * Turns encoded image assets or raw pixel rows into GL textures and refills textures made earlier.
 * The asset functions load and decode into a buffer that stb allocates, then hand it to the
 * raw-pixel functions, which check, reverse rows if asked and upload. Overloads taking const
 * pixels work on a copy and end in the overloads that may write to the buffer. Refusals come
 * before a row is moved, so a refused call leaves the caller's pixels as they were. A caller keeps
 * the setup that creation returns, because the updates compare it with the live texture.
 */
#include "render/model/texture_util.h"

#include <cstring>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

#include "asset/image/image_asset.h"
#include "base/log.h"
#include "engine/gfx/gfx.h"

namespace qelrender {
namespace {

using qelengine::PixelFormat;

// Owns the buffer that stb allocates, so that every return after a decode frees it. Hand it on by
// reference: a copy would hold the same pointer and free it a second time.
struct StbPixels {
  ~StbPixels() {
    if (data != nullptr) stbi_image_free(data);
  }
  uint8_t* data = nullptr;
  // The size is that of the picture; fileChannels is the count stored in the file, which can
  // differ from the channels per pixel in data.
  int width = 0, height = 0, fileChannels = 0;
};

// Swaps row i with row height - 1 - i through a one-row buffer. With height 5 it swaps rows 0 and
// 4, then 1 and 3, and row 2 stays in place. Running it twice restores the original order.
void ReverseRows(uint8_t* pixels, int height, int pitch) {
  std::vector<uint8_t> row(static_cast<size_t>(pitch));
  for (int i = 0; i < height / 2; ++i) {
    uint8_t* a = pixels + static_cast<size_t>(i) * pitch;
    uint8_t* b = pixels + static_cast<size_t>(height - 1 - i) * pitch;
    std::memcpy(row.data(), a, pitch);
    std::memcpy(a, b, pitch);
    std::memcpy(b, row.data(), pitch);
  }
}

// Loads the asset's bytes when they are not there yet.
bool EnsureLoaded(ImageAsset& asset) {
  // Loading changes the asset, while Decode takes it as const, so this has to run first.
  if (!asset.GetImageData().empty()) return true;
  LOG(W) << "image asset use to create texture must be loaded.";
  if (!asset.LoadImageData()) {
    LOG(E) << "failed load data";
    return false;
  }
  return true;
}

// Has stb convert to the requested channel count whatever the file holds: an RGB file asked for 4
// channels gains an opaque alpha. On failure data stays null, which the StbPixels destructor
// accepts.
bool Decode(const ImageAsset& asset, int channels, StbPixels& out) {
  const std::vector<uint8_t>& bytes = asset.GetImageData();
  out.data = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &out.width,
                                   &out.height, &out.fileChannels, channels);
  return out.data != nullptr;
}

// stb can have no reason recorded, so the log gets the word "null" instead of a null pointer.
const char* FailureReason() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr ? reason : "null";
}

// The two formats with one byte per channel that the decoder's output matches directly: 3 channels
// for RGB8, 4 for RGBA8.
bool IsRgbFormat(PixelFormat::Code format) {
  return format == PixelFormat::RGB8 || format == PixelFormat::RGBA8;
}

// Pictures come from files: one larger than the device takes would get an identifier for a texture
// that GL refused.
bool FitsDevice(qelengine::Gfx* gfx, int width, int height) {
  const int32_t most = gfx->QueryCapability(0);
  // Zero and negative sides are refused here too, so the pitch and byte counts computed afterwards
  // come from positive sizes.
  if (width > 0 && height > 0 && width <= most && height <= most) return true;
  LOG(E) << "texture of " << width << "x" << height << " exceeds the device's " << most;
  return false;
}

// The engine stops at a filter or wrap mode that it has no GL value for.
bool KnownSampler(int minFilter, int magFilter, int wrapU, int wrapV) {
  using qelengine::TextureFilterMode;
  using qelengine::TextureWrapMode;
  // The modes are taken as codes running from 0 up to the named last one. A mode numbered above
  // LinearMipmapLinear or MirroredRepeat is refused until these bounds move with it.
  const auto within = [](int code, int last) { return code >= 0 && code <= last; };
  if (within(minFilter, TextureFilterMode::LinearMipmapLinear) &&
      within(magFilter, TextureFilterMode::LinearMipmapLinear) &&
      within(wrapU, TextureWrapMode::MirroredRepeat) &&
      within(wrapV, TextureWrapMode::MirroredRepeat)) {
    return true;
  }
  LOG(E) << "texture sampler of filters " << minFilter << ", " << magFilter << " and wraps "
         << wrapU << ", " << wrapV << " that no texture has";
  return false;
}

// Updates of an id that names no texture, or one that GL refused, would reach the engine's checks.
bool IsLiveTexture(qelengine::Gfx* gfx, const qelengine::Id& texture) {
  // The order matters: the engine is asked for the state only once the id is known to be valid and
  // to name a texture.
  if (texture.IsValid() && texture.type() == qelengine::GfxResourceType::Texture &&
      gfx->QueryResourceInfo(texture).State == qelengine::ResourceState::Valid) {
    return true;
  }
  LOG(E) << "no texture to update";
  return false;
}

// The refusals of both update forms, before a pixel is read.
bool CanUpdate(qelengine::Gfx* gfx, const qelengine::Id& texture,
               const qelengine::TextureSetup& setup, const uint8_t* pixels, int width, int height) {
  if (pixels == nullptr) {
    LOG(E) << "update texture content without pixels";
    return false;
  }
  // Sizes must match exactly; nothing is scaled or cropped, and a partial update is not possible.
  if (width != setup.Width || height != setup.Height) {
    LOG(E) << "update texture content, size not match, texture size: " << setup.Width << "x"
           << setup.Height << ", data size: " << width << "x" << height;
    return false;
  }
  if (setup.TextureUsage == qelengine::Usage::Immutable) {
    LOG(E) << "can't update content for immutable texture";
    return false;
  }
  if (!IsLiveTexture(gfx, texture)) return false;
  // The engine fills the whole texture from the pixels, whatever the setup says.
  const qelengine::TextureSetup actual = gfx->QueryTextureSetup(texture);
  // Callers derive the row pitch and byte count from their setup, while the engine reads by the
  // texture's own. An RGB8 setup of 4x4 describes 48 bytes, but an RGBA8 texture of that size
  // would read 64, past the end of the buffer.
  if (actual.Width != setup.Width || actual.Height != setup.Height ||
      actual.ColorFormat != setup.ColorFormat) {
    LOG(E) << "update texture content, the setup is not the texture's of " << actual.Width << "x"
           << actual.Height;
    return false;
  }
  return true;
}

// Describes a single surface, face 0 at mip level 0, that starts at the first byte of the buffer.
qelengine::ImageDataInfo OneImage(int32_t bytes) {
  qelengine::ImageDataInfo info;
  info.NumFaces = 1;
  info.NumMipMaps = 1;
  info.Offsets[0][0] = 0;
  info.Sizes[0][0] = bytes;
  return info;
}

}  // namespace

// The working form that the other creation functions end in. Size comes from the arguments and
// only sampler and usage from the hint, so a hint's own width and height have no effect.
qelengine::Id CreateTextureWithRgbData(qelengine::Gfx* gfx, uint8_t* pixels, int width, int height,
                                       const qelengine::TextureSetup& hint,
                                       qelengine::TextureSetup& outSetup, bool keepRowOrder) {
  if (pixels == nullptr || !IsRgbFormat(hint.ColorFormat) || !FitsDevice(gfx, width, height) ||
      !KnownSampler(hint.Sampler.MinFilter, hint.Sampler.MagFilter, hint.Sampler.WrapU,
                    hint.Sampler.WrapV)) {
    LOG(E) << "no texture for these pixels";
    return qelengine::Id::InvalidId();
  }
  const int pitch = PixelFormat::RowPitch(hint.ColorFormat, width);
  // The reversal happens in the caller's buffer and is not undone. Passing the same buffer again
  // without keepRowOrder would turn it back to top first.
  if (!keepRowOrder) ReverseRows(pixels, height, pitch);
  qelengine::TextureSetup setup =
      qelengine::TextureSetup::FromPixelData(width, height, 1, hint.ColorFormat);
  setup.Sampler.MinFilter = hint.Sampler.MinFilter;
  setup.Sampler.MagFilter = hint.Sampler.MagFilter;
  setup.Sampler.WrapU = hint.Sampler.WrapU;
  setup.Sampler.WrapV = hint.Sampler.WrapV;
  setup.TextureUsage = hint.TextureUsage;
  // For example, 640x480 in RGB8 has a pitch of 1920 and gives 921600 bytes.
  const int32_t bytes = height * pitch;
  setup.ImageData = OneImage(bytes);
  const qelengine::Id tex = gfx->CreateTexture(setup, pixels, bytes);
  if (!tex.IsValid()) {
    LOG(E) << "failed to create texture";
    return tex;
  }
  // Written on success only; after a failure the caller's setup keeps its former value.
  outSetup = setup;
  return tex;
}

// Repeats the checks of the other overload because the copy below already reads height times pitch
// bytes, which needs non-null pixels and a positive size.
qelengine::Id CreateTextureWithRgbData(qelengine::Gfx* gfx, const uint8_t* pixels, int width,
                                       int height, const qelengine::TextureSetup& hint,
                                       qelengine::TextureSetup& outSetup, bool keepRowOrder) {
  if (pixels == nullptr || !IsRgbFormat(hint.ColorFormat) || !FitsDevice(gfx, width, height) ||
      !KnownSampler(hint.Sampler.MinFilter, hint.Sampler.MagFilter, hint.Sampler.WrapU,
                    hint.Sampler.WrapV)) {
    LOG(E) << "no texture for these pixels";
    return qelengine::Id::InvalidId();
  }
  const int pitch = PixelFormat::RowPitch(hint.ColorFormat, width);
  std::vector<uint8_t> copy(pixels, pixels + static_cast<size_t>(height) * pitch);
  if (!keepRowOrder) ReverseRows(copy.data(), height, pitch);
  // The copy is in its final order by now, so keepRowOrder is true to prevent a second reversal.
  // The non-const pointer selects the other overload; a const one would call this function again.
  return CreateTextureWithRgbData(gfx, copy.data(), width, height, hint, outSetup, true);
}

qelengine::Id CreateTextureWithAsset(qelengine::Gfx* gfx, const std::shared_ptr<ImageAsset>& asset,
                                     const qelengine::TextureSetup& hint,
                                     qelengine::TextureSetup& outSetup, bool keepRowOrder) {
  if (asset == nullptr) return qelengine::Id::InvalidId();
  if (!EnsureLoaded(*asset)) return qelengine::Id::InvalidId();
  if (!IsRgbFormat(hint.ColorFormat)) {
    LOG(E) << "texture format must be RGB8 or RGBA8";
    return qelengine::Id::InvalidId();
  }
  StbPixels decoded;
  // The channel count has to follow the hint's format, since the upload computes its pitch from
  // that format and not from the decoded picture.
  if (!Decode(*asset, hint.ColorFormat == PixelFormat::RGBA8 ? 4 : 3, decoded)) {
    LOG(E) << "failed to load image with error: " << FailureReason();
    return qelengine::Id::InvalidId();
  }
  // The decoded buffer is writable, so rows are reversed inside it without another copy. It is
  // freed when this function returns, after the upload call.
  return CreateTextureWithRgbData(gfx, decoded.data, decoded.width, decoded.height, hint, outSetup,
                                  keepRowOrder);
}

qelengine::Id CreateTextureWithAssetFeedbackImage(qelengine::Gfx* gfx,
                                                  const std::shared_ptr<ImageAsset>& asset,
                                                  const qelengine::TextureSetup& hint,
                                                  qelengine::TextureSetup& outSetup,
                                                  std::shared_ptr<ImageCPUData>& outImage,
                                                  bool keepRowOrder) {
  if (asset == nullptr) return qelengine::Id::InvalidId();
  if (!EnsureLoaded(*asset)) return qelengine::Id::InvalidId();
  if (!IsRgbFormat(hint.ColorFormat)) {
    LOG(E) << "texture format must be RGB8 or RGBA8";
    return qelengine::Id::InvalidId();
  }
  const int channels = hint.ColorFormat == PixelFormat::RGBA8 ? 4 : 3;
  StbPixels decoded;
  if (!Decode(*asset, channels, decoded)) {
    LOG(E) << "failed to load image with error: " << FailureReason();
    return qelengine::Id::InvalidId();
  }
  // Creation tests this again, but testing here avoids building a CPU image for a picture that
  // gets no texture, and keeps sizes of zero from reaching the CHECKs below.
  if (!FitsDevice(gfx, decoded.width, decoded.height)) {
    outImage.reset();
    return qelengine::Id::InvalidId();
  }
  // The image is handed back only if stb had nothing to convert. An RGBA file with an RGB8 hint
  // has 4 channels against 3: the texture is still made, but outImage is emptied.
  if (decoded.fileChannels == channels) {
    const ColorFormat dataFormat = channels == 4 ? ColorFormat::RGBA8 : ColorFormat::RGB8;
    const int32_t bytes = decoded.width * decoded.height * channels;
    // Built before the upload call, because that call may reverse decoded.data in place.
    outImage = std::make_shared<ImageCPUData>(decoded.width, decoded.height, dataFormat,
                                              kPlainImage, decoded.data, bytes);
    CHECK(outImage->GetWidth() > 0);
    CHECK(outImage->GetHeight() > 0);
    CHECK(outImage->Size() > 0);
  } else {
    outImage.reset();
  }
  const qelengine::Id texture = CreateTextureWithRgbData(
      gfx, decoded.data, decoded.width, decoded.height, hint, outSetup, keepRowOrder);
  // Keeps the two results together: an image is not returned beside an invalid id.
  if (!texture.IsValid()) outImage.reset();
  return texture;
}

bool UpdateTextureContentWithRgbData(qelengine::Gfx* gfx, const qelengine::Id& texture,
                                     const qelengine::TextureSetup& setup, uint8_t* pixels,
                                     int width, int height, bool keepRowOrder) {
  if (!CanUpdate(gfx, texture, setup, pixels, width, height)) return false;
  const int pitch = PixelFormat::RowPitch(setup.ColorFormat, width);
  // Reverses in the caller's buffer, so someone who refills from one buffer must write fresh rows
  // each time or pass keepRowOrder.
  if (!keepRowOrder) ReverseRows(pixels, height, pitch);
  gfx->UpdateTexture(texture, pixels, OneImage(height * pitch));
  return true;
}

bool UpdateTextureContentWithRgbData(qelengine::Gfx* gfx, const qelengine::Id& texture,
                                     const qelengine::TextureSetup& setup, const uint8_t* pixels,
                                     int width, int height, bool keepRowOrder) {
  // Has to precede the copy, which reads as many bytes as the setup describes. The forwarded call
  // checks once more.
  if (!CanUpdate(gfx, texture, setup, pixels, width, height)) return false;
  const int pitch = PixelFormat::RowPitch(setup.ColorFormat, width);
  std::vector<uint8_t> copy(pixels, pixels + static_cast<size_t>(height) * pitch);
  // Unlike the const creation overload, this leaves the reversal to the called overload and
  // therefore passes keepRowOrder through unchanged.
  return UpdateTextureContentWithRgbData(gfx, texture, setup, copy.data(), width, height,
                                         keepRowOrder);
}

bool UpdateTextureContentWithAsset(qelengine::Gfx* gfx, const qelengine::Id& texture,
                                   const qelengine::TextureSetup& setup,
                                   const std::shared_ptr<ImageAsset>& asset, bool keepRowOrder) {
  if (asset == nullptr) return false;
  if (!EnsureLoaded(*asset)) return false;
  // Tested before decoding because the setup's format decides the channel count. The picture's
  // size is known only afterwards, so a mismatch is caught in the forwarded call.
  if (!IsRgbFormat(setup.ColorFormat)) {
    LOG(E) << "texture format must be RGB8 or RGBA8";
    return false;
  }
  StbPixels decoded;
  if (!Decode(*asset, setup.ColorFormat == PixelFormat::RGBA8 ? 4 : 3, decoded)) {
    LOG(E) << "failed to decode image, error: " << FailureReason();
    return false;
  }
  return UpdateTextureContentWithRgbData(gfx, texture, setup, decoded.data, decoded.width,
                                         decoded.height, keepRowOrder);
}

qelengine::Id ImageResource::CreateImageResource(int width, int height,
                                                 qelengine::PixelFormat::Code format,
                                                 qelengine::TextureFilterMode::Code minFilter,
                                                 qelengine::TextureFilterMode::Code magFilter) {
  const int32_t most = gfx_->QueryCapability(0);
  if (width <= 0 || height <= 0 || width > most || height > most) {
    LOG(E) << "image resource of " << width << "x" << height << " outside the device's 1 to "
           << most;
    return qelengine::Id::InvalidId();
  }
  // The wrap modes are the constants set below, so only the filters can fail here.
  if (!KnownSampler(minFilter, magFilter, qelengine::TextureWrapMode::Repeat,
                    qelengine::TextureWrapMode::ClampToEdge)) {
    return qelengine::Id::InvalidId();
  }
  qelengine::TextureSetup setup =
      qelengine::TextureSetup::Empty2D(width, height, 1, format, qelengine::Usage::Stream);
  setup.Sampler.MinFilter = minFilter;
  setup.Sampler.MagFilter = magFilter;
  setup.Sampler.WrapU = qelengine::TextureWrapMode::Repeat;
  setup.Sampler.WrapV = qelengine::TextureWrapMode::ClampToEdge;
  const qelengine::Id texID = gfx_->CreateTexture(setup);
  // Two different failures: no id at all trips the CHECK, while a format that GL refuses still
  // yields an id, whose state then shows it and is answered with an invalid id.
  CHECK(texID.IsValid());
  if (gfx_->QueryResourceInfo(texID).State != qelengine::ResourceState::Valid) {
    LOG(E) << "image resource of format " << static_cast<int>(format) << " was refused";
    return qelengine::Id::InvalidId();
  }
  return texID;
}

// Uploads the bytes in the order given, with no row reversal, so the caller decides which row
// comes first.
bool ImageResource::UpdateImageResource(const qelengine::Id& texture, const void* data, int size) {
  if (!IsLiveTexture(gfx_, texture)) return false;
  // The engine reads a whole texture whatever size it is told.
  const qelengine::TextureSetup setup = gfx_->QueryTextureSetup(texture);
  // Multiplied in 64 bits so that a large texture cannot wrap the product. A 1920x1080 RGBA8
  // texture needs 1080 x 7680 = 8294400 bytes.
  const int64_t needed =
      static_cast<int64_t>(setup.Height) * PixelFormat::RowPitch(setup.ColorFormat, setup.Width);
  // Extra bytes are accepted; a negative size fails like one that is too small.
  if (data == nullptr || size < needed) {
    LOG(E) << "image resource update of " << size << " bytes, texture needs " << needed;
    return false;
  }
  gfx_->UpdateTexture(texture, data, OneImage(size));
  return true;
}

}  // namespace qelrender
