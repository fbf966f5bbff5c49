// Creates and destroys the GL objects behind the resource slots, and keeps the renderer's state
// cache true by invalidating the bindings it disturbs. GL thread only.
#pragma once

#include <cstdint>

#include "engine/core/resource/id.h"
#include "engine/gfx/resource/resources.h"

namespace qelengine::_priv {

class glFactory {
 public:
  void setup(const gfxPointers& ptrs);
  void discard();
  bool isValid() const { return valid; }

  // Failed for a format, type, side or sample count this context cannot hold (a compressed
  // format as a render target among them), a depth-only texture that is no render target, a
  // render target whose depth format is set but names no depth format, or image data that
  // reaches past the `size` bytes at `data`; nothing is created then. Levels without data,
  // compressed ones too, are allocated uninitialised.
  ResourceState::Code initTexture(texture& tex, const void* data, int32_t size);
  void destroyTexture(texture& tex);
  // Failed without a colour attachment 0 texture or with an incomplete framebuffer.
  ResourceState::Code initRenderPass(renderPass& pass);
  void destroyRenderPass(renderPass& pass);

  // Failed for vertex or index data that reaches past the `size` bytes at `data`, or for a
  // buffer of more than 2^31 - 1 bytes, with or without data.
  ResourceState::Code initMesh(mesh& msh, const void* data, int32_t size);
  void destroyMesh(mesh& msh);
  uint32_t createBuffer(uint32_t target, const void* data, int32_t size, Usage::Code usage);
  // Failed when a stage does not compile or the program does not link; no GL object is kept.
  ResourceState::Code initShader(shader& shd);
  uint32_t compileShader(ShaderStage::Code stage, const char* source, int32_t length);
  void destroyShader(shader& shd);
  // Failed when the shader is missing or not valid.
  ResourceState::Code initPipeline(pipeline& pip);
  void destroyPipeline(pipeline& pip);

 private:
  void setupFullScreenQuad(mesh& msh);
  void attachFramebufferTextures(renderPass& pass);
  // Warns and answers false when the framebuffer bound to GL_FRAMEBUFFER is incomplete.
  bool checkFramebufferCompleteness();

  gfxPointers pointers;
  bool valid = false;
};

}  // namespace qelengine::_priv
