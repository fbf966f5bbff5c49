// The slot objects of the five resource pools. Each begins with the header that the pools manage
// (Id, state, the frame of the last state change) and the setup it was created from; the OpenGL
// factory fills and clears the GL fields, and the renderer reads them at draw time. GL names and
// enumerations are held as plain unsigned integers so that no GL header leaks through here.
#pragma once

#include <cstdint>

#include "engine/core/resource/id.h"
#include "engine/gfx/gfx_types.h"
#include "engine/gfx/mesh_setup.h"
#include "engine/gfx/pass_setup.h"
#include "engine/gfx/pipeline_setup.h"
#include "engine/gfx/resource/resource_pool.h"
#include "engine/gfx/shader_setup.h"
#include "engine/gfx/texture_setup.h"

namespace qelengine::_priv {

template <class SETUP>
class resourceBase {
 public:
  qelengine::Id Id;
  ResourceState::Code State = ResourceState::Initial;
  uint32_t StateFrame = 0;
  SETUP Setup;

 protected:
  void clearBase() { Setup = SETUP(); }
};

class texture : public resourceBase<TextureSetup> {
 public:
  texture() { Clear(); }
  void Clear();

  TextureAttrs textureAttrs;
  // The GL texture names belong to someone else.
  bool nativeHandles;
  uint32_t glTarget;
  uint32_t glDepthRenderbuffer;
  uint32_t glMSAARenderbuffer;
  // Multisampling is carried by the render-to-texture extension, without a renderbuffer.
  bool glMSAATexture;
  int32_t updateFrameIndex;
  // 2 for stream textures, 0 for a depth-only render target.
  uint8_t numSlots;
  uint8_t activeSlot;
  uint32_t glTextures[2];
};

class renderPass : public resourceBase<PassSetup> {
 public:
  renderPass() { Clear(); }
  void Clear();

  // Null where the attachment has no valid texture.
  texture* colorTextures[GfxConfig::MaxNumColorAttachments];
  texture* depthStencilTexture;
  uint32_t glFramebuffer;
  // Used only when colour attachment 0 has a multisample renderbuffer.
  uint32_t glMSAAResolveFramebuffers[GfxConfig::MaxNumColorAttachments];
};

class mesh : public resourceBase<MeshSetup> {
 public:
  static constexpr int32_t vb = 0;
  static constexpr int32_t ib = 1;

  struct buffer {
    int32_t updateFrameIndex = -1;
    uint8_t numSlots = 1;
    uint8_t activeSlot = 0;
    uint32_t glBuffers[2] = {0, 0};
  };

  mesh() { Clear(); }
  void Clear();

  VertexBufferInfo vertexBufferAttrs;
  IndexBufferInfo indexBufferAttrs;
  int32_t numPrimGroups;
  PrimitiveGroup primGroups[GfxConfig::MaxNumPrimGroups];
  buffer buffers[2];
};

class shader : public resourceBase<ShaderSetup> {
 public:
  static constexpr int32_t NumUniformMappings =
      ShaderStage::NumShaderStages * GfxConfig::MaxNumUniformBlocksPerStage;
  static constexpr int32_t NumSamplerMappings =
      GfxConfig::MaxNumVertexTextures + GfxConfig::MaxNumFragmentTextures;

  shader() { Clear(); }
  void Clear();

  // Indexed by stage x 4 + bind slot.
  static int32_t uniformIndex(ShaderStage::Code stage, int32_t slot) {
    return stage * GfxConfig::MaxNumUniformBlocksPerStage + slot;
  }
  // Vertex-stage slots 0-7 first, then fragment-stage slots 0-15.
  static int32_t samplerIndex(ShaderStage::Code stage, int32_t slot) {
    return stage == ShaderStage::VS ? slot : GfxConfig::MaxNumVertexTextures + slot;
  }

  uint32_t glProgram;
  // GL uniform locations, -1 for none.
  int32_t uniformMappings[NumUniformMappings];
  // Texture units, -1 for unbound.
  int32_t samplerMappings[NumSamplerMappings];
};

class pipeline : public resourceBase<PipelineSetup> {
 public:
  // One vertex attribute as the renderer binds it; compared field by field and cached whole.
  struct vertexAttr {
    uint8_t index = 0;
    uint8_t enabled = 0;
    uint8_t meshSlot = 0;
    uint8_t divisor = 0;
    uint8_t stride = 0;
    uint8_t size = 0;
    uint8_t normalized = 0;
    uint32_t offset = 0;
    uint32_t type = 0;

    bool operator==(const vertexAttr&) const = default;
  };

  pipeline() { Clear(); }
  void Clear();

  shader* shd;
  vertexAttr glAttrs[VertexAttr::NumVertexAttrs];
  uint32_t glPrimType;
};

class glRenderer;
class qtDisplayMgr;
class gfxResourceContainer;

using texturePool = ResourcePool<texture, TextureSetup>;
using meshPool = ResourcePool<mesh, MeshSetup>;
using shaderPool = ResourcePool<shader, ShaderSetup>;
using pipelinePool = ResourcePool<pipeline, PipelineSetup>;
using renderPassPool = ResourcePool<renderPass, PassSetup>;

// How the parts of the graphics back end reach one another; built by the graphics facade.
struct gfxPointers {
  glRenderer* renderer = nullptr;
  qtDisplayMgr* displayManager = nullptr;
  gfxResourceContainer* resContainer = nullptr;
  _priv::meshPool* meshPool = nullptr;
  _priv::shaderPool* shaderPool = nullptr;
  _priv::texturePool* texturePool = nullptr;
  _priv::pipelinePool* pipelinePool = nullptr;
  _priv::renderPassPool* renderPassPool = nullptr;
};

}  // namespace qelengine::_priv
