// Packed render states. Each compares and copies as one machine word; bit 0 is the least
// significant bit, and the field order below is the bit order.
#pragma once

#include <cstdint>

#include "engine/gfx/gfx_types.h"

namespace qelengine {

// Bits 0-30 are what the back end reads. The colour and depth formats of the render target travel
// along in bits 31-46, and a count that nothing reads from bit 47 up.
class BlendState {
 public:
  // The fields overlay Hash, so comparing Hash compares them all at once. Their widths add up to
  // exactly 64 bits, so a new field has to take its bits from an existing one or the size
  // assertion fails.
  union {
    struct {
      uint64_t BlendEnabled : 1;
      uint64_t SrcFactorRGB : 5;
      uint64_t DstFactorRGB : 5;
      uint64_t OpRGB : 3;
      uint64_t SrcFactorAlpha : 5;
      uint64_t DstFactorAlpha : 5;
      uint64_t OpAlpha : 3;
      // PixelChannel flags: red bit 30, green 29, blue 28, alpha 27.
      uint64_t ColorWriteMask : 4;
      uint64_t ColorFormat : 8;
      uint64_t DepthFormat : 8;
      uint64_t Count : 17;
    };
    // Covers the bits the back end does not read too: states that differ just in ColorFormat
    // compare unequal.
    uint64_t Hash;
  };

  BlendState() {
    Hash = 0;
    BlendEnabled = false;
    // One and Zero with Add yield the source colour unchanged, so switching BlendEnabled on alone
    // does not alter the output.
    SrcFactorRGB = BlendFactor::One;
    DstFactorRGB = BlendFactor::Zero;
    OpRGB = BlendOperation::Add;
    SrcFactorAlpha = BlendFactor::One;
    DstFactorAlpha = BlendFactor::Zero;
    OpAlpha = BlendOperation::Add;
    ColorWriteMask = PixelChannel::RGBA;
    ColorFormat = PixelFormat::RGBA8;
    DepthFormat = PixelFormat::DEPTHSTENCIL;
    Count = 1;
  }
  bool operator==(const BlendState& rhs) const { return Hash == rhs.Hash; }
  bool operator!=(const BlendState& rhs) const { return Hash != rhs.Hash; }
};
static_assert(sizeof(BlendState) == 8);

// Four fields of 4 bits fill the word, with room for 16 codes each.
class StencilState {
 public:
  union {
    struct {
      uint16_t FailOp : 4;
      uint16_t DepthFailOp : 4;
      uint16_t PassOp : 4;
      uint16_t CmpFunc : 4;
    };
    uint16_t Hash;
  };

  // A test that always passes and keeps the value leaves the stencil buffer as it is.
  StencilState() {
    Hash = 0;
    FailOp = StencilOp::Keep;
    DepthFailOp = StencilOp::Keep;
    PassOp = StencilOp::Keep;
    CmpFunc = CompareFunc::Always;
  }
  bool operator==(const StencilState& rhs) const { return Hash == rhs.Hash; }
  bool operator!=(const StencilState& rhs) const { return Hash != rhs.Hash; }
};
static_assert(sizeof(StencilState) == 2);

class DepthStencilState {
 public:
  StencilState StencilFront;
  StencilState StencilBack;
  union {
    struct {
      // The bit-fields take 5 + 1 + 1 + 8 bits, and the unnamed bit completes 16, so the two
      // byte-sized members fill the upper half of Hash.
      uint16_t DepthCmpFunc : 5;
      uint16_t DepthWriteEnabled : 1;
      uint16_t StencilEnabled : 1;
      uint16_t StencilReadMask : 8;
      uint16_t : 1;
      uint8_t StencilWriteMask;
      uint8_t StencilRef;
    };
    // The word above with both masks and the reference.
    uint32_t Hash;
  };

  DepthStencilState() {
    Hash = 0;
    // Depth neither rejects a fragment nor gets written by default.
    DepthCmpFunc = CompareFunc::Always;
    DepthWriteEnabled = false;
    StencilEnabled = false;
    StencilReadMask = 0xFF;
    StencilWriteMask = 0xFF;
    StencilRef = 0;
  }
  bool operator==(const DepthStencilState& rhs) const {
    // The two stencil faces lie outside Hash and need their own comparisons.
    return Hash == rhs.Hash && StencilFront == rhs.StencilFront && StencilBack == rhs.StencilBack;
  }
  bool operator!=(const DepthStencilState& rhs) const { return !(*this == rhs); }
};
static_assert(sizeof(DepthStencilState) == 8);

class RasterizerState {
 public:
  union {
    struct {
      uint16_t CullFaceEnabled : 1;
      uint16_t ScissorTestEnabled : 1;
      uint16_t DitherEnabled : 1;
      // Carried along; nothing reads it.
      uint16_t Reserved : 1;
      uint16_t CullFace : 3;
      // Holds 0 to 15; a count of 16 would be stored as 0.
      uint16_t SampleCount : 4;
    };
    uint16_t Hash;
  };

  RasterizerState() {
    // The fields cover 11 bits. Without this the other 5 would be indeterminate, and equal states
    // could compare unequal.
    Hash = 0;
    CullFaceEnabled = false;
    ScissorTestEnabled = false;
    DitherEnabled = true;
    Reserved = false;
    CullFace = Face::Back;
    SampleCount = 1;
  }
  bool operator==(const RasterizerState& rhs) const { return Hash == rhs.Hash; }
  bool operator!=(const RasterizerState& rhs) const { return Hash != rhs.Hash; }
};
static_assert(sizeof(RasterizerState) == 2);

class SamplerState {
 public:
  union {
    struct {
      // Two bits suffice for the three wrap modes and three bits for the six filter modes; a fifth
      // wrap mode would not fit.
      uint16_t WrapU : 2;
      uint16_t WrapV : 2;
      uint16_t WrapW : 2;
      uint16_t MagFilter : 3;
      uint16_t MinFilter : 3;
    };
    uint16_t Hash;
  };

  SamplerState() {
    // Also clears the 4 bits that no field covers, which the comparison includes.
    Hash = 0;
    WrapU = TextureWrapMode::Repeat;
    WrapV = TextureWrapMode::Repeat;
    WrapW = TextureWrapMode::Repeat;
    MagFilter = TextureFilterMode::Nearest;
    // A minification filter without mipmaps lets a texture that has just its base level be
    // sampled.
    MinFilter = TextureFilterMode::Nearest;
  }
  bool operator==(const SamplerState& rhs) const { return Hash == rhs.Hash; }
  bool operator!=(const SamplerState& rhs) const { return Hash != rhs.Hash; }
};
static_assert(sizeof(SamplerState) == 2);

}  // namespace qelengine
