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
// variant that the catalogue lacks fails a fatal check.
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

#define QELRENDER_PROGRAM(name)            \
  struct name {                            \
    static qelengine::ShaderSetup Setup(); \
  };
#define QELRENDER_PROGRAM_FAMILY(name) \
  QELRENDER_PROGRAM(name)              \
  QELRENDER_PROGRAM(name##_NV12)       \
  QELRENDER_PROGRAM(name##_YUV)        \
  QELRENDER_PROGRAM(name##_OES)        \
  QELRENDER_PROGRAM(name##_OES_EXTERNAL)

QELRENDER_PROGRAM_FAMILY(NormalProgram)
QELRENDER_PROGRAM(NormalProgram2)
QELRENDER_PROGRAM_FAMILY(MercatorPlaneProgram)
QELRENDER_PROGRAM_FAMILY(EquiPlaneProgram)
QELRENDER_PROGRAM_FAMILY(CubemapPanoramaProgram)
QELRENDER_PROGRAM_FAMILY(CubemapEquiPlaneProgram)
QELRENDER_PROGRAM_FAMILY(CubeTilePanoramaProgram)
QELRENDER_PROGRAM_FAMILY(CubeTileEquiPlaneProgram)
QELRENDER_PROGRAM_FAMILY(DynamicStitchDoubleFisheyeRenderProgram)
QELRENDER_PROGRAM_FAMILY(DynamicStitchDoubleFisheye2TextureRenderProgram)
QELRENDER_PROGRAM_FAMILY(DynamicStitchDoubleFisheyeStitchProgram)
QELRENDER_PROGRAM_FAMILY(DynamicStitchDoubleFisheye2TextureStitchProgram)
QELRENDER_PROGRAM(StickerFlattenProgram)
QELRENDER_PROGRAM_FAMILY(DynamicVertexDoubleFisheyeStitchProgram)
QELRENDER_PROGRAM_FAMILY(DynamicVertexDoubleFisheye2TexturesStitchProgram)
QELRENDER_PROGRAM_FAMILY(DynamicVertexSingleFisheyeStitchProgram)
QELRENDER_PROGRAM_FAMILY(DynamicVertexDoubleFisheyeRenderProgram)
QELRENDER_PROGRAM_FAMILY(DynamicVertexDoubleFisheye2TexturesRenderProgram)
QELRENDER_PROGRAM_FAMILY(DynamicVertexSingleFisheyeRenderProgram)
QELRENDER_PROGRAM_FAMILY(PlaneRemap)
QELRENDER_PROGRAM(Remap)
QELRENDER_PROGRAM(SimipleLine)
QELRENDER_PROGRAM(QuadProgram)
QELRENDER_PROGRAM(RepeatPaddingProgram)
QELRENDER_PROGRAM(MirrorPaddingProgram)
QELRENDER_PROGRAM(NV12ToRGBProgram)
QELRENDER_PROGRAM(YUV420PToRGBProgram)
QELRENDER_PROGRAM(TextureRectNV12ToRGBProgram)
QELRENDER_PROGRAM(OESToRGBProgram)

#undef QELRENDER_PROGRAM_FAMILY
#undef QELRENDER_PROGRAM

}  // namespace qelrender
