// A decoded frame as engine textures: wraps the native planes of a TextureFrame, or adopts engine
// textures that the caller made, and tells a render object what it needs to pick a program and
// fill its uniforms. Engine resources it makes live under one label and die with it.
//
// Threads: render thread only (every operation may touch the engine).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/core/resource/id.h"

namespace qelengine {
class Gfx;
}  // namespace qelengine

namespace qelrender {

class ColorConverter;
class ColorConverterFactory;
class TextureFrame;

class MediaTexture {
 public:
  // Wraps the frame's planes unless `externalTexture` is valid; copies the frame's rotation, flip
  // and texture matrix.
  MediaTexture(qelengine::Gfx* gfx, int width, int height, std::shared_ptr<TextureFrame> frame,
               qelengine::Id externalTexture);
  // Adopts one texture and the resources of `label`.
  MediaTexture(qelengine::Gfx* gfx, int width, int height, qelengine::Id texture,
               qelengine::ResourceLabel label);
  // Adopts planes (main, then one or two chroma planes) and the resources of `label`.
  MediaTexture(qelengine::Gfx* gfx, int width, int height,
               const std::vector<qelengine::Id>& texPlanes, qelengine::ResourceLabel label,
               std::shared_ptr<TextureFrame> frame);
  ~MediaTexture();
  MediaTexture(const MediaTexture&) = delete;
  MediaTexture& operator=(const MediaTexture&) = delete;

  // Destroys the resources it owns and drops the frame; a second call does nothing more.
  void Release();
  bool IsValid() const { return valid_; }
  bool HasLabel() const { return label_.IsValid(); }

  qelengine::Id GetTextureId() const;
  // Invalid outside 0..count-1.
  qelengine::Id GetSubPlaneTextureId(int index) const;
  int GetSubPlaneCount() const { return static_cast<int>(subPlanes_.size()); }
  // "OES", "NV12", "YUV" or "RGB": the program variant to sample with.
  std::string GetColorFormatName() const;
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  float GetRotation() const { return rotation_; }
  void SetRotation(float degrees) { rotation_ = degrees; }
  bool IsFlipY() const { return flipY_; }
  void SetFlipY(bool flip) { flipY_ = flip; }
  const glm::mat4& GetTextureMatrix() const { return textureMatrix_; }
  // Identity and 0 unless built from a frame.
  glm::mat4 GetColorMatrix() const;
  float GetChromaOffset() const;
  int GetTextureType() const;
  const std::shared_ptr<TextureFrame>& GetTextureFrame() const { return frame_; }

  void SubmitDraw();
  std::shared_ptr<ColorConverterFactory> GetConverterFactory() const;
  void SetConverterInput(const std::shared_ptr<ColorConverter>& converter) const;
  bool IsConverterCompatible(const std::shared_ptr<ColorConverter>& converter) const;

  // Same texture type, sub-plane count, chroma offset (within 1e-5) and colour matrix.
  static bool IsSameFormat(const std::shared_ptr<MediaTexture>& a,
                           const std::shared_ptr<MediaTexture>& b);

 private:
  bool BuiltFromFrame() const { return !externalTexture_.IsValid() && frame_ != nullptr; }
  void WrapFramePlanes();

  bool valid_ = true;
  qelengine::Gfx* gfx_;
  int width_;
  int height_;
  float rotation_ = 0.0f;
  bool flipY_ = false;
  glm::mat4 textureMatrix_{1.0f};
  std::shared_ptr<TextureFrame> frame_;
  qelengine::Id externalTexture_;
  qelengine::ResourceLabel label_;
  qelengine::Id mainTexture_;
  std::vector<qelengine::Id> subPlanes_;
};

}  // namespace qelrender
