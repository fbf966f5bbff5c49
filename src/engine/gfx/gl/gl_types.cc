/*
 * Translates the engine's codes into GL enums and computes how many bytes and layers one texture
 * level takes. Most translations index a constant table whose rows must stand in the order of the
 * engine's enum, so a code added or moved there has to be added or moved here too. The texture
 * formats also depend on the GL flavour that glCaps reports, because GLES2 accepts fewer of them.
 * Nothing here calls GL or keeps state of its own.
 */
#include "engine/gfx/gl/gl_types.h"

#include <algorithm>

#include "engine/core/check.h"
#include "engine/gfx/gl/gl.h"
#include "engine/gfx/gl/gl_caps.h"

namespace qelengine::_priv {
namespace {

// What a texture upload tells GL about one pixel format: the channel layout of the source pixels,
// the format GL stores, and the component type of the source pixels.
struct texImage {
  GLenum format;
  GLenum internalFormat;
  GLenum type;  // 0: no pixel type (compressed)
};

// Indexed directly by PixelFormat::Code. A row missing at the end would still compile, filled with
// zeros, and its type 0 would then read as compressed. Compressed rows repeat one enum, since the
// block format is at once what is uploaded and what is stored. The BGRA rows differ from their
// RGBA counterparts in the order of the source channels, while the stored format stays an RGBA
// one.
constexpr texImage kTexImage[PixelFormat::NumPixelFormats] = {
    {GL_RGBA, GL_RGBA8, GL_UNSIGNED_BYTE},
    {GL_RGB, GL_RGB8, GL_UNSIGNED_BYTE},
    {GL_RGBA, GL_RGBA16, GL_UNSIGNED_SHORT},
    {GL_RGB, GL_RGB16, GL_UNSIGNED_SHORT},
    {GL_RGBA, GL_RGBA4, GL_UNSIGNED_SHORT_4_4_4_4},
    {GL_RGB, GL_RGB5, GL_UNSIGNED_SHORT_5_6_5},
    {GL_RGBA, GL_RGB5_A1, GL_UNSIGNED_SHORT_5_5_5_1},
    {GL_RGBA, GL_RGB10_A2, GL_UNSIGNED_INT_2_10_10_10_REV},
    {GL_RGBA, GL_RGBA32F, GL_FLOAT},
    {GL_RGBA, GL_RGBA16F, GL_HALF_FLOAT},
    {GL_RG, GL_RG32F, GL_FLOAT},
    {GL_RED, GL_R32F, GL_FLOAT},
    {GL_RED, GL_R16F, GL_HALF_FLOAT},
    {GL_RG, GL_RG8, GL_UNSIGNED_BYTE},
    {GL_RG, GL_RG16, GL_UNSIGNED_SHORT},
    {GL_RED, GL_R8, GL_UNSIGNED_BYTE},
    {GL_RED, GL_R16, GL_UNSIGNED_SHORT},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0},
    {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT16, GL_UNSIGNED_SHORT},
    {GL_DEPTH_STENCIL, GL_DEPTH24_STENCIL8, GL_UNSIGNED_INT_24_8},
    {GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, 0},
    {GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, 0},
    {GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, 0},
    {GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, 0},
    {GL_COMPRESSED_RGB8_ETC2, GL_COMPRESSED_RGB8_ETC2, 0},
    {GL_COMPRESSED_SRGB8_ETC2, GL_COMPRESSED_SRGB8_ETC2, 0},
    {GL_BGRA, GL_RGBA8, GL_UNSIGNED_BYTE},
    {GL_BGRA, GL_RGBA16, GL_UNSIGNED_SHORT},
    {GL_BGRA, GL_RGBA4, GL_UNSIGNED_SHORT_4_4_4_4},
    {GL_BGRA, GL_RGB5_A1, GL_UNSIGNED_SHORT_5_5_5_1},
    {GL_BGRA, GL_RGB10_A2, GL_UNSIGNED_INT_2_10_10_10_REV},
    {GL_BGRA, GL_RGBA16F, GL_HALF_FLOAT},
    {GL_BGRA, GL_RGBA32F, GL_FLOAT},
    {GL_BGRA, GL_RGBA8, GL_UNSIGNED_INT_8_8_8_8},
};

// The formats that need a substitute on GLES2, whose core has no red-only texture format.
bool isOneChannel(PixelFormat::Code c) {
  return c == PixelFormat::R32F || c == PixelFormat::R16F || c == PixelFormat::R8 ||
         c == PixelFormat::R16;
}

// N is deduced from the array, so the bound follows the table when a row is added. With the five
// primitive types, codes 0 to 4 pass and 5 reaches QEL_ERROR.
template <size_t N>
GLenum lookup(const GLenum (&table)[N], int32_t code, const char* error) {
  if (code < 0 || static_cast<size_t>(code) >= N) QEL_ERROR("%s", error);
  return table[code];
}

}  // namespace

uint32_t glTypes::asGLTexImageFormat(PixelFormat::Code c) {
  if (!PixelFormat::IsValid(c)) QEL_ERROR("glTypes::asGLTexImageFormat(): invalid param!\n");
  // A luminance texture returns its value in red, green and blue, so a shader that reads the red
  // channel gets the same value as from GL_RED.
  if (isOneChannel(c) && glCaps::GetFlavour() == glCaps::GLES2) return GL_LUMINANCE;
  return kTexImage[c].format;
}

uint32_t glTypes::asGLTexImageInternalFormat(PixelFormat::Code c) {
  if (!PixelFormat::IsValid(c)) QEL_ERROR("glTypes::asGLTexImageFormat(): invalid param!\n");
  // In GLES2 the internal format of glTexImage2D must equal its format, so both come from one
  // function. R8 gives GL_LUMINANCE for both there, and GL_R8 with GL_RED elsewhere.
  if (glCaps::GetFlavour() == glCaps::GLES2) return asGLTexImageFormat(c);
  return kTexImage[c].internalFormat;
}

uint32_t glTypes::asGLTexImageType(PixelFormat::Code c) {
  // The range test must come first, as it guards the table access. Callers have to branch off
  // compressed formats before asking for a type.
  if (!PixelFormat::IsValid(c) || kTexImage[c].type == 0)
    QEL_ERROR("glTypes::asGLTexImageType(): invalid param!\n");
  return kTexImage[c].type;
}

// The storage matches the internal formats of the same two codes in kTexImage. Colour formats are
// rejected.
uint32_t glTypes::asGLRenderbufferFormat(PixelFormat::Code c) {
  if (c == PixelFormat::DEPTH) return GL_DEPTH_COMPONENT16;
  if (c == PixelFormat::DEPTHSTENCIL) return GL_DEPTH24_STENCIL8;
  QEL_ERROR("glTypes::asGLRenderbufferFormat(): invalid param!\n");
}

// IndexType::None has no GL counterpart, so a mesh without indices must not get here.
uint32_t glTypes::asGLIndexType(IndexType::Code c) {
  if (c == IndexType::UInt16) return GL_UNSIGNED_SHORT;
  if (c == IndexType::UInt32) return GL_UNSIGNED_INT;
  QEL_ERROR("glTypes::asGLIndexType(): invalid param!\n");
}

uint32_t glTypes::asGLPrimitiveType(PrimitiveType::Code c) {
  static const GLenum table[] = {GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES,
                                 GL_TRIANGLE_STRIP};
  return lookup(table, c, "glTypes::asGLPrimitiveType(): invalid param!\n");
}

// Row for row the table of asGLPrimitiveType, so the two must be extended together. What comes out
// is GL_POINTS, GL_LINES or GL_TRIANGLES, the modes glBeginTransformFeedback accepts.
uint32_t glTypes::asGLPrimitiveMode(PrimitiveType::Code c) {
  static const GLenum table[] = {GL_POINTS, GL_LINES, GL_LINES, GL_TRIANGLES, GL_TRIANGLES};
  return lookup(table, c, "glTypes::asGLPrimitiveMode(): invalid param!\n");
}

uint32_t glTypes::asGLShaderType(ShaderStage::Code c) {
  static const GLenum table[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  return lookup(table, c, "glTypes::asGLShaderType(): invalid param!\n");
}

// In each mipmap name the first word is the filter within a level and the last the filter between
// levels. GL accepts just the first two entries for magnification.
uint32_t glTypes::asGLTexFilterMode(TextureFilterMode::Code c) {
  static const GLenum table[] = {GL_NEAREST,
                                 GL_LINEAR,
                                 GL_NEAREST_MIPMAP_NEAREST,
                                 GL_NEAREST_MIPMAP_LINEAR,
                                 GL_LINEAR_MIPMAP_NEAREST,
                                 GL_LINEAR_MIPMAP_LINEAR};
  return lookup(table, c, "glTypes::asGLTexFilterMode(): invalid param!\n");
}

uint32_t glTypes::asGLTexWrapMode(TextureWrapMode::Code c) {
  static const GLenum table[] = {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_MIRRORED_REPEAT};
  return lookup(table, c, "glTypes::asGLTexWrapMode(): invalid param!\n");
}

// For a cube map this is the target to bind; uploads to a single face take theirs from
// asGLCubeFace.
uint32_t glTypes::asGLTextureTarget(TextureType::Code c) {
  static const GLenum table[] = {GL_TEXTURE_2D,           GL_TEXTURE_CUBE_MAP,
                                 GL_TEXTURE_3D,           GL_TEXTURE_2D_ARRAY,
                                 GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_RECTANGLE};
  return lookup(table, c, "glTypes::asGLTextureTarget(): invalid param!\n");
}

uint32_t glTypes::asGLBufferUsage(Usage::Code c) {
  static const GLenum table[] = {GL_STATIC_DRAW, GL_DYNAMIC_DRAW, GL_STREAM_DRAW};
  return lookup(table, c, "glTypes::asGLBufferUsage(): invalid param!\n");
}

uint32_t glTypes::asGLCubeFace(int32_t faceIndex) {
  // GL numbers the six faces consecutively, so the index can be added: face 3 gives negative y.
  if (faceIndex >= 0 && faceIndex <= 4) return GL_TEXTURE_CUBE_MAP_POSITIVE_X + faceIndex;
  return GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
}

uint32_t glTypes::asGLCompareFunc(CompareFunc::Code c) {
  static const GLenum table[] = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                 GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return lookup(table, c, "glTypes::asGLCompareFunc(): invalid param!\n");
}

// GL_INCR and GL_DECR clamp, the wrapping forms do not: in an 8-bit stencil buffer 255 incremented
// stays 255 with the first and becomes 0 with the second.
uint32_t glTypes::asGLStencilOp(StencilOp::Code c) {
  static const GLenum table[] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                 GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  return lookup(table, c, "glTypes::asGLStencilOp(): invalid param!\n");
}

// The four constant factors at the end read the colour set with glBlendColor, so they depend on
// state outside the blend function.
uint32_t glTypes::asGLBlendFactor(BlendFactor::Code c) {
  static const GLenum table[] = {GL_ZERO,
                                 GL_ONE,
                                 GL_SRC_COLOR,
                                 GL_ONE_MINUS_SRC_COLOR,
                                 GL_SRC_ALPHA,
                                 GL_ONE_MINUS_SRC_ALPHA,
                                 GL_DST_COLOR,
                                 GL_ONE_MINUS_DST_COLOR,
                                 GL_DST_ALPHA,
                                 GL_ONE_MINUS_DST_ALPHA,
                                 GL_SRC_ALPHA_SATURATE,
                                 GL_CONSTANT_COLOR,
                                 GL_ONE_MINUS_CONSTANT_COLOR,
                                 GL_CONSTANT_ALPHA,
                                 GL_ONE_MINUS_CONSTANT_ALPHA};
  return lookup(table, c, "glTypes::asGLBlendFactor(): invalid param!\n");
}

// GL_FUNC_SUBTRACT is source minus destination, the reverse form destination minus source.
uint32_t glTypes::asGLBlendOp(BlendOperation::Code c) {
  static const GLenum table[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT};
  return lookup(table, c, "glTypes::asGLBlendOp(): invalid param!\n");
}

uint32_t glTypes::asGLCullFace(Face::Code c) {
  static const GLenum table[] = {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};
  return lookup(table, c, "glTypes::asGLCullFace(): invalid param!\n");
}

// Falls back to a text instead of stopping, and GL_FRAMEBUFFER_COMPLETE also gives "unknown". The
// strings are literals that nobody frees.
const char* glTypes::framebufferStatusName(uint32_t status) {
  switch (status) {
    case GL_FRAMEBUFFER_UNDEFINED:
      return "GL_FRAMEBUFFER_UNDEFINED";
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
      return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case GL_FRAMEBUFFER_UNSUPPORTED:
      return "GL_FRAMEBUFFER_UNSUPPORTED";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE:
      return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
    default:
      return "unknown";
  }
}

// A 3D texture of depth 8 has depth 2 at level 2, and at level 5 the shift gives 0, raised to 1.
// An array of 6 layers has 6 at every level.
int32_t glTypes::levelDepth(TextureType::Code type, int32_t depth, int32_t level) {
  if (type == TextureType::Texture3D) return std::max(depth >> level, 1);
  if (type == TextureType::TextureArray) return std::max(depth, 1);
  return 1;
}

// The sizes must be those of the level itself, not of level 0.
bool glTypes::levelByteSize(PixelFormat::Code format, int64_t w, int64_t h, int64_t d,
                            int64_t& bytes) {
  int64_t blocksX = w, blocksY = h, blockBytes = 0;
  switch (format) {
    case PixelFormat::DXT1:
    case PixelFormat::ETC2_RGB8:
    case PixelFormat::ETC2_SRGB8:
      // Rounds up to whole blocks of 4 x 4 pixels: a 5 x 5 level takes 2 x 2 blocks, 32 bytes, and
      // a 1 x 1 level still takes one.
      blocksX = (w + 3) / 4, blocksY = (h + 3) / 4, blockBytes = 8;
      break;
    case PixelFormat::DXT3:
    case PixelFormat::DXT5:
      blocksX = (w + 3) / 4, blocksY = (h + 3) / 4, blockBytes = 16;
      break;
    // PVRTC blocks of 8 bytes cover 8 x 4 (2 bits a pixel) or 4 x 4 pixels, at least 2 x 2 blocks.
    case PixelFormat::PVRTC_RGB_2BPP:
    case PixelFormat::PVRTC_RGBA_2BPP:
      // An 8 x 8 level is one block wide and two high; the width is raised to 2, which gives 32
      // bytes.
      blocksX = std::max<int64_t>(w / 8, 2), blocksY = std::max<int64_t>(h / 4, 2), blockBytes = 8;
      break;
    case PixelFormat::PVRTC_RGB_4BPP:
    case PixelFormat::PVRTC_RGBA_4BPP:
      blocksX = std::max<int64_t>(w / 4, 2), blocksY = std::max<int64_t>(h / 4, 2), blockBytes = 8;
      break;
    default:
      blockBytes = PixelFormat::ByteSize(format);
      break;
  }
  // Each product is checked before it feeds the next, and the first overflow ends the chain. On
  // false, bytes holds a truncated intermediate value and must not be used.
  return !__builtin_mul_overflow(blocksX, blocksY, &bytes) &&
         !__builtin_mul_overflow(bytes, blockBytes, &bytes) &&
         !__builtin_mul_overflow(bytes, d, &bytes);
}

}  // namespace qelengine::_priv
