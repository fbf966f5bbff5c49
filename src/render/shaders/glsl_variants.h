// Assembles the GLSL 3.30 text of a program from its declarations and hand-written bodies.
//
// A body refers to its blocks by their type names ("VSParam", "TexFormatParam", ...), to its
// inputs by attribute name ("position", "texcoord0") and writes "fragColor". A frame-sampling body
// reads the image sampler S through `vec4 imageColor_S(vec2 c)`, which box-filters S and its
// chroma planes and applies the variant's colour step; lookup maps are read directly or through
// `tex2DBiLinear` and `recoverData3f`.
#pragma once

#include <string>
#include <vector>

#include "engine/gfx/gfx_types.h"

namespace qelrender {

enum class ProgramVariant : int32_t;

struct GlslSampler {
  enum class Kind { Map, Image, Chroma };
  std::string name;
  qelengine::ShaderStage::Code stage;
  qelengine::TextureType::Code type;
  Kind kind;
};

struct GlslProgramText {
  // Of a float format: it is declared with one component for each four bytes.
  struct Input {
    qelengine::VertexAttr::Code attr;
    qelengine::VertexFormat::Code format;
  };
  struct Block {
    std::string name;
    qelengine::ShaderStage::Code stage;
    int elements;  // vec4 count
  };
  ProgramVariant variant;
  // Single-sample limit of the box filter; 0 for programs that sample no frame.
  float boxLimit = 0.0f;
  // The external RGB variant still applies the colour matrix and chroma offset.
  bool externalTakesColourMatrix = false;
  std::vector<Input> inputs;
  std::vector<Block> blocks;
  std::vector<GlslSampler> samplers;     // in declaration order
  std::vector<const char*> vertexParts;  // shared code before the body
  const char* vertexBody = "";
  std::vector<const char*> fragmentParts;  // shared code before the body
  const char* fragmentBody = "";
};

std::string BuildVertexSource(const GlslProgramText& text);
std::string BuildFragmentSource(const GlslProgramText& text);

}  // namespace qelrender
