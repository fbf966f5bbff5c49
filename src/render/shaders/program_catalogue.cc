/*
 * Turns a program name and a variant into a complete qelengine::ShaderSetup with its locator,
 * vertex layout, shader sources, uniform blocks and texture slots. A constant table holds one row
 * per program, and a row serves either the plain variant alone or all five. BuildProgramSetup
 * checks the request, finds the row and hands it to BuildFromRow, which works out the variant's
 * sampler list once and uses it for both the generated GLSL and the texture slots, so that the two
 * agree. The generated Setup methods and FrameProgramSetups take that same path, while
 * ProgramCatalogue lists the Setup methods without running them. The table and the catalogue list
 * are the only lasting state, and neither changes once built.
 */
#include "render/shaders/program_catalogue.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "base/log.h"
#include "render/shaders/glsl/cube_faces.frag.h"
#include "render/shaders/glsl/cube_panorama.vert.h"
#include "render/shaders/glsl/cube_plane.vert.h"
#include "render/shaders/glsl/cubemap_colour.frag.h"
#include "render/shaders/glsl/cubemap_equi_plane.frag.h"
#include "render/shaders/glsl/cubemap_panorama.frag.h"
#include "render/shaders/glsl/cubetile_colour.frag.h"
#include "render/shaders/glsl/cubetile_equi_plane.frag.h"
#include "render/shaders/glsl/cubetile_panorama.frag.h"
#include "render/shaders/glsl/dynamic_stitch_plane.frag.h"
#include "render/shaders/glsl/dynamic_stitch_plane.vert.h"
#include "render/shaders/glsl/dynamic_stitch_sphere.frag.h"
#include "render/shaders/glsl/dynamic_stitch_sphere.vert.h"
#include "render/shaders/glsl/dynamic_vertex_double_fisheye_2textures_render.frag.h"
#include "render/shaders/glsl/dynamic_vertex_double_fisheye_2textures_stitch.frag.h"
#include "render/shaders/glsl/dynamic_vertex_double_fisheye_render.frag.h"
#include "render/shaders/glsl/dynamic_vertex_double_fisheye_render.vert.h"
#include "render/shaders/glsl/dynamic_vertex_double_fisheye_stitch.frag.h"
#include "render/shaders/glsl/dynamic_vertex_double_fisheye_stitch.vert.h"
#include "render/shaders/glsl/dynamic_vertex_seam.frag.h"
#include "render/shaders/glsl/dynamic_vertex_single_fisheye_render.frag.h"
#include "render/shaders/glsl/dynamic_vertex_single_fisheye_render.vert.h"
#include "render/shaders/glsl/dynamic_vertex_single_fisheye_stitch.frag.h"
#include "render/shaders/glsl/dynamic_vertex_single_fisheye_stitch.vert.h"
#include "render/shaders/glsl/dynamic_vertex_stitch_lens.vert.h"
#include "render/shaders/glsl/dynamic_vertex_stitch_seam.frag.h"
#include "render/shaders/glsl/equi_plane.frag.h"
#include "render/shaders/glsl/equi_plane.vert.h"
#include "render/shaders/glsl/mercator_plane.frag.h"
#include "render/shaders/glsl/mirror_padding.frag.h"
#include "render/shaders/glsl/normal.frag.h"
#include "render/shaders/glsl/normal.vert.h"
#include "render/shaders/glsl/normal2.frag.h"
#include "render/shaders/glsl/nv12_to_rgb.frag.h"
#include "render/shaders/glsl/oes_to_rgb.frag.h"
#include "render/shaders/glsl/oes_to_rgb.vert.h"
#include "render/shaders/glsl/passthrough.vert.h"
#include "render/shaders/glsl/plane_remap.frag.h"
#include "render/shaders/glsl/quad.frag.h"
#include "render/shaders/glsl/rect_nv12_to_rgb.frag.h"
#include "render/shaders/glsl/remap.frag.h"
#include "render/shaders/glsl/remap.vert.h"
#include "render/shaders/glsl/repeat_padding.frag.h"
#include "render/shaders/glsl/simple_line.frag.h"
#include "render/shaders/glsl/simple_line.vert.h"
#include "render/shaders/glsl/sticker_flatten.frag.h"
#include "render/shaders/glsl/sticker_flatten.vert.h"
#include "render/shaders/glsl/textured_quad.vert.h"
#include "render/shaders/glsl/yuv420p_to_rgb.frag.h"
#include "render/shaders/glsl_variants.h"

namespace qelrender {
namespace {

using qelengine::ShaderStage;
using qelengine::TextureType;
using qelengine::VertexAttr;
using qelengine::VertexFormat;

constexpr ShaderStage::Code V = ShaderStage::VS;
constexpr ShaderStage::Code F = ShaderStage::FS;

struct InputDecl {
  VertexAttr::Code attr;
  VertexFormat::Code format;
};

// Slots count from 0 within each stage. In rows with a TexFormatParam, that block holds fragment
// slot 0 and the row's own fragment block sits at 1; in the other rows the fragment block is at 0.
struct BlockDecl {
  const char* name;
  ShaderStage::Code stage;
  int32_t slot;
  // Must be a multiple of 16, because the GLSL text is given bytes / 16 as its vec4 count: 176
  // becomes 11 elements, and a remainder would be dropped.
  int32_t bytes;
  // Per variant, in ProgramVariant order; a null entry repeats the plain variant's name.
  const char* varNames[5];
  // Handed to AddUniformBlock as it stands; nothing here computes it or checks it against the
  // size. Blocks with different names may carry the same value, as the 64-byte VSParam and FSParam
  // blocks with 0x9d16e7c6 do.
  uint32_t hash;
};

// The position of a sampler in its row decides its texture slot, so reordering a row's samplers
// moves the bindings as well as the declarations.
struct SamplerDecl {
  const char* name;
  ShaderStage::Code stage;
  // Image samplers take the variant's planes and texture type; others are lookup maps.
  bool image;
  // Read only when image is false. Image samplers get Texture2D or TextureExternal from the
  // variant instead.
  TextureType::Code type = TextureType::Texture2D;
};

// An aggregate filled by position. A row that sets a late field must write out the ones before it,
// which is why rows with fragmentParts spell out the three flags first.
struct ProgramRow {
  const char* name;
  // In the table this goes together with Image samplers, a TexFormatParam block and a non-zero
  // boxLimit: rows marked true have all three, and rows marked false have none of them.
  bool variants;  // all five, else plain only
  std::initializer_list<InputDecl> inputs;
  std::initializer_list<BlockDecl> blocks;
  std::initializer_list<SamplerDecl> samplers;  // in the plain variant's declaration order
  // The external-image variants' own declaration order, by name; empty keeps the plain order.
  std::initializer_list<const char*> externalOrder;
  float boxLimit;  // 0: no box filter
  const char* vertexBody;
  const char* fragmentBody;
  bool externalTakesColourMatrix = false;
  // Leaves the setup default-constructed, without a Locator, so the program name and variant
  // suffix do not reach it.
  bool unnamed = false;
  // Complete GLSL ES sources in language slot 2, used as they stand.
  bool esSources = false;
  // Shared fragment code placed before the body.
  std::initializer_list<const char*> fragmentParts = {};
  // Shared vertex code placed before the body.
  std::initializer_list<const char*> vertexParts = {};
};

// kPosition4 and kPosition3 describe the same attribute in two formats, so a row takes one or the
// other to match its vertex data and body.
constexpr InputDecl kPosition4 = {VertexAttr::Position, VertexFormat::Float4};
constexpr InputDecl kPosition3 = {VertexAttr::Position, VertexFormat::Float3};
constexpr InputDecl kTexCoord0 = {VertexAttr::TexCoord0, VertexFormat::Float2};
constexpr InputDecl kTexCoord1 = {VertexAttr::TexCoord1, VertexFormat::Float2};
// The three columns of a per-vertex rotation.
constexpr InputDecl kInstance0 = {VertexAttr::Instance0, VertexFormat::Float3};
constexpr InputDecl kInstance1 = {VertexAttr::Instance1, VertexFormat::Float3};
constexpr InputDecl kInstance2 = {VertexAttr::Instance2, VertexFormat::Float3};

// The block is the same for each program that samples frames, apart from the variable name.
// varName also covers NV12 and YUV through the null fallback, and the external variants too when
// externalVarName is left out. TexFormat("_68", "_83") therefore yields "_68" for Plain, NV12 and
// YUV, and "_83" for OES and OESExternal.
constexpr BlockDecl TexFormat(const char* varName, const char* externalVarName = nullptr) {
  return {
      "TexFormatParam", F, 0, 160, {varName, nullptr, nullptr, externalVarName, externalVarName},
      0x9ad44a8d};
}

// The stage is fixed to the fragment shader, so the chroma planes derived from an image are
// fragment samplers as well.
constexpr SamplerDecl Image(const char* name) { return {name, F, true}; }
// The stage can be changed because some stitch programs read their lookup maps in the vertex
// shader. The type stays Texture2D; a rectangle or external map has to be written as a full
// SamplerDecl in its row.
constexpr SamplerDecl Map(const char* name, ShaderStage::Code stage = F) {
  return {name, stage, false};
}

// The one- and two-texture stitch programs share their code and differ in how they read the
// right lens.
constexpr char kStitchSphereOneTexture[] = "void main() { fragColor = stitchSphere(false); }\n";
// The body is nothing but main, so stitchSphere has to come from the row's fragmentParts. GLSL
// requires a function to be declared before it is called, hence the parts go ahead of the body.
constexpr char kStitchSphereTwoTextures[] = "void main() { fragColor = stitchSphere(true); }\n";
constexpr char kStitchPlaneOneTexture[] = "void main() { fragColor = stitchPlane(false); }\n";
constexpr char kStitchPlaneTwoTextures[] = "void main() { fragColor = stitchPlane(true); }\n";

// Rows must stay plain aggregates. The arrays behind the initializer_list members live as long as
// the table only because brace initialisation of an aggregate extends their lifetime; with a
// constructor in ProgramRow they would be gone once the row was built, leaving the lists dangling.
const ProgramRow kRows[] = {
    {"NormalProgram",
     true,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 176, {"_191"}, 0x4a2739d0},
      TexFormat("_41"),
      {"FSParam", F, 1, 16, {"_232"}, 0x193c7c6f}},
     {Image("samplerImage"), Image("samplerImageRight")},
     {},
     1.1f,
     glsl::kNormalVert,
     glsl::kNormalFrag},
    {"NormalProgram2",
     false,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 128, {"_19"}, 0x6cafa8a9}},
     {Map("samplerImage")},
     {},
     0.0f,
     glsl::kTexturedQuadVert,
     glsl::kNormal2Frag},
    {"MercatorPlaneProgram",
     true,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 128, {"_19"}, 0x6cafa8a9},
      TexFormat("_41"),
      {"FSParam", F, 1, 80, {"_241"}, 0xde8ce8a4}},
     {Image("samplerImage"), Image("samplerImageRight")},
     {},
     2.0f,
     glsl::kEquiPlaneVert,
     glsl::kMercatorPlaneFrag},
    {"EquiPlaneProgram",
     true,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 128, {"_19"}, 0x6cafa8a9},
      TexFormat("_41"),
      {"FSParam", F, 1, 64, {"_263"}, 0x9d16e7c6}},
     {Image("samplerImage"), Image("samplerImageRight")},
     {},
     2.0f,
     glsl::kEquiPlaneVert,
     glsl::kEquiPlaneFrag},
    {"StickerFlattenProgram",
     false,
     {kPosition3, kTexCoord0},
     {{"VSParam", V, 0, 128, {"_35"}, 0x6cafa8a9}, {"FSParam", F, 0, 16, {"_55"}, 0x4a77c471}},
     {Map("tex")},
     {},
     0.0f,
     glsl::kStickerFlattenVert,
     glsl::kStickerFlattenFrag},
    {"CubemapPanoramaProgram",
     true,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 80, {"_20"}, 0xa2d5ba5f},
      TexFormat("_68"),
      {"FSParam", F, 1, 160, {"_598"}, 0xea706f8a}},
     {Image("samplerImage0"), Image("samplerImage1"), Image("samplerImage2"),
      Image("samplerImage3"), Map("sliceIndexMap")},
     {},
     2.0f,
     glsl::kCubePanoramaVert,
     glsl::kCubemapPanoramaFrag,
     true,
     false,
     false,
     {glsl::kCubeFacesFrag, glsl::kCubemapColourFrag}},
    {"CubemapEquiPlaneProgram",
     true,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 64, {"_19"}, 0x9d16e7c6},
      TexFormat("_72"),
      {"FSParam", F, 1, 160, {"_629"}, 0xea706f8a}},
     {Image("samplerImage0"), Image("samplerImage1"), Image("samplerImage2"),
      Image("samplerImage3"), Map("sliceIndexMap")},
     {},
     2.0f,
     glsl::kCubePlaneVert,
     glsl::kCubemapEquiPlaneFrag,
     true,
     false,
     false,
     {glsl::kCubeFacesFrag, glsl::kCubemapColourFrag}},
    {"CubeTilePanoramaProgram",
     true,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 80, {"_20"}, 0xa2d5ba5f},
      TexFormat("_68", "_83"),
      {"FSParam", F, 1, 160, {"_597", nullptr, nullptr, "_1176", "_1176"}, 0xea706f8a}},
     {Image("samplerImage0"), Map("sliceIndexMap"), Image("samplerImage1"), Image("samplerImage2"),
      Image("samplerImage3")},
     {},
     2.0f,
     glsl::kCubePanoramaVert,
     glsl::kCubetilePanoramaFrag,
     true,
     false,
     false,
     {glsl::kCubeFacesFrag, glsl::kCubetileColourFrag}},
    {"CubeTileEquiPlaneProgram",
     true,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 64, {"_19"}, 0x9d16e7c6},
      TexFormat("_72", "_87"),
      {"FSParam", F, 1, 160, {"_628", nullptr, nullptr, "_1207", "_1207"}, 0xea706f8a}},
     {Image("samplerImage0"), Map("sliceIndexMap"), Image("samplerImage1"), Image("samplerImage2"),
      Image("samplerImage3")},
     {},
     2.0f,
     glsl::kCubePlaneVert,
     glsl::kCubetileEquiPlaneFrag,
     true,
     false,
     false,
     {glsl::kCubeFacesFrag, glsl::kCubetileColourFrag}},
    {"DynamicVertexDoubleFisheyeStitchProgram",
     true,
     {kPosition3, kTexCoord0, kInstance0, kInstance1, kInstance2},
     {{"VSParam", V, 0, 448, {"_69"}, 0x8a747529},
      TexFormat("_45"),
      {"FSParam", F, 1, 16, {"_275"}, 0x6ffa4285}},
     {Image("samplerImage"), Image("samplerImageRight")},
     {},
     2.0f,
     glsl::kDynamicVertexDoubleFisheyeStitchVert,
     glsl::kDynamicVertexDoubleFisheyeStitchFrag,
     false,
     false,
     false,
     {glsl::kDynamicVertexSeamFrag, glsl::kDynamicVertexStitchSeamFrag},
     {glsl::kDynamicVertexStitchLensVert}},
    {"DynamicVertexDoubleFisheye2TexturesStitchProgram",
     true,
     {kPosition3, kTexCoord0, kInstance0, kInstance1, kInstance2},
     {{"VSParam", V, 0, 448, {"_69"}, 0x8a747529},
      TexFormat("_45", "_50"),
      {"FSParam", F, 1, 16, {"_275", nullptr, nullptr, "_468", "_468"}, 0x6ffa4285}},
     {Image("samplerImage"), Image("samplerImageRight")},
     {},
     2.0f,
     glsl::kDynamicVertexDoubleFisheyeStitchVert,
     glsl::kDynamicVertexDoubleFisheye2texturesStitchFrag,
     false,
     false,
     false,
     {glsl::kDynamicVertexSeamFrag, glsl::kDynamicVertexStitchSeamFrag},
     {glsl::kDynamicVertexStitchLensVert}},
    {"DynamicVertexSingleFisheyeStitchProgram",
     true,
     {kPosition4, kTexCoord0, kInstance0, kInstance1, kInstance2},
     {{"VSParam", V, 0, 336, {"_28"}, 0xa5d7a353},
      TexFormat("_41"),
      {"FSParam", F, 1, 16, {"_252"}, 0x193c7c6f}},
     {Image("samplerImage"), Image("samplerImageRight")},
     {},
     2.0f,
     glsl::kDynamicVertexSingleFisheyeStitchVert,
     glsl::kDynamicVertexSingleFisheyeStitchFrag,
     false,
     false,
     false,
     {},
     {glsl::kDynamicVertexStitchLensVert}},
    {"DynamicVertexDoubleFisheyeRenderProgram",
     true,
     {kInstance0, kInstance1, kInstance2, kPosition4, kTexCoord0, kTexCoord1},
     {{"VSParam", V, 0, 240, {"_221"}, 0xb61c3416},
      TexFormat("_59"),
      {"FSParam", F, 1, 16, {"_420"}, 0x6ffa4285}},
     {Image("samplerImage"), Image("samplerImageRight")},
     {},
     1.1f,
     glsl::kDynamicVertexDoubleFisheyeRenderVert,
     glsl::kDynamicVertexDoubleFisheyeRenderFrag,
     false,
     false,
     false,
     {glsl::kDynamicVertexSeamFrag}},
    {"DynamicVertexDoubleFisheye2TexturesRenderProgram",
     true,
     {kInstance0, kInstance1, kInstance2, kPosition4, kTexCoord0, kTexCoord1},
     {{"VSParam", V, 0, 240, {"_221"}, 0xb61c3416},
      TexFormat("_59", "_64"),
      {"FSParam", F, 1, 16, {"_420", nullptr, nullptr, "_613", "_613"}, 0x193c7c6f}},
     {Image("samplerImage"), Image("samplerImageRight")},
     {},
     1.1f,
     glsl::kDynamicVertexDoubleFisheyeRenderVert,
     glsl::kDynamicVertexDoubleFisheye2texturesRenderFrag,
     false,
     false,
     false,
     {glsl::kDynamicVertexSeamFrag}},
    {"DynamicVertexSingleFisheyeRenderProgram",
     true,
     {kInstance0, kInstance1, kInstance2, kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 64, {"_36"}, 0x9d16e7c6},
      TexFormat("_41"),
      {"FSParam", F, 1, 16, {"_253"}, 0x193c7c6f}},
     {Image("samplerImage"), Image("samplerImageRight")},
     {},
     1.1f,
     glsl::kDynamicVertexSingleFisheyeRenderVert,
     glsl::kDynamicVertexSingleFisheyeRenderFrag},
    {"DynamicStitchDoubleFisheyeRenderProgram",
     true,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 256, {"_311"}, 0xf5fd73d4},
      TexFormat("_55"),
      {"FSParam", F, 1, 32, {"_463", "_492", "_511", "_470", "_462"}, 0x3582d075}},
     {Map("leftFusionMap", V), Map("rightFusionMap", V), Map("leftUVLookupMap", V),
      Map("colorAdjustMap", V), Image("samplerImage"), Map("leftAlphaLookupMap"),
      Map("fisheyeAlphaMap"), Image("samplerImageRight")},
     {},
     1.1f,
     glsl::kDynamicStitchSphereVert,
     kStitchSphereOneTexture,
     false,
     false,
     false,
     {glsl::kDynamicStitchSphereFrag}},
    {"DynamicStitchDoubleFisheye2TextureRenderProgram",
     true,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 256, {"_311"}, 0xf5fd73d4},
      TexFormat("_55", "_60"),
      {"FSParam", F, 1, 32, {"_480", "_510", "_530", "_679", "_671"}, 0xa3f9531b}},
     {Map("leftFusionMap", V), Map("rightFusionMap", V), Map("leftUVLookupMap", V),
      Map("colorAdjustMap", V), Image("samplerImage"), Image("samplerImageRight"),
      Map("leftAlphaLookupMap"), Map("fisheyeAlphaMap")},
     {},
     1.1f,
     glsl::kDynamicStitchSphereVert,
     kStitchSphereTwoTextures,
     false,
     false,
     false,
     {glsl::kDynamicStitchSphereFrag}},
    {"DynamicStitchDoubleFisheyeStitchProgram",
     true,
     {kPosition3, kTexCoord0},
     {{"VSParam", V, 0, 128, {"_19"}, 0x6cafa8a9},
      TexFormat("_65"),
      {"FSParam", F, 1, 96, {"_648"}, 0xa888a79f}},
     {Map("leftFusionMap"), Map("rightFusionMap"), Map("leftUVLookupMap"),
      Map("leftAlphaLookupMap"), Image("samplerImage"), Map("colorAdjustMap"),
      Map("fisheyeAlphaMap"), Image("samplerImageRight")},
     {},
     2.0f,
     glsl::kDynamicStitchPlaneVert,
     kStitchPlaneOneTexture,
     false,
     false,
     false,
     {glsl::kDynamicStitchPlaneFrag}},
    {"DynamicStitchDoubleFisheye2TextureStitchProgram",
     true,
     {kPosition3, kTexCoord0},
     {{"VSParam", V, 0, 128, {"_19"}, 0x6cafa8a9},
      TexFormat("_65", "_70"),
      {"FSParam", F, 1, 96, {"_648", nullptr, nullptr, "_841", "_841"}, 0xa888a79f}},
     {Map("leftFusionMap"), Map("rightFusionMap"), Map("leftUVLookupMap"),
      Map("leftAlphaLookupMap"), Image("samplerImage"), Image("samplerImageRight"),
      Map("colorAdjustMap"), Map("fisheyeAlphaMap")},
     {},
     2.0f,
     glsl::kDynamicStitchPlaneVert,
     kStitchPlaneTwoTextures,
     false,
     false,
     false,
     {glsl::kDynamicStitchPlaneFrag}},
    {"PlaneRemap",
     true,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 128, {"_19"}, 0x6cafa8a9},
      TexFormat("_161"),
      {"FSParams", F, 1, 32, {"_347"}, 0xc0d604df}},
     {Map("uvReMapTexture"), Image("samplerImage"), Image("samplerImageRight")},
     {"samplerImage", "uvReMapTexture", "samplerImageRight"},
     1.1f,
     glsl::kTexturedQuadVert,
     glsl::kPlaneRemapFrag},
    {"Remap",
     false,
     {kPosition3, kTexCoord0},
     {{"VSParam", V, 0, 64, {"_19"}, 0x9d16e7c6}, {"FSParams", F, 0, 16, {"_83"}, 0x547e2d6e}},
     {Map("tex")},
     {},
     0.0f,
     glsl::kRemapVert,
     glsl::kRemapFrag},
    {"SimipleLine",
     false,
     {kPosition4},
     {{"FSParams", F, 0, 16, {"_12"}, 0x1c2d63f7}},
     {},
     {},
     0.0f,
     glsl::kSimpleLineVert,
     glsl::kSimpleLineFrag},
    {"QuadProgram",
     false,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 128, {"_19"}, 0x6cafa8a9}, {"FSParam", F, 0, 16, {"_37"}, 0x03702d22}},
     {Map("tex")},
     {},
     0.0f,
     glsl::kTexturedQuadVert,
     glsl::kQuadFrag},
    {"RepeatPaddingProgram",
     false,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 128, {"_19"}, 0x6cafa8a9}, {"FSParams", F, 0, 16, {"_12"}, 0x6ffa4285}},
     {Map("tex")},
     {},
     0.0f,
     glsl::kTexturedQuadVert,
     glsl::kRepeatPaddingFrag},
    {"MirrorPaddingProgram",
     false,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 128, {"_19"}, 0x6cafa8a9}, {"FSParams", F, 0, 16, {"_12"}, 0x6ffa4285}},
     {Map("tex")},
     {},
     0.0f,
     glsl::kTexturedQuadVert,
     glsl::kMirrorPaddingFrag},
    {"NV12ToRGBProgram",
     false,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 64, {"_19"}, 0x9d16e7c6}, {"FSParam", F, 0, 80, {"_47"}, 0xde8ce8a4}},
     {Map("yTexture"), Map("uvTexture")},
     {},
     0.0f,
     glsl::kPassthroughVert,
     glsl::kNv12ToRgbFrag},
    {"YUV420PToRGBProgram",
     false,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 64, {"_19"}, 0x9d16e7c6}, {"FSParam", F, 0, 80, {"_47"}, 0xde8ce8a4}},
     {Map("yTexture"), Map("uTexture"), Map("vTexture")},
     {},
     0.0f,
     glsl::kPassthroughVert,
     glsl::kYuv420pToRgbFrag},
    {"TextureRectNV12ToRGBProgram",
     false,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 64, {"_19"}, 0x9d16e7c6}, {"FSParam", F, 0, 64, {"_45"}, 0x9d16e7c6}},
     {{"yTexture", F, false, TextureType::TextureRectangle},
      {"uvTexture", F, false, TextureType::TextureRectangle}},
     {},
     0.0f,
     glsl::kPassthroughVert,
     glsl::kRectNv12ToRgbFrag,
     false,
     true},
    {"OESToRGBProgram",
     false,
     {kPosition4, kTexCoord0},
     {{"VSParam", V, 0, 64, {"_19"}, 0x3d8b13c2}, {"FSParam", F, 0, 64, {"_45"}, 0x612fd2a7}},
     {{"tex", F, false, TextureType::TextureExternal}},
     {},
     0.0f,
     glsl::kOesToRgbVert,
     glsl::kOesToRgbFrag,
     false,
     true,
     true},
};

// Compares the whole name, case included, and expects it without a variant suffix:
// "EquiPlaneProgram" is found, "EquiPlaneProgram_NV12" is not. The first match wins, so a second
// row of the same name would never be reached.
const ProgramRow* FindRow(std::string_view name) {
  for (const ProgramRow& row : kRows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Both external variants sample a frame through a single TextureExternal sampler, so they share
// sampler types, sampler order and the lack of chroma planes.
bool IsExternal(ProgramVariant variant) {
  return variant == ProgramVariant::OES || variant == ProgramVariant::OESExternal;
}

// The samplers of one variant in declaration order, chroma planes included.
std::vector<GlslSampler> VariantSamplers(const ProgramRow& row, ProgramVariant variant) {
  std::vector<const SamplerDecl*> order;
  // PlaneRemap is the row that uses this. Its plain order puts uvReMapTexture in slot 0 and
  // samplerImage in slot 1, while the external variants swap the two; samplerImageRight stays in
  // slot 2.
  if (IsExternal(variant) && row.externalOrder.size() != 0) {
    // The names drive the outer loop so that the result follows externalOrder and not the row. A
    // sampler left out of externalOrder would be missing from the variant altogether, so the list
    // has to name each one.
    for (const char* name : row.externalOrder) {
      for (const SamplerDecl& s : row.samplers) {
        if (std::string_view(s.name) == name) order.push_back(&s);
      }
    }
  } else {
    for (const SamplerDecl& s : row.samplers) order.push_back(&s);
  }
  std::vector<GlslSampler> samplers;
  for (const SamplerDecl* s : order) {
    // Lookup maps do not depend on the frame format, so they look the same in each variant and
    // keep the type declared in the row.
    if (!s->image) {
      samplers.push_back({s->name, s->stage, s->type, GlslSampler::Kind::Map});
      continue;
    }
    // An external image is read through one sampler whatever its pixel layout, so no chroma
    // entries follow it.
    if (IsExternal(variant)) {
      samplers.push_back(
          {s->name, s->stage, TextureType::TextureExternal, GlslSampler::Kind::Image});
      continue;
    }
    samplers.push_back({s->name, s->stage, TextureType::Texture2D, GlslSampler::Kind::Image});
    // NV12 keeps its interleaved chroma in one extra plane and YUV has two separate ones. Plain
    // gets none, and the external variants have already been handled above.
    const int planes = variant == ProgramVariant::NV12 ? 1 : variant == ProgramVariant::YUV ? 2 : 0;
    for (int p = 0; p < planes; ++p) {
      // Planes come directly after their image, which gives them the next slots. With samplerImage
      // and samplerImageRight, NV12 yields samplerImage 0, samplerImage_sub0 1, samplerImageRight
      // 2, samplerImageRight_sub0 3; under YUV samplerImageRight moves to 3, behind _sub0 and
      // _sub1 of the first image.
      samplers.push_back({std::string(s->name) + "_sub" + std::to_string(p), s->stage,
                          TextureType::Texture2D, GlslSampler::Kind::Chroma});
    }
  }
  return samplers;
}

// Expects a variant that the row supports and that lies within varNames; BuildProgramSetup checks
// both before calling.
qelengine::ShaderSetup BuildFromRow(const ProgramRow& row, ProgramVariant variant) {
  const std::string name = std::string(row.name) + ProgramVariantSuffix(variant);
  qelengine::ShaderSetup setup = row.unnamed
                                     ? qelengine::ShaderSetup()
                                     : qelengine::ShaderSetup(qelengine::Locator(name.c_str()));

  qelengine::VertexLayout layout;
  // Attributes are added in row order, and the same list goes into the GLSL text below, so the
  // layout and the declared inputs match. The order differs between rows: the fisheye render
  // programs list Instance0 to Instance2 before Position.
  for (const InputDecl& input : row.inputs) layout.Add(input.attr, input.format);
  setup.SetInputLayout(layout);

  // Computed once and shared by the source text and the AddTexture calls. Building the two from
  // different lists could bind a texture to the wrong sampler.
  std::vector<GlslSampler> samplers = VariantSamplers(row, variant);
  // Ready-made sources skip only the text assembly. The layout, blocks and textures are still
  // registered from the row, so the row has to agree by hand with what those sources declare;
  // boxLimit and the shared parts have no effect on this path.
  if (row.esSources) {
    setup.SetSources(2, row.vertexBody, row.fragmentBody);
  } else {
    GlslProgramText text;
    text.variant = variant;
    text.boxLimit = row.boxLimit;
    text.externalTakesColourMatrix = row.externalTakesColourMatrix;
    for (const InputDecl& input : row.inputs) text.inputs.push_back({input.attr, input.format});
    for (const BlockDecl& block : row.blocks) {
      text.blocks.push_back({block.name, block.stage, block.bytes / 16});
    }
    text.samplers = samplers;
    // Parts keep their listed order, so a part may use functions from an earlier one but not from
    // a later one, unless it declares them itself.
    for (const char* part : row.vertexParts) text.vertexParts.push_back(part);
    text.vertexBody = row.vertexBody;
    for (const char* part : row.fragmentParts) text.fragmentParts.push_back(part);
    text.fragmentBody = row.fragmentBody;
    setup.SetSources(1, BuildVertexSource(text).c_str(), BuildFragmentSource(text).c_str());
  }

  for (const BlockDecl& block : row.blocks) {
    // The variant's numeric value is the index, so varNames must stay in enum order and grow with
    // the enum.
    const char* varName = block.varNames[static_cast<int>(variant)];
    // A row such as {"_191"} leaves the other four entries null, and each variant then uses
    // "_191". With {"_597", nullptr, nullptr, "_1176", "_1176"}, YUV falls back to "_597" and OES
    // takes "_1176".
    if (varName == nullptr) varName = block.varNames[0];
    setup.AddUniformBlock(block.name, varName, block.hash, block.bytes, block.stage, block.slot);
  }
  // Slots restart at 0 for each stage. In DynamicStitchDoubleFisheyeRenderProgram the four vertex
  // maps take vertex slots 0 to 3, and in the plain variant samplerImage starts again at fragment
  // slot 0.
  for (ShaderStage::Code stage : {V, F}) {
    int32_t slot = 0;
    for (const GlslSampler& s : samplers) {
      // The slot advances only for a sampler of the current stage, so samplers of the other stage
      // in between leave no gap.
      if (s.stage == stage) setup.AddTexture(s.name.c_str(), s.type, stage, slot++);
    }
  }
  return setup;
}

}  // namespace

// The suffix is appended to the row name to form the locator, as in "EquiPlaneProgram_NV12", so
// each variant needs its own. Plain has an empty one and keeps the bare row name.
const char* ProgramVariantSuffix(ProgramVariant variant) {
  switch (variant) {
    case ProgramVariant::Plain:
      return "";
    case ProgramVariant::NV12:
      return "_NV12";
    case ProgramVariant::YUV:
      return "_YUV";
    case ProgramVariant::OES:
      return "_OES";
    case ProgramVariant::OESExternal:
      return "_OES_EXTERNAL";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets
  // compilers warn when a new variant is not handled.
  return "";
}

// Takes the row name without a suffix and builds a new setup on each call; nothing is cached. The
// checks run from row to variant because each relies on the one before.
qelengine::ShaderSetup BuildProgramSetup(const char* program, ProgramVariant variant) {
  // A string_view must not be made from a null pointer, so null is turned into a failed lookup
  // here and replaced by a fixed text in the message below.
  const ProgramRow* row = program != nullptr ? FindRow(program) : nullptr;
  CHECK(row != nullptr) << (program != nullptr ? program : "no program name");
  // Keeps the variant usable as an index into the five varNames entries. A value cast from an
  // integer could otherwise read past the array.
  CHECK(variant >= ProgramVariant::Plain && variant <= ProgramVariant::OESExternal)
      << program << " variant " << static_cast<int32_t>(variant);
  // A plain-only row has no Image samplers, so another variant would merely repeat the plain
  // program under a different name. It is refused instead.
  CHECK(row->variants || variant == ProgramVariant::Plain) << program;
  return BuildFromRow(*row, variant);
}

// Works only for rows that have all variants; a plain-only program fails the check when NV12 is
// requested. The keys name the frame format, so Plain is stored as "RGB" and not under its empty
// suffix. All three setups are built on each call and copied into the map, since the elements of
// an initializer list are const.
std::map<std::string, qelengine::ShaderSetup> FrameProgramSetups(const char* program) {
  return {{"RGB", BuildProgramSetup(program, ProgramVariant::Plain)},
          {"NV12", BuildProgramSetup(program, ProgramVariant::NV12)},
          {"YUV", BuildProgramSetup(program, ProgramVariant::YUV)}};
}

// Defines the Setup method of one class. The program name is looked up when Setup runs, so a name
// without a row still compiles and fails the check in BuildProgramSetup.
#define QELRENDER_DEFINE_SETUP(type, program, variant) \
  qelengine::ShaderSetup type::Setup() { return BuildProgramSetup(program, variant); }
#define QELRENDER_DEFINE_FAMILY(name) QELRENDER_VARIANTS(QELRENDER_DEFINE_SETUP, name)
// The class name is also the row name through #name, so for plain-only programs the two must be
// spelled exactly alike.
#define QELRENDER_DEFINE_PLAIN(name) QELRENDER_DEFINE_SETUP(name, #name, ProgramVariant::Plain)

// ProgramCatalogue expands the same list with other macros, so a program added there gets both its
// Setup definitions and its catalogue entries. Its row in kRows has to be added separately.
QELRENDER_PROGRAMS(QELRENDER_DEFINE_FAMILY, QELRENDER_DEFINE_PLAIN)
#undef QELRENDER_DEFINE_PLAIN
#undef QELRENDER_DEFINE_FAMILY
#undef QELRENDER_DEFINE_SETUP

const std::vector<ProgramCatalogueEntry>& ProgramCatalogue() {
  // Filled on the first call and kept until exit; C++ guarantees that concurrent first calls
  // initialise it once. Callers can hold on to the returned reference.
  static const std::vector<ProgramCatalogueEntry> entries = [] {
    std::vector<ProgramCatalogueEntry> list;
// Stores the address of Setup and does not call it, so listing the catalogue assembles no shader
// text. #type records the class name beside the row name, and for plain-only programs the two are
// the same.
#define QELRENDER_ENTRY(type, program, variant) \
  list.push_back({#type, program, variant, &type::Setup});
#define QELRENDER_FAMILY_ENTRIES(name) QELRENDER_VARIANTS(QELRENDER_ENTRY, name)
#define QELRENDER_PLAIN_ENTRY(name) QELRENDER_ENTRY(name, #name, ProgramVariant::Plain)
    // Expands to one push_back per class, in the order of the program list and, within a family,
    // in the order of QELRENDER_VARIANTS.
    QELRENDER_PROGRAMS(QELRENDER_FAMILY_ENTRIES, QELRENDER_PLAIN_ENTRY)
#undef QELRENDER_PLAIN_ENTRY
#undef QELRENDER_FAMILY_ENTRIES
#undef QELRENDER_ENTRY
    return list;
  }();
  return entries;
}

}  // namespace qelrender
