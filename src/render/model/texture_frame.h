// One decoded frame on the GPU: the native textures of its planes, its size and colour format, the
// YUV-to-RGB matrix and chroma offset derived from them, display rotation and flip, and the sync
// event that tells the producer when consumers are done with the textures.
//
// Colour: RGB = M x (Y, U - offset, V - offset, 1), M column-major; BT.709 for colour space 1,
// BT.601 otherwise; limited range expands 16..235; low-bit 10-bit samples in 16-bit containers
// are scaled by 64.
//
// Threads: built on the producer's thread, read on the render thread. Only the sync event is
// locked; consumers call SubmitDraw after drawing, and the producer waits before it reuses the
// textures.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/core/resource/id.h"
#include "render/model/color_format.h"
#include "render/model/stex.h"

namespace qelrender {

class ColorConverter;
class ColorConverterFactory;
class GPUSyncEvent;

class TextureFrame {
 public:
  // The planes: [0] luma, RGB or external image, [1] interleaved UV or U, [2] V. There must be
  // one more plane than the format has sub-planes.
  TextureFrame(std::vector<std::unique_ptr<STex>> nativeTextures, int width, int height,
               ColorFormat format, int colorSpace, int colorAttribute, bool lowBitAligned,
               bool flipY);
  virtual ~TextureFrame();
  // The converter that turns this frame's planes into RGB; empty for RGB and CPU-only formats, and,
  // after an error line, for an external image on a device without the YUV target.
  virtual std::shared_ptr<ColorConverterFactory> GetConverterFactory();
  TextureFrame(const TextureFrame&) = delete;
  TextureFrame& operator=(const TextureFrame&) = delete;

  const std::vector<std::unique_ptr<STex>>& GetNativeTextures() const { return nativeTexures_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  ColorFormat GetColorFormat() const { return format_; }
  int GetColorSpace() const { return colorSpace_; }
  float GetRotation() const { return rotation_; }
  void SetRotation(float degrees) { rotation_ = degrees; }
  bool IsFlipY() const { return flipY_; }
  void SetFlipY(bool flip) { flipY_ = flip; }
  bool IsLowBitAligned() const { return lowBitAligned_; }
  const glm::mat4& GetTextureMatrix() const { return textureMatrix_; }
  const glm::mat4& GetColorMatrix() const { return colorMatrix_; }
  float GetChromaOffset() const { return chromaOffset_; }

  int GetSubPlaneCount() const { return ColorFormatSubPlaneCount(format_); }
  bool IsRGBFormat() const { return IsRGBColorFormat(format_); }
  bool IsExternalYUVFormat() const { return IsExternalYUVColorFormat(format_); }
  bool HasAlpha() const { return ColorFormatHasAlpha(format_); }

  // Keeps `attachment` alive as long as the frame.
  void SetAttachment(std::shared_ptr<void> attachment) { attachment_ = std::move(attachment); }

  void SubmitDraw();
  bool WaitSubmitedDraw(int timeoutMs);
  const std::shared_ptr<GPUSyncEvent>& GetSyncEvent() const { return syncEvent_; }

  // Hands the engine textures of the planes to a converter; nothing without one.
  void SetConverterInput(const std::shared_ptr<ColorConverter>& converter,
                         const std::vector<qelengine::Id>& textures) const;
  // Whether a converter built for an earlier frame still fits this one.
  bool IsConverterCompatible(const std::shared_ptr<ColorConverter>& converter) const;

 private:
  std::vector<std::unique_ptr<STex>> nativeTexures_;
  int width_;
  int height_;
  ColorFormat format_;
  int colorSpace_;
  int colorAttribute_;
  float rotation_ = 0.0f;
  bool flipY_;
  glm::mat4 textureMatrix_{1.0f};
  bool lowBitAligned_;
  std::shared_ptr<GPUSyncEvent> syncEvent_;
  glm::mat4 colorMatrix_{1.0f};
  float chromaOffset_ = 0.0f;
  std::shared_ptr<void> attachment_;
};

// The YUV-to-RGB matrix and chroma offset of a format.
struct YuvColorParams {
  glm::mat4 matrix;
  float chromaOffset;
};
YuvColorParams ComputeYuvColorParams(ColorFormat format, int colorSpace, bool lowBitAligned);

}  // namespace qelrender
