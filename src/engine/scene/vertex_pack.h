// Packs float values into the vertex formats of a layout. Each function writes at `dst` and
// returns the position just behind the packed value, or null (writing nothing) for a format it
// does not handle. Values are clamped first, and NaN packs as zero; normalised formats round to
// the nearest integer with halves away from zero, the others truncate.
#pragma once

#include <cstdint>

#include "engine/gfx/gfx_types.h"

namespace qelengine {

// One float, whatever the format.
uint8_t* PackVertexAttr1(uint8_t* dst, VertexFormat::Code format, float x);
// Float2, Short2 and Short2N.
uint8_t* PackVertexAttr2(uint8_t* dst, VertexFormat::Code format, float x, float y);
// Float3; any other format as PackVertexAttr4 with w = 0.
uint8_t* PackVertexAttr3(uint8_t* dst, VertexFormat::Code format, float x, float y, float z);
// Float4, the four-byte and four-short formats and Int10_2N.
uint8_t* PackVertexAttr4(uint8_t* dst, VertexFormat::Code format, float x, float y, float z,
                         float w);

}  // namespace qelengine
