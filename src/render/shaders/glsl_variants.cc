/*
 * Assembles the GLSL source of a program's two stages from a GlslProgramText and its variant. Both
 * builders keep the order GLSL needs: version and extension lines, uniforms and samplers, helpers,
 * then the body. With a positive box limit, each fragment image sampler gets an imageColor_
 * function that reads its planes through generated box samplers and converts them with
 * TexFormatParam. Fragment parts and bodies can call that function without knowing how the variant
 * stores colour.
 */
#include "render/shaders/glsl_variants.h"

#include <charconv>

#include "render/shaders/program_catalogue.h"

namespace qelrender {
namespace {

using qelengine::ShaderStage;
using qelengine::TextureType;

// The search resumes after the inserted text, so a replacement that contains the searched word
// does not loop for ever. `from` must not be empty.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Comes first in each source: GLSL wants the version line ahead of everything else and extension
// lines ahead of any declaration that uses them.
std::string Prelude(ProgramVariant variant) {
  std::string text = "#version 330\n";
  if (variant == ProgramVariant::OES || variant == ProgramVariant::OESExternal) {
    text +=
        "#ifdef GL_OES_EGL_image_external_essl3\n"
        "#extension GL_OES_EGL_image_external_essl3 : enable\n"
        "#else\n"
        "#extension GL_OES_EGL_image_external : enable\n"
        "#endif\n";
  }
  if (variant == ProgramVariant::OES) text += "#extension GL_EXT_YUV_target : enable\n";
  // Guarded because `require` fails the compilation on a driver that does not know the extension.
  text +=
      "#ifdef GL_ARB_shading_language_420pack\n"
      "#extension GL_ARB_shading_language_420pack : require\n"
      "#endif\n";
  return text;
}

// The same external texture needs a different sampler type per variant: the Y2Y type returns YUV
// values unconverted, which is why ColourStep applies the colour matrix for OES.
const char* SamplerType(const GlslSampler& sampler, ProgramVariant variant) {
  switch (sampler.type) {
    case TextureType::TextureRectangle:
      return "sampler2DRect";
    case TextureType::TextureExternal:
      return variant == ProgramVariant::OES ? "__samplerExternal2DY2YEXT" : "samplerExternalOES";
    default:
      return "sampler2D";
  }
}

// Blocks are declared as plain vec4 arrays, so the helpers address them by element. TexFormatParam
// needs at least ten, as element 9 holds the texture size.
std::string Declarations(const GlslProgramText& text, ShaderStage::Code stage) {
  std::string out;
  for (const GlslProgramText::Block& block : text.blocks) {
    if (block.stage != stage) continue;
    out += "uniform vec4 " + block.name + "[" + std::to_string(block.elements) + "];\n";
  }
  for (const GlslSampler& sampler : text.samplers) {
    if (sampler.stage != stage) continue;
    out +=
        std::string("uniform ") + SamplerType(sampler, text.variant) + " " + sampler.name + ";\n";
  }
  return out;
}

// One copy per sampler, since an external sampler cannot be handed to a function. Each sample
// sits at the centre of a cell of up to 2 x 2 texels, which the texture's linear filtering
// averages. A box within the limit, or one whose cells cover almost nothing, is one sample at `c`.
// That sample is the loop's first and only read rather than a read beside the loop: a rasteriser
// that runs every branch under a mask, as software ones do, then reads the texture once a
// fragment where it would read it three times.
constexpr char kBoxSampling[] = R"glsl(
vec4 boxSampling_SAMPLER(vec2 c, vec2 size, vec2 box) {
  bool single = box.x <= LIMIT && box.y <= LIMIT;
  vec2 centre = c * size;
  vec2 start = centre - box * 0.5;
  vec2 end = centre + box * 0.5;
  vec4 sum;
  float area;
  for (;;) {
    sum = vec4(0.0);
    area = 0.0;
    for (float y = floor(start.y); single || y < ceil(end.y); y += 2.0) {
      float y0 = max(y, start.y);
      float y1 = min(y + 2.0, end.y);
      float ys = (y0 + y1) * 0.5;
      float h = y1 - y0;
      for (float x = floor(start.x); single || x < ceil(end.x); x += 2.0) {
        float x0 = max(x, start.x);
        float x1 = min(x + 2.0, end.x);
        float xs = (x0 + x1) * 0.5;
        float w = x1 - x0;
        vec4 s = texture(SAMPLER, imageTexCoord(single ? c : vec2(xs, ys) / size));
        sum += single ? s : s * (w * h);
        area += w * h;
        if (single || x1 >= end.x) break;
      }
      if (single || y1 >= end.y) break;
    }
    if (single || area > 0.001) break;
    single = true;
  }
  return single ? sum : sum / area;
}
)glsl";

// Must follow the declaration of TexFormatParam and precede the box samplers, which call
// imageTexCoord. With an identity colour matrix keepAlive adds about 1e-7 to red, far below one
// 8-bit step of about 0.004.
constexpr char kSharedHelpers[] = R"glsl(
vec2 imageTexCoord(vec2 c) {
  mat4 m = mat4(TexFormatParam[0], TexFormatParam[1], TexFormatParam[2], TexFormatParam[3]);
  return (m * vec4(c, 0.0, 1.0)).xy;
}

mat4 colourMatrix() {
  return mat4(TexFormatParam[4], TexFormatParam[5], TexFormatParam[6], TexFormatParam[7]);
}

// Keeps every element of TexFormatParam alive in programs that do not convert colour.
float keepAlive() { return TexFormatParam[4].x * 1e-7 + TexFormatParam[8].x * 1e-8; }
)glsl";

// In tex2DBiLinear, i ends up as the texel whose centre lies at or before the point. With a size
// of 4 and c.x = 0.3, p is 1.2 and f 0.2, so i drops to 0 and the weight is 0.7: the point lies
// 0.7 past the centre at 0.5. Next to an edge a neighbour can fall outside the map, where the
// sampler's wrap mode decides.
constexpr char kMapHelpers[] = R"glsl(
// Bilinear interpolation by hand, for lookup maps whose values must not be filtered by the sampler.
vec4 tex2DBiLinear(sampler2D map, vec2 c, vec2 size) {
  vec2 texel = 1.0 / size;
  vec2 p = c * size;
  vec2 f = fract(p);
  vec2 i = p - f;
  vec2 weight = f - 0.5;
  if (f.x < 0.5) {
    i.x -= 1.0;
    weight.x = 0.5 + f.x;
  }
  if (f.y < 0.5) {
    i.y -= 1.0;
    weight.y = 0.5 + f.y;
  }
  vec2 q = (i + 0.5) * texel;
  vec4 q00 = texture(map, q);
  vec4 q10 = texture(map, q + vec2(texel.x, 0.0));
  vec4 q01 = texture(map, q + vec2(0.0, texel.y));
  vec4 q11 = texture(map, q + texel);
  return mix(mix(q00, q10, weight.x), mix(q01, q11, weight.x), weight.y);
}

// Decodes a stored map value: per component, clamp((v + a) * s - a, 0, 1).
vec3 recoverData3f(vec3 v, vec3 s, float a) { return clamp((v + a) * s - a, 0.0, 1.0); }
)glsl";

// Writes imageColor_ plus the sampler name. It calls box samplers named after the planes, so an
// NV12 image needs a _sub0 sampler and a YUV image _sub0 and _sub1 in the same program.
std::string ColourStep(const GlslProgramText& text, const std::string& s) {
  const std::string luma = "boxSampling_" + s + "(c, TexFormatParam[9].xy, TexFormatParam[8].zw)";
  // Chroma planes are taken as half the luma size each way: 960 x 540 for a 1920 x 1080 picture.
  const std::string chromaArgs = "(c, 0.5 * TexFormatParam[9].xy, TexFormatParam[8].zw)";
  std::string body;
  switch (text.variant) {
    case ProgramVariant::NV12:
      // The offset comes off the chroma before the matrix is applied, so neutral chroma equal to
      // the offset enters it as 0.
      body = "  float y = " + luma + ".x;\n  vec2 uv = boxSampling_" + s + "_sub0" + chromaArgs +
             ".xy;\n  float o = TexFormatParam[8].x;\n"
             "  return colourMatrix() * vec4(y, uv.x - o, uv.y - o, 1.0);\n";
      break;
    case ProgramVariant::YUV:
      body = "  float y = " + luma + ".x;\n  float u = boxSampling_" + s + "_sub0" + chromaArgs +
             ".x;\n  float v = boxSampling_" + s + "_sub1" + chromaArgs +
             ".x;\n  float o = TexFormatParam[8].x;\n"
             "  return colourMatrix() * vec4(y, u - o, v - o, 1.0);\n";
      break;
    case ProgramVariant::OESExternal:
      // Without the flag the sampled value is returned as colour already. With it, control falls
      // through to the OES conversion, so the two cases must stay next to each other.
      if (!text.externalTakesColourMatrix) {
        body = "  vec4 rgba = " + luma + ";\n  rgba.r += keepAlive();\n  return rgba;\n";
        break;
      }
      [[fallthrough]];
    case ProgramVariant::OES:
      body = "  vec3 yuv = " + luma +
             ".xyz;\n  float o = TexFormatParam[8].x;\n"
             "  return colourMatrix() * vec4(yuv - vec3(0.0, o, o), 1.0);\n";
      break;
    case ProgramVariant::Plain:
      body = "  vec4 rgba = " + luma + ";\n  rgba.r += keepAlive();\n  return rgba;\n";
      break;
  }
  return "\nvec4 imageColor_" + s + "(vec2 c) {\n" + body + "}\n";
}

// GLSL takes a decimal point whatever the program's locale says. The buffer holds every float in
// full, the largest has 39 digits before its point.
std::string FormatLimit(float limit) {
  char buffer[64];
  // One decimal is always written, so 2 becomes 2.0, a float literal in GLSL. Finer limits are
  // rounded: 1.75 becomes 1.8.
  const std::to_chars_result end = std::to_chars(
      buffer, buffer + sizeof(buffer), static_cast<double>(limit), std::chars_format::fixed, 1);
  // to_chars writes no terminating zero, so the length comes from the end pointer.
  return std::string(buffer, end.ptr);
}

}  // namespace

std::string BuildVertexSource(const GlslProgramText& text) {
  std::string out = Prelude(text.variant);
  for (const GlslProgramText::Input& input : text.inputs) {
    // Counts four bytes per component: a 12-byte Float3 gives 3 and is declared vec3, while a
    // 4-byte input is declared float.
    const int32_t components = qelengine::VertexFormat::ByteSize(input.format) / 4;
    // The location is the attribute's own number, not its position in the list, so the inputs can
    // be listed in any order.
    out += "layout(location = " + std::to_string(input.attr) + ") in " +
           (components == 1 ? std::string("float") : "vec" + std::to_string(components)) + " " +
           qelengine::VertexAttr::ToString(input.attr) + ";\n";
  }
  out += Declarations(text, ShaderStage::VS);
  for (const char* part : text.vertexParts) {
    out += "\n";
    out += part;
  }
  out += text.vertexBody;
  return out;
}

std::string BuildFragmentSource(const GlslProgramText& text) {
  std::string out = Prelude(text.variant);
  out += "out vec4 fragColor;\n";
  out += Declarations(text, ShaderStage::FS);
  // At a limit of 0 none of the helpers are written, so the parts and body of such a program must
  // not call imageColor_, imageTexCoord or the map functions.
  if (text.boxLimit > 0.0f) {
    out += kSharedHelpers;
    for (const GlslSampler& sampler : text.samplers) {
      // Map samplers get no box sampler, since averaging neighbouring entries would falsify lookup
      // values; they are read through the map helpers or directly.
      if (sampler.kind == GlslSampler::Kind::Map || sampler.stage != ShaderStage::FS) continue;
      std::string box = kBoxSampling;
      Replace(box, "SAMPLER", sampler.name);
      // Runs on text that already holds the sampler's name, so a name must not contain the word
      // LIMIT.
      Replace(box, "LIMIT", FormatLimit(text.boxLimit));
      out += box;
    }
    // A second pass, because GLSL functions must be declared before they are called: a colour step
    // may use the box sampler of a plane listed after its image.
    for (const GlslSampler& sampler : text.samplers) {
      if (sampler.kind == GlslSampler::Kind::Image && sampler.stage == ShaderStage::FS) {
        out += ColourStep(text, sampler.name);
      }
    }
    out += kMapHelpers;
  }
  // Parts go in after the helpers and before the body, in list order, so a part may call only the
  // helpers and the parts ahead of it.
  for (const char* part : text.fragmentParts) {
    out += "\n";
    out += part;
  }
  out += "\n";
  out += text.fragmentBody;
  return out;
}

}  // namespace qelrender
