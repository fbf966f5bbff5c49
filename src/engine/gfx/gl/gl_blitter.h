// Copies a rectangle between colour surfaces: offscreen passes or the default framebuffer. A
// framebuffer blit where source and destination allow it, otherwise one textured triangle drawn
// with the blitter's own programs, which can also turn, mirror and reorder channels. Every GL
// state it touches is saved and restored, so the renderer's cache stays true. GL thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/gfx/gfx_types.h"
#include "engine/gfx/resource/resources.h"

namespace qelengine::_priv {

class OpenGLBlitter {
 public:
  static constexpr uint32_t NoFramebuffer = 0xFFFFFFFF;

  struct BlitArgs {
    struct Attachment {
      uint32_t colorTexture = 0;
      // 0 is the default framebuffer; NoFramebuffer binds the texture through our own.
      uint32_t fbo = NoFramebuffer;
      uint32_t colorTextureType = 0;
      int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      uint8_t level = 0;
      int32_t sampleCount = 1;
      int32_t width = 0;
      int32_t height = 0;

      std::string toString() const;
    };

    Attachment source;
    Attachment destination;
    uint32_t filter = 0;
    BlitTransMode::Code transMode = BlitTransMode::None;
    ColorChannelPolicy::Code colorChannelPolicy = ColorChannelPolicy::Keep;

    std::string toString() const;
  };

  OpenGLBlitter() = default;
  OpenGLBlitter(const OpenGLBlitter&) = delete;
  OpenGLBlitter& operator=(const OpenGLBlitter&) = delete;

  void setup(const gfxPointers& ptrs);
  void discard();
  void blit(BlitArgs args);

  // The number of GL vertex buffers and transient textures made so far, for checking the caches.
  int32_t numBuffersCreated() const { return buffersCreated; }
  int32_t numTexturesCreated() const { return texturesCreated; }

 private:
  static constexpr int32_t NumFramebuffers = 3;
  static constexpr int32_t NumPrograms = 3;
  static constexpr int32_t NumBuffers = 4;
  static constexpr int32_t NumTextures = 2;
  static constexpr int32_t MaxBufferBytes = 4096;

  struct bufferEntry {
    uint32_t buffer = 0;
    uint8_t mem[MaxBufferBytes];
    int32_t length = 0;
    uint64_t stamp = 0;
  };
  struct textureEntry {
    uint32_t texture = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t stamp = 0;
  };

  bool fastBlit(BlitArgs& args);
  void bindToFrameBuffer(BlitArgs::Attachment& attachment, uint32_t target);
  uint32_t getFBO();
  uint32_t getBuffer(const void* data, int32_t length);
  uint32_t getTexture(int32_t width, int32_t height);
  uint32_t buildProgram(const char* fragmentSource);

  gfxPointers pointers;
  uint32_t sampler = 0;
  uint32_t framebuffers[NumFramebuffers] = {};
  bool framebufferInUse[NumFramebuffers] = {};
  uint32_t programs[NumPrograms] = {};
  uint32_t vertexArray = 0;
  bufferEntry bufferCache[NumBuffers];
  textureEntry textureCache[NumTextures];
  uint64_t useCounter = 0;
  int32_t buffersCreated = 0;
  int32_t texturesCreated = 0;
};

}  // namespace qelengine::_priv
