// The three YUV-to-RGB converters and their factories: 2D textures (NV12 or three-plane 4:2:0),
// NV12 in rectangle textures (addressed in texels), and one external image.
#pragma once

#include <memory>
#include <vector>

#include "engine/gfx/gfx.h"
#include "engine/gfx/shader_setup.h"
#include "render/model/color_converter.h"

namespace qelrender {

// The GPU objects all converters share the shape of: a four-vertex strip, a shader, a pipeline.
class QuadConverter : public ColorConverter {
 public:
  // Destroys the GPU objects, so the last reference should be dropped where the graphics interface
  // may be used.
  ~QuadConverter() override;
  void Setup(qelengine::AppContext* context) override;
  void Draw() override;

 protected:
  // Touches no GPU state: a converter can be built before any context exists.
  QuadConverter(int inputTextureType, bool nv12Input, const glm::mat4& colorMatrix,
                float chromaOffset);
  // Asked for once, during Setup; later changes to what it returns have no effect on the shader
  // already made.
  virtual qelengine::ShaderSetup ProgramSetup() const = 0;
  // A subclass that rewrites its quad after Setup must return Dynamic here.
  virtual qelengine::Usage::Code VertexUsage() const { return qelengine::Usage::Immutable; }
  // The colour matrix, and the chroma offset where the program reads one.
  virtual std::vector<float> FragmentParams() const = 0;

  // Setup writes the mesh and the pipeline, SetInputTextures the texture slots. Neither touches
  // the other's part, so textures given before Setup survive it.
  qelengine::DrawBindings bindings_;
  // Doubles as the mark of a finished Setup: while it is invalid, Setup may run and the destructor
  // frees nothing.
  qelengine::ResourceLabel label_;

 private:
  // Kept after the shader is made because each Draw looks up the uniform blocks and their layout
  // hashes in it.
  qelengine::ShaderSetup setup_;
  // The identity matrix from construction on, so the quad's corners reach the vertex program's
  // output unmoved.
  std::vector<float> vertexParams_;
  // Computed at Setup and sent again with each Draw.
  std::vector<float> fragmentParams_;
};

// The nv12 flag decides both the program and the number of planes read, two or three; the texture
// type is passed to the base for its getter and plays no part in that choice.
class YuvToRgbConverter : public QuadConverter {
 public:
  YuvToRgbConverter(int inputTextureType, bool nv12, const glm::mat4& colorMatrix,
                    float chromaOffset)
      : QuadConverter(inputTextureType, nv12, colorMatrix, chromaOffset) {}
  // Luma and chroma for NV12, luma, U and V for 4:2:0; the size does not matter.
  void SetInputTextures(const std::vector<qelengine::Id>& textures, int width, int height) override;

 private:
  qelengine::ShaderSetup ProgramSetup() const override;
  // 20 floats: the matrix, then a row that starts with the chroma offset.
  std::vector<float> FragmentParams() const override;
};

// Rectangle textures are sampled by texel position, so here, unlike in the other two converters,
// the quad depends on the frame size.
class OpenGLTextureRectNV12ToRgbConverter : public QuadConverter {
 public:
  OpenGLTextureRectNV12ToRgbConverter(const glm::mat4& colorMatrix, float chromaOffset)
      : QuadConverter(kRectangleTexture, true, colorMatrix, chromaOffset) {}
  // Rewrites the texel coordinates of the quad whenever the size changes.
  void SetInputTextures(const std::vector<qelengine::Id>& textures, int width, int height) override;
  // The size the quad was last written for, not necessarily that of the latest frame: a frame
  // given before Setup leaves it at 1.
  int InputWidth() const { return inputWidth_; }
  int InputHeight() const { return inputHeight_; }

 private:
  static constexpr int kRectangleTexture = 5;
  qelengine::ShaderSetup ProgramSetup() const override;
  qelengine::Usage::Code VertexUsage() const override { return qelengine::Usage::Dynamic; }
  // Returns the matrix alone, with any difference in chroma offset already worked into it.
  std::vector<float> FragmentParams() const override;

  // 1 by 1 agrees with the 0 to 1 coordinates Setup writes; another starting value would let a
  // frame of that size skip the rewrite.
  int inputWidth_ = 1;
  int inputHeight_ = 1;
};

// One texture carries the whole image, so there are no separate planes to bind and the frame size
// is ignored.
class OpenGLOESToRgbConverter : public QuadConverter {
 public:
  OpenGLOESToRgbConverter(const glm::mat4& colorMatrix, float chromaOffset)
      : QuadConverter(kExternalTexture, false, colorMatrix, chromaOffset) {}
  void SetInputTextures(const std::vector<qelengine::Id>& textures, int width, int height) override;

 private:
  static constexpr int kExternalTexture = 4;
  qelengine::ShaderSetup ProgramSetup() const override;
  qelengine::Usage::Code VertexUsage() const override { return qelengine::Usage::Dynamic; }
  std::vector<float> FragmentParams() const override;
};

class YuvToRgbConverterFactory : public ColorConverterFactory {
 public:
  // Copies the matrix, so a later change to the caller's does not reach the converters.
  YuvToRgbConverterFactory(int inputTextureType, bool nv12, const glm::mat4& colorMatrix,
                           float chromaOffset)
      : inputTextureType_(inputTextureType),
        nv12_(nv12),
        colorMatrix_(colorMatrix),
        chromaOffset_(chromaOffset) {}
  // The new converter has no GPU objects yet; the caller still has to run Setup on it.
  std::shared_ptr<ColorConverter> Create() override {
    return std::make_shared<YuvToRgbConverter>(inputTextureType_, nv12_, colorMatrix_,
                                               chromaOffset_);
  }

 private:
  int inputTextureType_;
  bool nv12_;
  glm::mat4 colorMatrix_;
  float chromaOffset_;
};

class OpenGLTextureRectNV12ToRgbConverterFactory : public ColorConverterFactory {
 public:
  OpenGLTextureRectNV12ToRgbConverterFactory(const glm::mat4& colorMatrix, float chromaOffset)
      : colorMatrix_(colorMatrix), chromaOffset_(chromaOffset) {}
  // Each converter tracks its own frame size, so streams of different sizes can use one each
  // without rewriting a shared quad.
  std::shared_ptr<ColorConverter> Create() override {
    return std::make_shared<OpenGLTextureRectNV12ToRgbConverter>(colorMatrix_, chromaOffset_);
  }

 private:
  glm::mat4 colorMatrix_;
  float chromaOffset_;
};

class OpenGLOESToRgbConverterFactory : public ColorConverterFactory {
 public:
  OpenGLOESToRgbConverterFactory(const glm::mat4& colorMatrix, float chromaOffset)
      : colorMatrix_(colorMatrix), chromaOffset_(chromaOffset) {}
  std::shared_ptr<ColorConverter> Create() override {
    return std::make_shared<OpenGLOESToRgbConverter>(colorMatrix_, chromaOffset_);
  }

 private:
  glm::mat4 colorMatrix_;
  float chromaOffset_;
};

}  // namespace qelrender
