/*
 * Turns the setup description held in a resource into GL objects, writes their names into the same
 * resource, and deletes them again in the matching destroy call. The init calls report Valid or
 * Failed, and on failure release what they had created. The order between resources matters: a
 * render pass looks up its textures and a pipeline its shader through the shared pool pointers, so
 * those must be initialised first. GL is bound directly here, behind the renderer's back, so the
 * code tells the renderer to forget its cached bindings around such work.
 */
#include "engine/gfx/gl/gl_factory.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/core/check.h"
#include "engine/core/log.h"
#include "engine/gfx/gl/gl.h"
#include "engine/gfx/gl/gl_caps.h"
#include "engine/gfx/gl/gl_renderer.h"
#include "engine/gfx/gl/gl_types.h"

namespace qelengine::_priv {
namespace {

// ES 2 knows neither GL_TEXTURE_MAX_LEVEL nor a wrap mode for the third axis, so initTexture skips
// both parameters there instead of raising a GL error.
bool isGLES2() { return glCaps::GetFlavour() == glCaps::GLES2; }

// What GL must know to read one vertex attribute: how many values, how they are stored, and
// whether integers are scaled. A normalized unsigned byte of 255 reaches the shader as 1.0, an
// unnormalized one as 255.0.
struct vertexFormatInfo {
  uint8_t components;
  GLenum type;
  bool normalized;
};

// Indexed directly by the VertexFormat code in initPipeline, so the rows must stay in the order of
// that enum. A format added without a row would shift the rows after it or be left zero-filled,
// with no components. The last row packs its four values into one 32-bit word.
constexpr vertexFormatInfo kVertexFormats[VertexFormat::NumVertexFormats] = {
    {1, GL_FLOAT, false},
    {2, GL_FLOAT, false},
    {3, GL_FLOAT, false},
    {4, GL_FLOAT, false},
    {4, GL_BYTE, false},
    {4, GL_BYTE, true},
    {4, GL_UNSIGNED_BYTE, false},
    {4, GL_UNSIGNED_BYTE, true},
    {2, GL_SHORT, false},
    {2, GL_SHORT, true},
    {4, GL_SHORT, false},
    {4, GL_SHORT, true},
    {4, GL_UNSIGNED_INT_2_10_10_10_REV, true},
};

// Drops the part of a filter that chooses between mip levels and keeps the one that works within a
// level: GL_LINEAR_MIPMAP_NEAREST becomes GL_LINEAR. A filter without mipmapping comes back
// unchanged.
GLenum mipBase(GLenum filter) {
  switch (filter) {
    case GL_NEAREST_MIPMAP_NEAREST:
    case GL_NEAREST_MIPMAP_LINEAR:
      return GL_NEAREST;
    case GL_LINEAR_MIPMAP_NEAREST:
    case GL_LINEAR_MIPMAP_LINEAR:
      return GL_LINEAR;
    default:
      return filter;
  }
}

// Subtracts rather than adding offset and length, so huge values cannot overflow the sum and slip
// through. In a block of 100 bytes, offset 60 with length 40 fits and length 41 does not; offset
// 100 fits only with length 0.
bool withinBlock(int64_t offset, int64_t length, int64_t blockSize) {
  return offset >= 0 && length >= 0 && offset <= blockSize && length <= blockSize - offset;
}

// Whether every byte that the uploads of initTexture read lies inside the data block: each level's
// described offset and size, and the bytes its width, height and depth need from that offset.
// Otherwise names the first face and level that does not fit.
bool imageDataFits(const TextureSetup& setup, int32_t numFaces, int32_t numMips, int32_t size,
                   int32_t& badFace, int32_t& badMip) {
  const ImageDataInfo& image = setup.ImageData;
  for (int32_t face = 0; face < numFaces; ++face) {
    // Levels past the described ones have no data and are uploaded from a null pointer, so there
    // is nothing to check for them. This limit must match the hasData test in initTexture.
    for (int32_t i = 0; i < numMips && i < image.NumMipMaps; ++i) {
      // Set before the check, so that on failure they already name the level at fault. After
      // success they merely hold the last level looked at.
      badFace = face, badMip = i;
      // Each level halves the sides but stops at 1: a 256 x 64 image has 2 x 1 at level 7, because
      // 64 >> 7 is 0.
      const int64_t w = std::max(setup.Width >> i, 1), h = std::max(setup.Height >> i, 1);
      const int64_t d = glTypes::levelDepth(setup.Type, setup.Depth, i);
      // The described size alone is not enough, because GL reads as many bytes as the dimensions
      // call for. A level described as 16 bytes that needs 64 passes the first test in a 32-byte
      // block and is caught by the last one.
      int64_t needed = 0;
      if (size < 0 || !withinBlock(image.Offsets[face][i], image.Sizes[face][i], size) ||
          !glTypes::levelByteSize(setup.ColorFormat, w, h, d, needed) ||
          !withinBlock(image.Offsets[face][i], needed, size))
        return false;
    }
  }
  return true;
}

// The bytes of the vertex and of the index buffer; none without vertices or indices.
int64_t vertexBytes(const MeshSetup& setup) {
  // Widened to 64 bits before multiplying: 40,000,000 vertices of 64 bytes give 2,560,000,000,
  // which would wrap in 32 bits and look like a small or negative size to the checks.
  return setup.NumVertices > 0 ? int64_t{setup.Layout.ByteSize()} * setup.NumVertices : 0;
}
int64_t indexBytes(const MeshSetup& setup) {
  return setup.NumIndices > 0 ? int64_t{IndexType::ByteSize(setup.IndicesType)} * setup.NumIndices
                              : 0;
}

// The limit holds for the two buffers separately, not for their sum. initMesh relies on this check
// when it later computes the same products in 32 bits.
bool meshBytesFit(const MeshSetup& setup) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  return vertexBytes(setup) <= kMax && indexBytes(setup) <= kMax;
}

// Whether the vertex and index bytes that initMesh uploads lie inside the data block.
bool meshDataFits(const MeshSetup& setup, int32_t size) {
  // A mesh without vertices or without indices skips that half of the test, so an unused offset
  // may hold anything.
  return (setup.NumVertices <= 0 ||
          withinBlock(setup.VertexDataOffset, vertexBytes(setup), size)) &&
         (setup.NumIndices <= 0 || withinBlock(setup.IndexDataOffset, indexBytes(setup), size));
}

// Works on whichever framebuffer is bound to GL_FRAMEBUFFER, and reads the type from textureAttrs,
// which initTexture fills last; the texture must therefore be fully initialised. Only the first GL
// texture is attached, even when there are two slots.
void attachColor(GLenum attachment, const texture& tex, uint16_t mipLevel, uint16_t slice) {
  switch (tex.textureAttrs.Type) {
    case TextureType::Texture2D:
      QEL_ASSERT_MSG(!tex.glMSAATexture,
                     "current platform should not support msaa texture extension");
      glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, tex.glTextures[0],
                             mipLevel);
      break;
    case TextureType::TextureCube:
      // GL numbers the six cube face targets consecutively from positive X, so the slice is the
      // face index: slice 3 gives the negative Y face. It must lie in 0 to 5.
      glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_CUBE_MAP_POSITIVE_X + slice,
                             tex.glTextures[0], mipLevel);
      break;
    case TextureType::TextureRectangle:
      glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_RECTANGLE, tex.glTextures[0],
                             mipLevel);
      break;
    default:
      // Array textures and 3D textures land here, where the slice picks the layer or the depth
      // slice.
      glFramebufferTextureLayer(GL_FRAMEBUFFER, attachment, tex.glTextures[0], mipLevel, slice);
      break;
  }
}

std::string infoLog(GLuint object, bool program) {
  GLint length = 0;
  if (program)
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  // Covers an object without a log and a failed query, which leaves the length at 0. Otherwise the
  // length reported by GL includes the terminating null, so the buffer holds the whole log and the
  // string ends at that null.
  if (length <= 0) return std::string();
  std::vector<GLchar> log(length);
  if (program)
    glGetProgramInfoLog(object, length, nullptr, log.data());
  else
    glGetShaderInfoLog(object, length, nullptr, log.data());
  return std::string(log.data());
}

}  // namespace

// Must run before the other calls, since they reach the renderer and the pools through these
// pointers. A second setup needs a discard in between.
void glFactory::setup(const gfxPointers& ptrs) {
  QEL_ASSERT(!this->valid);
  pointers = ptrs;
  valid = true;
}

// Deletes no GL objects. Textures, meshes, shaders and pipelines have to be destroyed beforehand,
// as their destroy calls still go through the renderer pointer that is reset here.
void glFactory::discard() {
  QEL_ASSERT(this->valid);
  pointers = gfxPointers();
  valid = false;
}

// The refusals all come before the first change to GL state or to the resource, so a Failed return
// needs no cleanup. A new check belongs above the unpack alignment change for the same reason.
ResourceState::Code glFactory::initTexture(texture& tex, const void* data, int32_t size) {
  const TextureSetup& setup = tex.Setup;
  glRenderer* renderer = pointers.renderer;
  // Without a colour format the resource gets no GL texture at all, just a depth renderbuffer: the
  // slot count becomes 0 and the upload loop is skipped.
  const bool depthOnly = setup.ColorFormat == PixelFormat::None;
  if (depthOnly) {
    if (setup.DepthFormat != PixelFormat::DEPTH && setup.DepthFormat != PixelFormat::DEPTHSTENCIL) {
      Log::Warn("glTextureFactory: Both color format and depth format are invalid\n");
      return ResourceState::Failed;
    }
    // Only a render target has a depth renderbuffer; anything else would hold nothing.
    if (!setup.IsRenderTarget) {
      Log::Warn("glTextureFactory: a depth-only texture must be a render target\n");
      return ResourceState::Failed;
    }
  } else if (!PixelFormat::IsValid(setup.ColorFormat) ||
             !glCaps::HasTextureFormat(setup.ColorFormat)) {
    Log::Warn("glTextureFactory: unsupported texture format for resource '%s'\n",
              setup.Locator.Name().IsValid() ? setup.Locator.Name().CStr() : "");
    return ResourceState::Failed;
  }
  // A render target's depth buffer is a renderbuffer of a depth format: GL has none for another
  // code, whose renderbuffer format stopped the process.
  if (!depthOnly && setup.IsRenderTarget && setup.HasDepth() &&
      !PixelFormat::IsDepth(setup.DepthFormat)) {
    Log::Warn("glTextureFactory: depth format %d of resource '%s' is no depth format\n",
              static_cast<int>(setup.DepthFormat),
              setup.Locator.Name().IsValid() ? setup.Locator.Name().CStr() : "");
    return ResourceState::Failed;
  }
  if (setup.Type == TextureType::Texture3D && !glCaps::HasFeature(GfxFeature::Texture3D)) {
    Log::Warn("glTextureFactory: 3D textures not supported\n");
    return ResourceState::Failed;
  }
  if (setup.Type == TextureType::TextureArray && !glCaps::HasFeature(GfxFeature::TextureArray)) {
    Log::Warn("glTextureFactory: array textures not supported\n");
    return ResourceState::Failed;
  }
  // Desktop GL has no external-image target: GL would refuse every bind and upload.
  if (setup.Type == TextureType::TextureExternal &&
      !glCaps::HasFeature(GfxFeature::TextureExternalImage)) {
    Log::Warn("glTextureFactory: external image textures not supported\n");
    return ResourceState::Failed;
  }
  // GL's block formats hold 2D images, cube faces and array layers, never a 3D texture.
  if (setup.Type == TextureType::Texture3D && PixelFormat::IsCompressed(setup.ColorFormat)) {
    Log::Warn("glTextureFactory: compressed formats hold no 3D texture\n");
    return ResourceState::Failed;
  }
  // Blocks of a compressed format cannot be rendered into: the pass would be incomplete.
  if (setup.IsRenderTarget && !depthOnly && PixelFormat::IsCompressed(setup.ColorFormat)) {
    Log::Warn("glTextureFactory: a render target cannot have a compressed format\n");
    return ResourceState::Failed;
  }
  // The count matters only where multisampled storage will really be allocated. Without the
  // feature the target is created with one sample and the requested number is ignored, so it is
  // not refused here.
  if (setup.IsRenderTarget && setup.SampleCount > 1 &&
      glCaps::HasFeature(GfxFeature::MSAARenderTargets)) {
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    if (maxSamples > 0 && setup.SampleCount > maxSamples) {
      Log::Warn("glTextureFactory: %d samples are more than GL's most (%d)\n", setup.SampleCount,
                maxSamples);
      return ResourceState::Failed;
    }
  }
  // GL refuses such a size with an error and leaves the texture without storage. 3D textures and
  // the layers of an array have limits of their own, well below the largest 2D side.
  const int32_t maxSize = glCaps::MaxTextureSize();
  // A native texture already has its storage, so its size is not held against the limit. A limit
  // of 0 counts as unknown and disables the check.
  if (!setup.ShouldSetupFromNativeTexture() && maxSize > 0 &&
      (setup.Width > maxSize || setup.Height > maxSize)) {
    Log::Warn(
        "glTextureFactory: %d x %d for resource '%s' is larger than the largest texture (%d)\n",
        setup.Width, setup.Height,
        setup.Locator.Name().IsValid() ? setup.Locator.Name().CStr() : "", maxSize);
    return ResourceState::Failed;
  }
  if (!setup.ShouldSetupFromNativeTexture() &&
      (setup.Type == TextureType::Texture3D || setup.Type == TextureType::TextureArray)) {
    GLint limit = 0;
    if (setup.Type == TextureType::Texture3D)
      glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &limit);
    else
      glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &limit);
    // For an array the width and height were already measured against the 2D limit above, which
    // leaves the layer count in Depth. A 3D texture has one limit for its three sides, so they are
    // tested again.
    const bool tooLarge = setup.Type == TextureType::Texture3D
                              ? setup.Width > limit || setup.Height > limit || setup.Depth > limit
                              : setup.Depth > limit;
    if (limit > 0 && tooLarge) {
      Log::Warn("glTextureFactory: %d x %d x %d for resource '%s' is past the %s (%d)\n",
                setup.Width, setup.Height, setup.Depth,
                setup.Locator.Name().IsValid() ? setup.Locator.Name().CStr() : "",
                setup.Type == TextureType::Texture3D ? "largest 3D texture" : "most array layers",
                limit);
      return ResourceState::Failed;
    }
  }
  // The data block is checked only if the loop below may read it. Depth-only and native textures
  // ignore the pointer, so a wrong size there is no reason to refuse them.
  const bool uploads = data != nullptr && !depthOnly && !setup.ShouldSetupFromNativeTexture() &&
                       setup.Type >= TextureType::Texture2D &&
                       setup.Type <= TextureType::TextureArray;
  const int32_t numFaces = setup.Type == TextureType::TextureCube ? GfxConfig::MaxNumFaces : 1;
  // A count of 0 or less still gives one level, and the upper bound keeps the level index within
  // what the configuration allows.
  const int32_t numMips = std::clamp(setup.NumMipMaps, 1, GfxConfig::MaxNumTextureMipMaps);
  int32_t badFace = 0, badMip = 0;
  if (uploads && !imageDataFits(setup, numFaces, numMips, size, badFace, badMip)) {
    Log::Warn(
        "glTextureFactory: image data of resource '%s' lies outside its %d bytes (face %d, mip "
        "level %d)\n",
        setup.Locator.Name().IsValid() ? setup.Locator.Name().CStr() : "", size, badFace, badMip);
    return ResourceState::Failed;
  }

  // Image rows are taken as tightly packed. With GL's default alignment of 4, a row of five 3-byte
  // pixels would be read as 16 bytes instead of 15, skewing the image and running past the checked
  // data. The caller's value is put back at the end.
  GLint unpackAlignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

  // A Stream texture gets two GL textures, which the loop below gives the same parameters, storage
  // and initial data.
  tex.numSlots = setup.TextureUsage == Usage::Stream ? 2 : 1;
  tex.nativeHandles = false;
  const GLenum target = glTypes::asGLTextureTarget(setup.Type);
  GLenum internalFormat = 0;
  if (depthOnly)
    tex.numSlots = 0;
  else
    internalFormat = glTypes::asGLTexImageInternalFormat(setup.ColorFormat);

  if (setup.ShouldSetupFromNativeTexture()) {
    // Marks the names as borrowed, so that destroyTexture leaves them alone; whoever supplied them
    // must delete them. Their filter and wrap settings are not touched either.
    tex.nativeHandles = true;
    tex.glTextures[0] = static_cast<GLuint>(setup.NativeHandle[0]);
    tex.glTextures[1] = static_cast<GLuint>(setup.NativeHandle[1]);
  } else if (!depthOnly) {
    const bool compressed = PixelFormat::IsCompressed(setup.ColorFormat);
    const GLenum format = glTypes::asGLTexImageFormat(setup.ColorFormat);
    const GLenum type = compressed ? 0 : glTypes::asGLTexImageType(setup.ColorFormat);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (int32_t slot = 0; slot < tex.numSlots; ++slot) {
      // The binding below goes straight to GL, so what the renderer remembers about texture units
      // stops being true from here on.
      renderer->invalidateTextureState();
      glGenTextures(1, &tex.glTextures[slot]);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(target, tex.glTextures[slot]);

      GLenum minFilter =
          glTypes::asGLTexFilterMode(TextureFilterMode::Code(setup.Sampler.MinFilter));
      // Magnification never reads other levels, and GL refuses a mipmapping mode for it.
      const GLenum magFilter =
          mipBase(glTypes::asGLTexFilterMode(TextureFilterMode::Code(setup.Sampler.MagFilter)));
      // A mipmapping minification filter makes GL expect a full chain of levels, and a texture
      // with just one would be incomplete and sample as black. Removing the mipmap part avoids
      // this on ES 2 too, where the maximum level cannot be set.
      if (numMips == 1) {
        if (!isGLES2()) glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
        minFilter = mipBase(minFilter);
      }
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minFilter);
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magFilter);
      // Cube maps ignore the sampler's wrap modes: clamping keeps lookups near a face's border
      // from wrapping round to its opposite edge.
      if (setup.Type == TextureType::TextureCube) {
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      } else {
        glTexParameteri(target, GL_TEXTURE_WRAP_S,
                        glTypes::asGLTexWrapMode(TextureWrapMode::Code(setup.Sampler.WrapU)));
        glTexParameteri(target, GL_TEXTURE_WRAP_T,
                        glTypes::asGLTexWrapMode(TextureWrapMode::Code(setup.Sampler.WrapV)));
        if (setup.Type == TextureType::Texture3D && !isGLES2())
          glTexParameteri(target, GL_TEXTURE_WRAP_R,
                          glTypes::asGLTexWrapMode(TextureWrapMode::Code(setup.Sampler.WrapW)));
      }

      for (int32_t face = 0; face < numFaces; ++face) {
        const GLenum faceTarget =
            setup.Type == TextureType::TextureCube ? glTypes::asGLCubeFace(face) : target;
        for (int32_t i = 0; i < numMips; ++i) {
          // With five levels and data for one, level 0 is filled and levels 1 to 4 get storage
          // with undefined contents. Passing null pixels is how GL is asked for that.
          const bool hasData = bytes != nullptr && i < setup.ImageData.NumMipMaps;
          const void* pixels = hasData ? bytes + setup.ImageData.Offsets[face][i] : nullptr;
          const GLsizei w = std::max(setup.Width >> i, 1), h = std::max(setup.Height >> i, 1);
          // A compressed level, with data or without, names the bytes of its blocks: GL takes no
          // other size and would leave the level without storage. The data block was found to
          // hold them, whatever size the description gives the level.
          GLsizei imageSize = 0;
          if (compressed) {
            int64_t blockBytes = 0;
            const int64_t d = glTypes::levelDepth(setup.Type, setup.Depth, i);
            if (glTypes::levelByteSize(setup.ColorFormat, w, h, d, blockBytes) &&
                blockBytes <= std::numeric_limits<GLsizei>::max())
              imageSize = static_cast<GLsizei>(blockBytes);
          }
          switch (setup.Type) {
            case TextureType::Texture2D:
            case TextureType::TextureCube:
              if (compressed)
                glCompressedTexImage2D(faceTarget, i, internalFormat, w, h, 0, imageSize, pixels);
              else
                glTexImage2D(faceTarget, i, internalFormat, w, h, 0, format, type, pixels);
              break;
            case TextureType::Texture3D:
            case TextureType::TextureArray: {
              // GL halves the depth of a 3D texture from level to level but keeps an array's layer
              // count, hence the type among the arguments.
              const GLsizei d = glTypes::levelDepth(setup.Type, setup.Depth, i);
              if (compressed)
                glCompressedTexImage3D(target, i, internalFormat, w, h, d, 0, imageSize, pixels);
              else
                glTexImage3D(target, i, internalFormat, w, h, d, 0, format, type, pixels);
              break;
            }
            default:
              break;
          }
        }
      }
    }
  }

  if (setup.IsRenderTarget) {
    const bool msaa = setup.SampleCount > 1 && glCaps::HasFeature(GfxFeature::MSAARenderTargets);
    // Multisampling takes one of two routes. If GL can render multisampled straight into a 2D
    // texture, no colour renderbuffer is needed; otherwise the samples go to a separate
    // renderbuffer, whose nonzero name later tells initRenderPass to build resolve framebuffers.
    tex.glMSAATexture =
        msaa && setup.Type == TextureType::Texture2D && glCaps::HasMultisampledRenderToTexture();
    if (!depthOnly && msaa && !tex.glMSAATexture) {
      glGenRenderbuffers(1, &tex.glMSAARenderbuffer);
      glBindRenderbuffer(GL_RENDERBUFFER, tex.glMSAARenderbuffer);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, setup.SampleCount, internalFormat,
                                       setup.Width, setup.Height);
    }
    if (setup.HasDepth()) {
      QEL_ASSERT_MSG(!tex.glMSAATexture, "MSAA texture only enabled for GLES3");
      glGenRenderbuffers(1, &tex.glDepthRenderbuffer);
      glBindRenderbuffer(GL_RENDERBUFFER, tex.glDepthRenderbuffer);
      const GLenum depthFormat = glTypes::asGLRenderbufferFormat(setup.DepthFormat);
      // Attachments of one framebuffer must agree in their sample count, so the depth buffer
      // follows the same msaa decision as the colour buffer. A mismatch would make the pass
      // incomplete.
      if (msaa)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, setup.SampleCount, depthFormat,
                                         setup.Width, setup.Height);
      else
        glRenderbufferStorage(GL_RENDERBUFFER, depthFormat, setup.Width, setup.Height);
    }
  }

  // The render pass code reads these attributes, not the setup, when it attaches the texture, so
  // they must be filled before Valid is returned.
  TextureAttrs& attrs = tex.textureAttrs;
  attrs.Locator = setup.Locator;
  attrs.Type = setup.Type;
  attrs.ColorFormat = setup.ColorFormat;
  attrs.DepthFormat = setup.DepthFormat;
  attrs.SampleCount = setup.SampleCount;
  attrs.TextureUsage = setup.TextureUsage;
  attrs.Width = setup.Width;
  attrs.Height = setup.Height;
  attrs.Depth = setup.Depth;
  attrs.NumMipMaps = setup.NumMipMaps;
  attrs.IsRenderTarget = setup.IsRenderTarget;
  attrs.HasDepthBuffer = setup.HasDepth();
  tex.glTarget = target;
  // The last texture is still bound at this point, so the renderer must set its own bindings
  // afresh before the next draw.
  renderer->invalidateTextureState();
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
  return ResourceState::Valid;
}

// Forgetting the cached bindings matters because GL may hand a deleted name out again, and the
// cache would then take the new texture for one already bound. Renderbuffers are deleted even
// beside native textures, since initTexture created them itself.
void glFactory::destroyTexture(texture& tex) {
  pointers.renderer->invalidateTextureState();
  if (!tex.nativeHandles)
    for (GLuint& name : tex.glTextures)
      if (name) glDeleteTextures(1, &name);
  if (tex.glMSAARenderbuffer) glDeleteRenderbuffers(1, &tex.glMSAARenderbuffer);
  if (tex.glDepthRenderbuffer) glDeleteRenderbuffers(1, &tex.glDepthRenderbuffer);
  tex.Clear();
}

bool glFactory::checkFramebufferCompleteness() {
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) return true;
  Log::Warn("glRenderPassFactory: framebuffer completeness check failed with '%s'\n",
            glTypes::framebufferStatusName(status));
  return false;
}

// Expects the pass's framebuffer to be bound and colour texture 0 to be present; initRenderPass
// sees to both. Attachment 0 decides for the whole pass whether renderbuffers or textures are
// attached. With renderbuffers, the mip level and slice play no part until the resolve
// framebuffers are made.
void glFactory::attachFramebufferTextures(renderPass& pass) {
  const bool msaa =
      pass.colorTextures[0]->glMSAARenderbuffer != 0 && !pass.colorTextures[0]->glMSAATexture;
  for (int32_t i = 0; i < GfxConfig::MaxNumColorAttachments; ++i) {
    const texture* tex = pass.colorTextures[i];
    if (tex == nullptr) continue;
    if (msaa) {
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_RENDERBUFFER,
                                tex->glMSAARenderbuffer);
    } else {
      const PassSetup::Attachment& att = pass.Setup.ColorAttachments[i];
      attachColor(GL_COLOR_ATTACHMENT0 + i, *tex, att.MipLevel, att.Slice);
    }
  }
}

ResourceState::Code glFactory::initRenderPass(renderPass& pass) {
  texturePool* textures = pointers.texturePool;
  // Ids become plain pointers into the texture pool, which the pass keeps but does not own. Unset
  // ids give null and leave a gap that later loops skip.
  for (int32_t i = 0; i < GfxConfig::MaxNumColorAttachments; ++i) {
    const Id id = pass.Setup.ColorAttachments[i].Texture;
    pass.colorTextures[i] = id.IsValid() ? textures->Lookup(id) : nullptr;
  }
  const Id depthId = pass.Setup.DepthStencilTexture;
  pass.depthStencilTexture = depthId.IsValid() ? textures->Lookup(depthId) : nullptr;
  // Attachment 0 is dereferenced below to choose the multisampling route, so it cannot be missing
  // even if other attachments are set. Nothing has been created in GL yet, and clearing the pass
  // is enough.
  if (pass.colorTextures[0] == nullptr) {
    Log::Warn("glRenderPassFactory: render pass without a colour attachment 0 texture\n");
    pass.Clear();
    return ResourceState::Failed;
  }
  const bool msaa =
      pass.colorTextures[0]->glMSAARenderbuffer != 0 && !pass.colorTextures[0]->glMSAATexture;

  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glGenFramebuffers(1, &pass.glFramebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, pass.glFramebuffer);
  attachFramebufferTextures(pass);
  if (const texture* depth = pass.depthStencilTexture) {
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              depth->glDepthRenderbuffer);
    // A combined format keeps depth and stencil in one renderbuffer, which therefore has to be
    // attached at both points. Without a stencil attachment GL behaves as if the stencil test
    // passed.
    if (depth->textureAttrs.DepthFormat == PixelFormat::DEPTHSTENCIL)
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                depth->glDepthRenderbuffer);
  }
  bool complete = checkFramebufferCompleteness();
  // Multisampled renderbuffers cannot be sampled by a shader, so their contents must be resolved
  // into the textures. Each colour texture present gets a framebuffer of its own with that texture
  // as attachment 0, using the mip level and slice from the setup.
  if (msaa) {
    for (int32_t i = 0; i < GfxConfig::MaxNumColorAttachments; ++i) {
      const texture* tex = pass.colorTextures[i];
      if (tex == nullptr) continue;
      glGenFramebuffers(1, &pass.glMSAAResolveFramebuffers[i]);
      glBindFramebuffer(GL_FRAMEBUFFER, pass.glMSAAResolveFramebuffers[i]);
      const PassSetup::Attachment& att = pass.Setup.ColorAttachments[i];
      attachColor(GL_COLOR_ATTACHMENT0, *tex, att.MipLevel, att.Slice);
      // The check stands before the && so that it runs, and logs its status, for this framebuffer
      // even when an earlier one has already failed.
      complete = checkFramebufferCompleteness() && complete;
    }
  }
  // Restored before the pass may be destroyed: deleting a framebuffer that is still bound would
  // make GL fall back to framebuffer 0 instead of the caller's.
  glBindFramebuffer(GL_FRAMEBUFFER, previous);
  pointers.renderer->invalidateTextureState();
  if (!complete) {
    // Drawing into an incomplete framebuffer is undefined; the pass is refused instead.
    destroyRenderPass(pass);
    return ResourceState::Failed;
  }
  return ResourceState::Valid;
}

// Deletes the framebuffers but leaves the attached textures and renderbuffers to destroyTexture.
// Names of 0 are skipped, so it also serves initRenderPass for a pass without resolve
// framebuffers.
void glFactory::destroyRenderPass(renderPass& pass) {
  if (pass.glFramebuffer) glDeleteFramebuffers(1, &pass.glFramebuffer);
  for (GLuint& fb : pass.glMSAAResolveFramebuffers)
    if (fb) glDeleteFramebuffers(1, &fb);
  pass.Clear();
}

// Null data reserves `size` bytes with undefined contents. The new buffer stays bound to the
// target, which is why the mesh state is invalidated after the upload as well as before it. The
// caller owns the returned name.
uint32_t glFactory::createBuffer(uint32_t target, const void* data, int32_t size,
                                 Usage::Code usage) {
  glRenderer* renderer = pointers.renderer;
  renderer->invalidateMeshState();
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(target, buffer);
  glBufferData(target, size, data, glTypes::asGLBufferUsage(usage));
  renderer->invalidateMeshState();
  return buffer;
}

// Ignores any data passed to initMesh. Each of the four vertices is five floats, a position of
// three and a texture coordinate of two, so the layout copied from the setup has to describe those
// 20 bytes.
void glFactory::setupFullScreenQuad(mesh& msh) {
  msh.vertexBufferAttrs.NumVertices = 4;
  msh.vertexBufferAttrs.Layout = msh.Setup.Layout;
  msh.vertexBufferAttrs.BufferUsage = Usage::Immutable;
  msh.indexBufferAttrs.NumIndices = 6;
  msh.indexBufferAttrs.Type = IndexType::UInt16;
  msh.indexBufferAttrs.BufferUsage = Usage::Immutable;
  msh.numPrimGroups = 1;
  msh.primGroups[0] = PrimitiveGroup(0, 6);
  // Without the flip, the upper edge of the screen gets v = 1 and the lower edge v = 0; with it,
  // top is 0 and bottom becomes 1, which turns the image upside down.
  const float top = msh.Setup.FullScreenQuadFlipV ? 0.0f : 1.0f;
  const float bottom = 1.0f - top;
  const float vertices[20] = {-1.0f, 1.0f,  0.0f, 0.0f, top,    1.0f,  1.0f,  0.0f, 1.0f, top,
                              1.0f,  -1.0f, 0.0f, 1.0f, bottom, -1.0f, -1.0f, 0.0f, 0.0f, bottom};
  // The corners run top left, top right, bottom right, bottom left. Both triangles, 0-2-1 and
  // 0-3-2, wind counter-clockwise, GL's default front face, so back-face culling keeps the quad
  // under that default.
  const uint16_t indices[6] = {0, 2, 1, 0, 3, 2};
  msh.buffers[mesh::vb].glBuffers[0] =
      createBuffer(GL_ARRAY_BUFFER, vertices, sizeof vertices, Usage::Immutable);
  msh.buffers[mesh::ib].glBuffers[0] =
      createBuffer(GL_ELEMENT_ARRAY_BUFFER, indices, sizeof indices, Usage::Immutable);
}

ResourceState::Code glFactory::initMesh(mesh& msh, const void* data, int32_t size) {
  if (msh.Setup.ShouldSetupFullScreenQuad()) {
    setupFullScreenQuad(msh);
    return ResourceState::Valid;
  }
  const MeshSetup& setup = msh.Setup;
  // GL takes a buffer's size as a 32-bit count; a larger one would wrap into a smaller buffer
  // than the vertex and index counts say.
  if (!meshBytesFit(setup)) {
    Log::Warn("glMeshFactory: mesh data of resource '%s' needs more than %d bytes a buffer\n",
              setup.Locator.Name().IsValid() ? setup.Locator.Name().CStr() : "",
              std::numeric_limits<int32_t>::max());
    return ResourceState::Failed;
  }
  // Null data is accepted and means buffers with storage but no contents, so the offsets are
  // checked only when there is a block to read from.
  if (data != nullptr && !meshDataFits(setup, size)) {
    Log::Warn("glMeshFactory: mesh data of resource '%s' lies outside its %d bytes\n",
              setup.Locator.Name().IsValid() ? setup.Locator.Name().CStr() : "", size);
    return ResourceState::Failed;
  }
  msh.vertexBufferAttrs.NumVertices = setup.NumVertices;
  msh.vertexBufferAttrs.Layout = setup.Layout;
  msh.vertexBufferAttrs.BufferUsage = setup.VertexUsage;
  msh.indexBufferAttrs.NumIndices = setup.NumIndices;
  msh.indexBufferAttrs.Type = setup.IndicesType;
  msh.indexBufferAttrs.BufferUsage = setup.IndexUsage;
  msh.numPrimGroups = setup.NumPrimitiveGroups();
  for (int32_t i = 0; i < msh.numPrimGroups; ++i) msh.primGroups[i] = setup.PrimitiveGroup(i);

  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (setup.NumVertices > 0) {
    mesh::buffer& buf = msh.buffers[mesh::vb];
    // This 32-bit product cannot wrap, because meshBytesFit has already refused larger ones in 64
    // bits.
    const int32_t bytesNeeded = setup.Layout.ByteSize() * setup.NumVertices;
    // Stream usage creates two buffers, both filled from the same source. The slot count is stored
    // because destroyMesh uses it to find the names to delete.
    buf.numSlots = setup.VertexUsage == Usage::Stream ? 2 : 1;
    const void* source = bytes ? bytes + setup.VertexDataOffset : nullptr;
    for (int32_t slot = 0; slot < buf.numSlots; ++slot)
      buf.glBuffers[slot] = createBuffer(GL_ARRAY_BUFFER, source, bytesNeeded, setup.VertexUsage);
  }
  if (setup.NumIndices > 0) {
    mesh::buffer& buf = msh.buffers[mesh::ib];
    const int32_t bytesNeeded = IndexType::ByteSize(setup.IndicesType) * setup.NumIndices;
    buf.numSlots = setup.IndexUsage == Usage::Stream ? 2 : 1;
    const void* source = bytes ? bytes + setup.IndexDataOffset : nullptr;
    for (int32_t slot = 0; slot < buf.numSlots; ++slot)
      buf.glBuffers[slot] =
          createBuffer(GL_ELEMENT_ARRAY_BUFFER, source, bytesNeeded, setup.IndexUsage);
  }
  return ResourceState::Valid;
}

void glFactory::destroyMesh(mesh& msh) {
  pointers.renderer->invalidateMeshState();
  for (mesh::buffer& buf : msh.buffers)
    for (int32_t slot = 0; slot < buf.numSlots && slot < 2; ++slot)
      if (buf.glBuffers[slot]) glDeleteBuffers(1, &buf.glBuffers[slot]);
  msh.Clear();
}

// Returns 0 on failure, which GL does not use as a shader name, so callers can test for it. The
// length is passed on explicitly, so GL does not look for a terminating null in the source. The
// log has to be read before the shader is deleted.
uint32_t glFactory::compileShader(ShaderStage::Code stage, const char* source, int32_t length) {
  const GLuint shaderName = glCreateShader(glTypes::asGLShaderType(stage));
  const GLint len = length;
  glShaderSource(shaderName, 1, &source, &len);
  glCompileShader(shaderName);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shaderName, GL_COMPILE_STATUS, &compiled);
  if (compiled) return shaderName;
  const std::string log = infoLog(shaderName, false);
  if (!log.empty()) Log::Info("SHADER LOG: %s\n\n", log.c_str());
  glDeleteShader(shaderName);
  return 0;
}

ResourceState::Code glFactory::initShader(shader& shd) {
  glRenderer* renderer = pointers.renderer;
  renderer->invalidateShaderState();
  const ShaderSetup& setup = shd.Setup;
  constexpr int32_t slot = 1;
  const String& vsSource = setup.VertexSource(slot);
  const GLuint vs = compileShader(ShaderStage::VS, vsSource.CStr(), vsSource.Length());
  if (vs == 0) {
    Log::Warn("Compile Vertex shader failed.\n");
    return ResourceState::Failed;
  }
  const String& fsSource = setup.FragmentSource(slot);
  const GLuint fs = compileShader(ShaderStage::FS, fsSource.CStr(), fsSource.Length());
  // The vertex shader has compiled by now and would leak without being deleted here.
  if (fs == 0) {
    Log::Warn("Compile Fragment shader failed.\n");
    glDeleteShader(vs);
    return ResourceState::Failed;
  }

  const GLuint prog = glCreateProgram();
  glAttachShader(prog, vs);
  glAttachShader(prog, fs);
  // GL applies attribute bindings at link time, so they must be set before glLinkProgram. The
  // location equals the VertexAttr code, and initPipeline depends on this when it uses the same
  // code as the attribute index.
  const VertexLayout& input = setup.InputLayout();
  for (int32_t a = 0; a < VertexAttr::NumVertexAttrs; ++a)
    if (input.Contains(VertexAttr::Code(a)))
      glBindAttribLocation(prog, a, VertexAttr::ToString(VertexAttr::Code(a)));
  glLinkProgram(prog);
  // Attached shaders are only marked for deletion and live on until the program goes. Deleting
  // them now, before the link result is known, lets the failure path delete just the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint linked = GL_FALSE;
  glGetProgramiv(prog, GL_LINK_STATUS, &linked);
  if (!linked) {
    Log::Warn("Failed to link program '%s'\n",
              setup.Locator.Name().IsValid() ? setup.Locator.Name().CStr() : "");
    const std::string log = infoLog(prog, true);
    if (!log.empty()) Log::Info("%s\n", log.c_str());
    glDeleteProgram(prog);
    return ResourceState::Failed;
  }

  shd.glProgram = prog;
  // glUniform1i writes to the program in use, so this one must be current before the sampler units
  // are assigned below.
  renderer->useProgram(prog);
  for (int32_t i = 0; i < setup.NumUniformBlocks(); ++i) {
    const GLint location = glGetUniformLocation(prog, setup.UniformBlockName(i).CStr());
    // GL reports -1 also for a uniform that the shader declares but does not use, as the compiler
    // may drop it. That is why it brings a warning and not a failure.
    if (location == -1) {
      Log::Warn("Uniform '%s' not found on shader, will be ignored!\n",
                setup.UniformBlockName(i).CStr());
      continue;
    }
    shd.uniformMappings[shader::uniformIndex(setup.UniformBlockBindStage(i),
                                             setup.UniformBlockBindSlot(i))] = location;
  }
  // Units are handed out densely to the samplers actually found: if the second of three is
  // missing, the first gets unit 0 and the third unit 1. The mapping records which unit belongs to
  // a stage and slot; the sampler uniform itself is stored in the program and needs setting only
  // once.
  int32_t unit = 0;
  for (int32_t i = 0; i < setup.NumTextures(); ++i) {
    const GLint location = glGetUniformLocation(prog, setup.TextureName(i).CStr());
    if (location == -1) continue;
    shd.samplerMappings[shader::samplerIndex(setup.TextureBindStage(i), setup.TextureBindSlot(i))] =
        unit;
    glUniform1i(location, unit);
    ++unit;
  }
  renderer->invalidateShaderState();
  return ResourceState::Valid;
}

void glFactory::destroyShader(shader& shd) {
  pointers.renderer->invalidateShaderState();
  if (shd.glProgram) glDeleteProgram(shd.glProgram);
  shd.Clear();
}

// Creates no GL object. It merges the mesh layouts into one table with an entry for each vertex
// attribute, filtered by what the shader takes as input. The shader pointer still belongs to the
// shader pool.
ResourceState::Code glFactory::initPipeline(pipeline& pip) {
  const PipelineSetup& setup = pip.Setup;
  pip.shd = setup.Shader.IsValid() ? pointers.shaderPool->Lookup(setup.Shader) : nullptr;
  // Resetting the entries first keeps attributes that no layout supplies at their defaults, with
  // nothing left over from an earlier initialisation.
  for (int32_t a = 0; a < VertexAttr::NumVertexAttrs; ++a) {
    pip.glAttrs[a] = pipeline::vertexAttr();
    pip.glAttrs[a].index = static_cast<uint8_t>(a);
  }
  if (pip.shd == nullptr) {
    Log::Warn("glPipelineFactory: the pipeline's shader is missing or not valid\n");
    return ResourceState::Failed;
  }
  const VertexLayout& input = pip.shd->Setup.InputLayout();
  // If two layouts supply the same attribute, the one in the higher slot overwrites the other.
  for (int32_t slot = 0; slot < GfxConfig::MaxNumInputMeshes; ++slot) {
    const VertexLayout& layout = setup.Layouts[slot];
    for (int32_t j = 0; j < layout.NumComponents(); ++j) {
      const VertexLayout::Component& comp = layout.ComponentAt(j);
      if (!input.Contains(comp.Attr)) continue;
      pipeline::vertexAttr& attr = pip.glAttrs[comp.Attr];
      const vertexFormatInfo& info = kVertexFormats[comp.Format];
      attr.enabled = 1;
      attr.meshSlot = static_cast<uint8_t>(slot);
      // A divisor of 0 advances the attribute with every vertex. For per-repeat data, a step rate
      // of 1 moves on once per instance and a rate of 2 after every second instance.
      attr.divisor = layout.StepFunction == VertexLayout::PerRepeat ? layout.StepRate : 0;
      attr.stride = static_cast<uint8_t>(layout.ByteSize());
      // Offset and stride together locate a value: in a packed layout of three position floats and
      // two texture coordinate floats, the second component starts at byte 12 of a 20-byte vertex.
      attr.offset = layout.ComponentByteOffset(j);
      attr.size = info.components;
      attr.type = info.type;
      attr.normalized = info.normalized;
    }
  }
  pip.glPrimType = glTypes::asGLPrimitiveType(setup.PrimType);
  return ResourceState::Valid;
}

// There is no GL object to delete, and the shader it points to is left for destroyShader.
void glFactory::destroyPipeline(pipeline& pip) {
  pointers.renderer->invalidateMeshState();
  pip.Clear();
}

}  // namespace qelengine::_priv
