// Turns the planes of a YUV frame, held as GPU textures, into RGB by drawing one quad into the
// render target the caller has bound.
//
// Life: construct, Setup once on the thread that owns the GL context, then SetInputTextures and
// Draw as often as needed. GPU objects live under one resource label and die with the converter.
// Out of that order nothing stops: Setup without a context makes nothing, a second Setup keeps the
// first one's objects, Draw before a Setup with a context draws nothing, and each says so in an
// error line.
#pragma once

#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/core/app_context.h"
#include "engine/core/resource/id.h"
#include "render/model/color_format.h"

namespace qelengine {
class Gfx;
}  // namespace qelengine

namespace qelrender {

class ColorConverter {
 public:
  virtual ~ColorConverter() = default;

  virtual void Setup(qelengine::AppContext* context) { appContext_ = context; }
  // The frame's plane textures in plane order, and its size. Fewer textures than the converter
  // reads are refused with an error line, and the textures it had stay bound.
  virtual void SetInputTextures(const std::vector<qelengine::Id>& textures, int width,
                                int height) = 0;
  // Into the pass and viewport the caller has set.
  virtual void Draw() = 0;

  int GetOutputPixelFormat() const { return outputPixelFormat_; }
  int GetOutputTextureType() const { return outputTextureType_; }
  int GetInputTextureType() const { return inputTextureType_; }
  bool IsNV12Input() const { return nv12Input_; }
  const glm::mat4& GetColorMatrix() const { return colorMatrix_; }
  float GetChromaOffset() const { return chromaOffset_; }

 protected:
  ColorConverter(int inputTextureType, bool nv12Input, const glm::mat4& colorMatrix,
                 float chromaOffset)
      : inputTextureType_(inputTextureType),
        nv12Input_(nv12Input),
        colorMatrix_(colorMatrix),
        chromaOffset_(chromaOffset) {}

  // Null, after an error line naming `call`, until Setup has given the converter a context.
  qelengine::Gfx* gfx(const char* call) const;

  qelengine::AppContext* appContext_ = nullptr;

 private:
  int outputPixelFormat_ = static_cast<int>(ColorFormat::RGBA8);
  int outputTextureType_ = 0;
  int inputTextureType_;
  bool nv12Input_;
  glm::mat4 colorMatrix_;
  float chromaOffset_;
};

// Holds a converter's constructor arguments; every Create makes a new converter.
class ColorConverterFactory {
 public:
  virtual std::shared_ptr<ColorConverter> Create() = 0;
  virtual ~ColorConverterFactory() = default;
};

}  // namespace qelrender
