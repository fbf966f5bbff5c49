// The GL enums of the engine's codes. A code outside a table is a programming error: it is
// logged and the program stops.
#pragma once

#include <cstdint>

#include "engine/gfx/gfx_types.h"

namespace qelengine::_priv {

class glTypes {
 public:
  static uint32_t asGLTexImageFormat(PixelFormat::Code c);
  // Sized formats; GLES2 takes the unsized ones of asGLTexImageFormat.
  static uint32_t asGLTexImageInternalFormat(PixelFormat::Code c);
  static uint32_t asGLTexImageType(PixelFormat::Code c);
  static uint32_t asGLRenderbufferFormat(PixelFormat::Code c);
  static uint32_t asGLIndexType(IndexType::Code c);
  static uint32_t asGLPrimitiveType(PrimitiveType::Code c);
  // The primitive family: strips count as their lists.
  static uint32_t asGLPrimitiveMode(PrimitiveType::Code c);
  static uint32_t asGLShaderType(ShaderStage::Code c);
  static uint32_t asGLTexFilterMode(TextureFilterMode::Code c);
  static uint32_t asGLTexWrapMode(TextureWrapMode::Code c);
  static uint32_t asGLTextureTarget(TextureType::Code c);
  static uint32_t asGLBufferUsage(Usage::Code c);
  // Faces 0 to 4 from positive x; every other value is negative z.
  static uint32_t asGLCubeFace(int32_t faceIndex);
  static uint32_t asGLCompareFunc(CompareFunc::Code c);
  static uint32_t asGLStencilOp(StencilOp::Code c);
  static uint32_t asGLBlendFactor(BlendFactor::Code c);
  static uint32_t asGLBlendOp(BlendOperation::Code c);
  static uint32_t asGLCullFace(Face::Code c);
  // The GL constant's own name of a framebuffer status, "unknown" for any other value.
  static const char* framebufferStatusName(uint32_t status);
  // Bytes one upload of a w x h x d level reads: rows packed tightly (the unpack alignment is 1),
  // or the whole blocks of a compressed format. False when the count does not fit 64 bits.
  static bool levelByteSize(PixelFormat::Code format, int64_t w, int64_t h, int64_t d,
                            int64_t& bytes);
  // The depth of one level: a 3D texture's halves per level, an array keeps its layers; at least
  // 1 either way, as the width and the height are, and 1 for every other type.
  static int32_t levelDepth(TextureType::Code type, int32_t depth, int32_t level);
};

}  // namespace qelengine::_priv
