// Turns the graphics facade's per-frame calls into GL calls through a cache of the GL state it
// has set, so that each apply issues only the calls whose values differ. Any GL call made outside
// the renderer must be followed by the matching invalidate call or by resetStateCache. Runs on
// the thread that owns the GL context, without locks.
#pragma once

#include <cstdint>
#include <string>

#include <glm/vec4.hpp>

#include "engine/gfx/gfx_setup.h"
#include "engine/gfx/gl/gl_blitter.h"
#include "engine/gfx/render_states.h"
#include "engine/gfx/resource/resources.h"

namespace qelengine::_priv {

class glRenderer {
 public:
  glRenderer() = default;
  glRenderer(const glRenderer&) = delete;
  glRenderer& operator=(const glRenderer&) = delete;

  void setup(const GfxSetup& setup, const gfxPointers& ptrs);
  void discard();
  bool isValid() const { return valid; }
  void resetStateCache();

  bool queryFeature(GfxFeature::Code feature) const;
  // 0 gives the maximum texture size; any other number stops the program.
  int32_t queryCapability(int32_t number) const;
  std::string rendererName() const;

  void commitFrame();
  // A null pass renders to the default framebuffer.
  void applyRenderTarget(renderPass* pass, const PassClearValues& clearValues);
  void endPass();
  void applyViewPort(int32_t x, int32_t y, int32_t width, int32_t height, bool originTopLeft);
  void applyScissorRect(int32_t x, int32_t y, int32_t width, int32_t height, bool originTopLeft);
  // A null mesh among the first `numMeshes`, a null pipeline, a pipeline without a valid shader
  // (also one whose shader has been destroyed since) or one that reads a mesh slot without a mesh
  // applies nothing and skips the following draws.
  void applyDrawState(pipeline* pip, mesh** meshes, int32_t numMeshes);
  void applyTextures(ShaderStage::Code stage, texture** textures, int32_t numTextures);
  void applyUniformBlock(ShaderStage::Code stage, int32_t slot, const uint8_t* data,
                         int32_t byteSize);
  void draw(int32_t primGroupIndex, int32_t numRepeats);
  void draw(int32_t baseElement, int32_t numElements, int32_t numRepeats);
  // Null data, or a count below 0 or past the buffer's bytes, changes nothing, not even the
  // active slot.
  void updateVertices(mesh* msh, const void* data, int32_t numBytes);
  void updateIndices(mesh* msh, const void* data, int32_t numBytes);
  // Levels of a compressed format take their byte counts from the sizes of `info`. A depth-only
  // target has no colour image, and `info` may describe no level: nothing changes then.
  void updateTexture(texture* tex, const void* data, const ImageDataInfo& info);
  // False, with dst as it was, for a compressed format or a code that names no format.
  bool readPixels(int32_t x, int32_t y, int32_t width, int32_t height, PixelFormat::Code format,
                  void* dst, renderPass* pass, int32_t attachmentIndex);
  void blit(int32_t srcX0, int32_t srcY0, int32_t srcX1, int32_t srcY1, int32_t dstX0,
            int32_t dstY0, int32_t dstX1, int32_t dstY1, renderPass* srcPass, renderPass* dstPass,
            BlitTransMode::Code mode, ColorChannelPolicy::Code policy);
  void finish();
  void flush();

  const DisplayInfo& renderTargetAttrs() const { return rpAttrs; }
  pipeline* currentPipeline() const { return curPipeline; }

  void invalidateMeshState();
  void invalidateShaderState();
  void invalidateTextureState();
  void bindVertexBuffer(uint32_t buffer);
  void bindIndexBuffer(uint32_t buffer);
  void useProgram(uint32_t program);
  void bindTexture(int32_t unit, uint32_t target, uint32_t name);

 private:
  struct rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const rect&) const = default;
  };

  void setupDepthStencilState();
  void setupBlendState();
  void setupRasterizerState();
  void applyDepthStencilState(const DepthStencilState& dss);
  void applyStencilFace(uint32_t face, const StencilState& state, const StencilState& cached,
                        const DepthStencilState& dss);
  void applyBlendState(const BlendState& bs);
  void applyRasterizerState(const RasterizerState& rs);
  void bindDefaultFramebuffer(uint32_t target);
  bool updateSlot(int32_t& updateFrameIndex, uint8_t& activeSlot, uint8_t numSlots,
                  const char* warning);

  static constexpr int32_t MaxTextureUnits = 16;
  // A cached GL name that no longer says what is bound.
  static constexpr uint32_t UnknownName = 0xFFFFFFFF;

  void resetMeshState();

  bool valid = false;
  gfxPointers pointers;
  uint32_t vertexArray = 0;
  uint64_t frameIndex = 0;
  bool rpValid = false;
  DisplayInfo rpAttrs;
  GfxSetup gfxSetup;
  OpenGLBlitter blitter;
  renderPass* curRenderPass = nullptr;
  pipeline* curPipeline = nullptr;
  mesh* curPrimaryMesh = nullptr;

  BlendState blendState;
  DepthStencilState depthStencilState;
  RasterizerState rasterizerState;
  rect scissorRect;
  rect viewportRect;
  glm::vec4 blendColor{1.0f, 1.0f, 1.0f, 1.0f};
  uint32_t vertexBuffer = 0;
  uint32_t indexBuffer = 0;
  uint32_t program = 0;
  uint32_t textures[MaxTextureUnits] = {};
  pipeline::vertexAttr vertexAttribs[VertexAttr::NumVertexAttrs];
  uint32_t attribVertexBuffers[VertexAttr::NumVertexAttrs] = {};
};

// One GL sync object for waiting on the CPU. GL thread only.
class glFence {
 public:
  glFence() = default;
  ~glFence() { Clear(); }
  glFence(const glFence&) = delete;
  glFence& operator=(const glFence&) = delete;

  // Leaves the fence empty while no display has loaded the GL entry points.
  void Insert();
  void Clear();
  // Waits at most `timeout` nanoseconds and deletes the sync object whatever the answer. Without
  // one (before Insert, or after a wait), WaitFailed.
  SyncWaitState::Code CpuWait(uint64_t timeout);
  // The same wait, but a sync object that has not signalled is kept for another wait.
  SyncWaitState::Code CpuWaitKeep(uint64_t timeout);
  bool IsValid() const { return glSync_ != nullptr; }

 private:
  void* glSync_ = nullptr;
};

}  // namespace qelengine::_priv
