// Every GPU program of the render library, as program setups for the engine.
//
// A program that samples camera frames comes in five texture-format variants: plain (RGB),
// _NV12 (luma and interleaved chroma), _YUV (three planes), _OES (external image sampled as YUV)
// and _OES_EXTERNAL (external image sampled as RGB). Each variant has its own setup function:
//
//   qelengine::ShaderSetup setup = PlaneRemap_NV12::Setup();
//
// All of them are generated from one table; see program_catalogue.cc.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/gfx/shader_setup.h"

namespace qelrender {

enum class ProgramVariant : int32_t { Plain = 0, NV12, YUV, OES, OESExternal };

// "", "_NV12", "_YUV", "_OES", "_OES_EXTERNAL".
const char* ProgramVariantSuffix(ProgramVariant variant);

// The setup of `program` (a name of the catalogue without suffix) in `variant`. A program or
// variant that the catalogue lacks, a null name or a variant outside the five, fails a fatal check.
qelengine::ShaderSetup BuildProgramSetup(const char* program, ProgramVariant variant);

// The setups by colour-format name that a frame-sampling object keeps: "RGB", "NV12" and "YUV".
std::map<std::string, qelengine::ShaderSetup> FrameProgramSetups(const char* program);

// One row per program and variant, in catalogue order, for whoever needs to walk them all.
struct ProgramCatalogueEntry {
  std::string name;  // with suffix
  std::string program;
  ProgramVariant variant = ProgramVariant::Plain;
  qelengine::ShaderSetup (*setup)() = nullptr;
};
const std::vector<ProgramCatalogueEntry>& ProgramCatalogue();

// Every program of the catalogue, each with all five variants (FAMILY) or the plain one only.
#define QELRENDER_PROGRAMS(FAMILY, PLAIN)                  \
  FAMILY(NormalProgram)                                    \
  PLAIN(NormalProgram2)                                    \
  FAMILY(MercatorPlaneProgram)                             \
  FAMILY(EquiPlaneProgram)                                 \
  FAMILY(CubemapPanoramaProgram)                           \
  FAMILY(CubemapEquiPlaneProgram)                          \
  FAMILY(CubeTilePanoramaProgram)                          \
  FAMILY(CubeTileEquiPlaneProgram)                         \
  FAMILY(DynamicStitchDoubleFisheyeRenderProgram)          \
  FAMILY(DynamicStitchDoubleFisheye2TextureRenderProgram)  \
  FAMILY(DynamicStitchDoubleFisheyeStitchProgram)          \
  FAMILY(DynamicStitchDoubleFisheye2TextureStitchProgram)  \
  PLAIN(StickerFlattenProgram)                             \
  FAMILY(DynamicVertexDoubleFisheyeStitchProgram)          \
  FAMILY(DynamicVertexDoubleFisheye2TexturesStitchProgram) \
  FAMILY(DynamicVertexSingleFisheyeStitchProgram)          \
  FAMILY(DynamicVertexDoubleFisheyeRenderProgram)          \
  FAMILY(DynamicVertexDoubleFisheye2TexturesRenderProgram) \
  FAMILY(DynamicVertexSingleFisheyeRenderProgram)          \
  FAMILY(PlaneRemap)                                       \
  PLAIN(Remap)                                             \
  PLAIN(SimipleLine)                                       \
  PLAIN(QuadProgram)                                       \
  PLAIN(RepeatPaddingProgram)                              \
  PLAIN(MirrorPaddingProgram)                              \
  PLAIN(NV12ToRGBProgram)                                  \
  PLAIN(YUV420PToRGBProgram)                               \
  PLAIN(TextureRectNV12ToRGBProgram)                       \
  PLAIN(OESToRGBProgram)

// The five texture-format variants of one program: X(type, program name, variant).
#define QELRENDER_VARIANTS(X, name)           \
  X(name, #name, ProgramVariant::Plain)       \
  X(name##_NV12, #name, ProgramVariant::NV12) \
  X(name##_YUV, #name, ProgramVariant::YUV)   \
  X(name##_OES, #name, ProgramVariant::OES)   \
  X(name##_OES_EXTERNAL, #name, ProgramVariant::OESExternal)

#define QELRENDER_PROGRAM(type, program, variant) \
  struct type {                                   \
    static qelengine::ShaderSetup Setup();        \
  };
#define QELRENDER_PROGRAM_FAMILY(name) QELRENDER_VARIANTS(QELRENDER_PROGRAM, name)
#define QELRENDER_PROGRAM_PLAIN(name) QELRENDER_PROGRAM(name, #name, ProgramVariant::Plain)
QELRENDER_PROGRAMS(QELRENDER_PROGRAM_FAMILY, QELRENDER_PROGRAM_PLAIN)
#undef QELRENDER_PROGRAM_PLAIN
#undef QELRENDER_PROGRAM_FAMILY
#undef QELRENDER_PROGRAM

}  // namespace qelrender
