// How a texture is created: from a file, from pixel data, empty, as a render target, or wrapped
// around GL textures made elsewhere.
#pragma once

#include <cstdint>

#include "engine/core/resource/id.h"
#include "engine/gfx/gfx_types.h"
#include "engine/gfx/render_states.h"

namespace qelengine {

// Where the pixels of each face and mip level lie inside a data block, in bytes.
struct ImageDataInfo {
  int32_t NumFaces = 0;
  int32_t NumMipMaps = 0;
  // The first index is the face, the second the mip level. An offset counts from the start of the
  // data block, so the pixels of face f at level m begin at Offsets[f][m] and run for Sizes[f][m]
  // bytes.
  int32_t Offsets[GfxConfig::MaxNumFaces][GfxConfig::MaxNumTextureMipMaps] = {};
  int32_t Sizes[GfxConfig::MaxNumFaces][GfxConfig::MaxNumTextureMipMaps] = {};
};

// What a created texture is; filled by the factory.
struct TextureAttrs {
  // The type needs its namespace here because the member has the same name, which hides the bare
  // type name inside the struct.
  qelengine::Locator Locator;
  TextureType::Code Type = TextureType::InvalidTextureType;
  PixelFormat::Code ColorFormat = PixelFormat::InvalidPixelFormat;
  // Starts as the invalid code, not as None, so it says nothing about depth until it is filled;
  // HasDepthBuffer carries that answer as its own flag.
  PixelFormat::Code DepthFormat = PixelFormat::InvalidPixelFormat;
  int32_t SampleCount = 1;
  Usage::Code TextureUsage = Usage::InvalidUsage;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Depth = 0;
  int32_t NumMipMaps = 1;
  bool IsRenderTarget = false;
  bool HasDepthBuffer = false;
};

// A description held by value: a static function returns a setup whose public fields can still be
// adjusted. The flags that pick the creation path are private, so code outside the class reads
// them through the ShouldSetup queries and cannot set them directly.
class TextureSetup {
 public:
  TextureSetup();

  static TextureSetup FromFile(const qelengine::Locator& loc, Id placeholder = Id::InvalidId());
  // The type of the second argument picks the overload: an Id is taken as the placeholder, a
  // TextureSetup as the blueprint.
  static TextureSetup FromFile(const qelengine::Locator& loc, const TextureSetup& blueprint,
                               Id placeholder = Id::InvalidId());
  static TextureSetup FromPixelData(int32_t w, int32_t h, int32_t numMipMaps, PixelFormat::Code fmt,
                                    const TextureSetup& blueprint = TextureSetup());
  static TextureSetup FromPixelDataCube(int32_t w, int32_t h, int32_t numMipMaps,
                                        PixelFormat::Code fmt,
                                        const TextureSetup& blueprint = TextureSetup());
  // In OpenGL the depth of a 3D texture halves with each mip level, as width and height do:
  // 16x16x16 is followed by 8x8x8.
  static TextureSetup FromPixelData3D(int32_t w, int32_t h, int32_t d, int32_t numMipMaps,
                                      PixelFormat::Code fmt,
                                      const TextureSetup& blueprint = TextureSetup());
  // Layers do not shrink with the mip level: 16x16 with 16 layers is followed by 8x8 with the same
  // 16 layers.
  static TextureSetup FromPixelDataArray(int32_t w, int32_t h, int32_t layers, int32_t numMipMaps,
                                         PixelFormat::Code fmt,
                                         const TextureSetup& blueprint = TextureSetup());
  // Contents come later through the graphics facade's texture update.
  static TextureSetup Empty2D(int32_t w, int32_t h, int32_t numMipMaps, PixelFormat::Code fmt,
                              Usage::Code usage, const TextureSetup& blueprint = TextureSetup());
  static TextureSetup EmptyCube(int32_t w, int32_t h, int32_t numMipMaps, PixelFormat::Code fmt,
                                Usage::Code usage, const TextureSetup& blueprint = TextureSetup());
  static TextureSetup Empty3D(int32_t w, int32_t h, int32_t d, int32_t numMipMaps,
                              PixelFormat::Code fmt, Usage::Code usage,
                              const TextureSetup& blueprint = TextureSetup());
  static TextureSetup EmptyArray(int32_t w, int32_t h, int32_t layers, int32_t numMipMaps,
                                 PixelFormat::Code fmt, Usage::Code usage,
                                 const TextureSetup& blueprint = TextureSetup());
  // U and V clamp to the edge.
  static TextureSetup RenderTarget2D(int32_t w, int32_t h,
                                     PixelFormat::Code colorFmt = PixelFormat::RGBA8,
                                     PixelFormat::Code depthFmt = PixelFormat::None);
  static TextureSetup RenderTargetCube(int32_t w, int32_t h,
                                       PixelFormat::Code colorFmt = PixelFormat::RGBA8,
                                       PixelFormat::Code depthFmt = PixelFormat::None);
  static TextureSetup RenderTarget3D(int32_t w, int32_t h, int32_t d,
                                     PixelFormat::Code colorFmt = PixelFormat::RGBA8,
                                     PixelFormat::Code depthFmt = PixelFormat::None);
  static TextureSetup RenderTargetArray(int32_t w, int32_t h, int32_t layers,
                                        PixelFormat::Code colorFmt = PixelFormat::RGBA8,
                                        PixelFormat::Code depthFmt = PixelFormat::None);
  // The GL names are not owned. 1 to 11 mip levels.
  static TextureSetup FromNativeTexture(int32_t w, int32_t h, int32_t numMipMaps,
                                        TextureType::Code type, PixelFormat::Code fmt,
                                        Usage::Code usage, int64_t h0, int64_t h1 = 0);

  // None is the one value that means no depth; InvalidPixelFormat is not treated as its equal
  // here.
  bool HasDepth() const { return DepthFormat != PixelFormat::None; }
  bool ShouldSetupFromFile() const { return setupFromFile; }
  bool ShouldSetupFromPixelData() const { return setupFromPixelData; }
  bool ShouldSetupFromNativeTexture() const { return setupFromNativeTexture; }
  bool ShouldSetupEmpty() const { return setupEmpty; }

  Usage::Code TextureUsage = Usage::Immutable;
  TextureType::Code Type = TextureType::Texture2D;
  bool IsRenderTarget = false;
  int32_t Width = 1;
  int32_t Height = 1;
  // The depth of a 3D texture or the layer count of an array texture.
  int32_t Depth = 1;
  // Counts the base level, so 1 means there are no smaller ones. A full chain for 256x256 has 9
  // levels, from 256 down to 1.
  int32_t NumMipMaps = 1;
  PixelFormat::Code ColorFormat = PixelFormat::RGBA8;
  PixelFormat::Code DepthFormat = PixelFormat::None;
  int32_t SampleCount = 1;
  SamplerState Sampler;
  qelengine::Locator Locator;
  Id Placeholder;
  // 64 bits hold an unsigned 32-bit GL name without loss. glGenTextures does not hand out zero, so
  // zero can stand for no handle.
  int64_t NativeHandle[2] = {0, 0};
  // Offsets and sizes only. The setup has no pointer to the pixels, so the data block must be
  // passed separately and match this table.
  ImageDataInfo ImageData;

 private:
  static TextureSetup Sized(TextureType::Code type, int32_t w, int32_t h, int32_t d,
                            int32_t numMipMaps, PixelFormat::Code fmt,
                            const TextureSetup& blueprint);
  static TextureSetup Target(TextureType::Code type, int32_t w, int32_t h, int32_t d,
                             PixelFormat::Code colorFmt, PixelFormat::Code depthFmt);

  // These are separate booleans, so the type does not stop two from being true at once. A creation
  // function that starts from a copy of a blueprint also copies its flags and must leave just its
  // own path set.
  bool setupFromFile = false;
  bool setupFromPixelData = false;
  bool setupFromNativeTexture = false;
  bool setupEmpty = false;
};

}  // namespace qelengine
