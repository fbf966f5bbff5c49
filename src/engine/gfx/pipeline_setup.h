// The fixed state of a draw: blend, depth-stencil and rasterizer states, the vertex layout of
// each mesh slot, the primitive type and the shader.
#pragma once

#include <glm/vec4.hpp>

#include "engine/core/resource/id.h"
#include "engine/gfx/gfx_types.h"
#include "engine/gfx/render_states.h"
#include "engine/gfx/vertex_layout.h"

namespace qelengine {

class PipelineSetup {
 public:
  PipelineSetup() = default;
  static PipelineSetup FromShader(Id shader);
  // The layout of mesh slot 0.
  static PipelineSetup FromVertexLayout(const VertexLayout& layout, Id shader);

  qelengine::Locator Locator;
  qelengine::BlendState BlendState;
  glm::vec4 BlendColor{1.0f, 1.0f, 1.0f, 1.0f};
  qelengine::DepthStencilState DepthStencilState;
  qelengine::RasterizerState RasterizerState;
  VertexLayout Layouts[GfxConfig::MaxNumInputMeshes];
  PrimitiveType::Code PrimType = PrimitiveType::Triangles;
  Id Shader;
};

}  // namespace qelengine
