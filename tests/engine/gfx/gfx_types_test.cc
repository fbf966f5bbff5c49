/*
 * Unit tests pin down the plain value types of the gfx module: format codes, packed render states,
 * pass clear flags, vertex layouts and the setup structs. Tests share no state; each builds its
 * own values, compares fields, sizes or packed bits, and most then check a refused input. Refusals
 * go through ExpectEngineDeath, which takes a callable that breaks a precondition and the message
 * expected from it. Many expectations are literal numbers, so reordering an enum, moving a packed
 * field or changing a capacity fails here.
 */
#include <gtest/gtest.h>

#include "engine/gfx/gfx_setup.h"
#include "engine/gfx/gfx_types.h"
#include "engine/gfx/mesh_setup.h"
#include "engine/gfx/pass_setup.h"
#include "engine/gfx/pipeline_setup.h"
#include "engine/gfx/render_states.h"
#include "engine/gfx/shader_setup.h"
#include "engine/gfx/texture_setup.h"
#include "engine/gfx/vertex_layout.h"
#include "support/engine_death.h"

namespace qelengine {
namespace {

using support::ExpectEngineDeath;

// Used for two different calls below: ByteSize() on a compressed format, and RowPitch() on None,
// which reports the ByteSize() message as well.
constexpr const char* kNoByteSize =
    "PixelFormat::ByteSize(): cannot get byte size for compressed format!\n";

// Uncompressed formats are checked by plain multiplication, block-compressed ones by a table of
// worked pitches, because a compressed pixel has no whole byte size to multiply by.
TEST(PixelFormat, SizesAndPitches) {
  const struct {
    PixelFormat::Code format;
    int32_t byteSize;
  } sizes[] = {
      {PixelFormat::RGBA8, 4},
      {PixelFormat::BGRA8, 4},
      {PixelFormat::R10G10B10A2, 4},
      {PixelFormat::R32F, 4},
      {PixelFormat::DEPTHSTENCIL, 4},
      {PixelFormat::RGB8, 3},
      {PixelFormat::R8, 1},
      {PixelFormat::DEPTH, 2},
      {PixelFormat::RGB16, 6},
      {PixelFormat::RGBA32F, 16},
      {PixelFormat::BGRA16F, 8},
      // Neither is compressed: both are four bytes by their layout.
      {PixelFormat::RG16, 4},
      {PixelFormat::ARGB8, 4},
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(PixelFormat::ByteSize(c.format), c.byteSize);
    // Width 7 and height 3 are odd on purpose of the arithmetic: rows carry no alignment padding.
    // RGB8 gives 7 * 3 = 21 bytes a row and 63 an image, where rounding rows up to four bytes
    // would give 24 and 72.
    EXPECT_EQ(PixelFormat::RowPitch(c.format, 7), 7 * c.byteSize);
    EXPECT_EQ(PixelFormat::ImagePitch(c.format, 7, 3), 21 * c.byteSize);
  }

  // DXT and ETC2 sizes round up to whole 4x4 blocks. DXT5 at 6x9 needs 2 blocks across and 3 down,
  // at 16 bytes each: 32 a row, 96 in all. Zero extents still count as one block or one row, so
  // DXT3 at 0x0 is 16 bytes and RGBA8 at 10x0 is 40.
  const struct {
    PixelFormat::Code format;
    int32_t width, height, row, image;
  } pitches[] = {
      {PixelFormat::DXT1, 1, 1, 8, 8},
      {PixelFormat::DXT1, 4, 1, 8, 8},
      {PixelFormat::DXT5, 6, 9, 32, 96},
      {PixelFormat::DXT3, 0, 0, 16, 16},
      {PixelFormat::ETC2_SRGB8, 9, 4, 24, 24},
      {PixelFormat::PVRTC_RGBA_4BPP, 4, 4, 16, 16},
      {PixelFormat::PVRTC_RGB_2BPP, 32, 8, 64, 128},
      {PixelFormat::RGBA8, 10, 0, 40, 40},
  };
  for (const auto& c : pitches) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(PixelFormat::RowPitch(c.format, c.width), c.row);
    EXPECT_EQ(PixelFormat::ImagePitch(c.format, c.width, c.height), c.image);
  }

  ExpectEngineDeath([] { PixelFormat::ByteSize(PixelFormat::DXT1); }, kNoByteSize);
  ExpectEngineDeath([] { PixelFormat::RowPitch(PixelFormat::None, 4); }, kNoByteSize);
}

// Bits are asked for one channel at a time, and a channel the format lacks answers 0 rather than
// failing, as Red does for DEPTHSTENCIL.
TEST(PixelFormat, ChannelBitsAndCategories) {
  using C = PixelChannel;
  EXPECT_EQ(PixelFormat::NumBits(PixelFormat::DEPTHSTENCIL, C::Depth), 24);
  EXPECT_EQ(PixelFormat::NumBits(PixelFormat::DEPTHSTENCIL, C::Stencil), 8);
  EXPECT_EQ(PixelFormat::NumBits(PixelFormat::DEPTHSTENCIL, C::Red), 0);
  const C::Mask rgba[] = {C::Red, C::Green, C::Blue, C::Alpha};
  // Entries follow the order of the rgba array above, not the order in the format's name, so
  // B5G5R5A1 is listed as red, green, blue, alpha: 5, 5, 5, 1.
  const int r5g6b5[] = {5, 6, 5, 0}, b5g5r5a1[] = {5, 5, 5, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(PixelFormat::NumBits(PixelFormat::R5G6B5, rgba[i]), r5g6b5[i]);
    EXPECT_EQ(PixelFormat::NumBits(PixelFormat::B5G5R5A1, rgba[i]), b5g5r5a1[i]);
    EXPECT_EQ(PixelFormat::NumBits(PixelFormat::RG8, rgba[i]), 0);
  }

  // Each predicate's true set over every code.
  const struct {
    const char* name;
    bool (*predicate)(PixelFormat::Code);
    // Raw enum values, in ascending order because the scan below collects them that way and the
    // vectors are compared element by element. A code inserted in the middle of the enum shifts
    // these numbers. The compressed set is the union of the DXT (17-19), PVRTC (22-25) and ETC2
    // (26-27) sets.
    std::vector<int> codes;
  } categories[] = {
      {"renderable colour", PixelFormat::IsRenderableColor, {0, 7, 8, 9, 28, 32, 33, 34, 35}},
      {"depth", PixelFormat::IsDepth, {20, 21}},
      {"renderable depth", PixelFormat::IsRenderableDepth, {20, 21}},
      {"depth-stencil", PixelFormat::IsDepthStencil, {21}},
      {"compressed", PixelFormat::IsCompressed, {17, 18, 19, 22, 23, 24, 25, 26, 27}},
      {"PVRTC", PixelFormat::IsPVRTC, {22, 23, 24, 25}},
      {"DXT", PixelFormat::IsDXT, {17, 18, 19}},
      {"ETC2", PixelFormat::IsETC2, {26, 27}},
  };
  for (const auto& c : categories) {
    SCOPED_TRACE(c.name);
    std::vector<int> found;
    for (int code = 0; code < PixelFormat::NumPixelFormats; ++code)
      if (c.predicate(static_cast<PixelFormat::Code>(code))) found.push_back(code);
    EXPECT_EQ(found, c.codes);
  }
  // IsColor() is the complement of the two depth codes, 20 and 21, so compressed formats count as
  // colour too.
  for (int code = 0; code < PixelFormat::NumPixelFormats; ++code)
    EXPECT_EQ(PixelFormat::IsColor(static_cast<PixelFormat::Code>(code)), code != 20 && code != 21);
}

// Conversions between codes, names and byte sizes. Unknown text gives back an invalid code,
// whereas a code out of range stops the engine.
TEST(GfxTypes, NamesAndSizesOfCodes) {
  EXPECT_EQ(VertexAttr::FromString("normal"), VertexAttr::Normal);
  EXPECT_EQ(VertexAttr::FromString("weights"), VertexAttr::Weights);
  EXPECT_EQ(VertexAttr::FromString("instance3"), VertexAttr::Instance3);
  // Matching is exact: a different case, a missing index digit or an extra letter all fail, and
  // null is accepted as input. The cast gives the list one element type, since a bare nullptr
  // beside string literals would not deduce.
  for (const char* text : {static_cast<const char*>(nullptr), "Normal", "texcoord", "normals", ""})
    EXPECT_EQ(VertexAttr::FromString(text), VertexAttr::InvalidVertexAttr)
        << (text ? text : "null");
  // Round trip over every attribute, so a new one needs its name in both ToString() and
  // FromString().
  for (int attr = 0; attr < VertexAttr::NumVertexAttrs; ++attr) {
    const auto code = static_cast<VertexAttr::Code>(attr);
    EXPECT_EQ(VertexAttr::FromString(VertexAttr::ToString(code)), code);
  }
  EXPECT_STREQ(VertexAttr::ToString(VertexAttr::TexCoord0), "texcoord0");
  EXPECT_STREQ(VertexAttr::ToString(VertexAttr::Color1), "color1");

  // Both arrays are indexed by the enum value and must stay in enum order. The comparison is
  // case-sensitive, so "Ubyte4N" is the exact text expected, unlike "UByte4" before it.
  const char* formats[] = {"Float",   "Float2", "Float3",  "Float4", "Byte4",   "Byte4N",  "UByte4",
                           "Ubyte4N", "Short2", "Short2N", "Short4", "Short4N", "Int10_2N"};
  const int bytes[] = {4, 8, 12, 16, 4, 4, 4, 4, 4, 4, 8, 8, 4};
  for (int f = 0; f < VertexFormat::NumVertexFormats; ++f) {
    EXPECT_STREQ(VertexFormat::ToString(static_cast<VertexFormat::Code>(f)), formats[f]);
    EXPECT_EQ(VertexFormat::ByteSize(static_cast<VertexFormat::Code>(f)), bytes[f]);
  }
  EXPECT_STREQ(PrimitiveType::ToString(PrimitiveType::TriangleStrip), "TriangleStrip");
  EXPECT_EQ(IndexType::ByteSize(IndexType::UInt16), 2);
  EXPECT_EQ(IndexType::ByteSize(IndexType::UInt32), 4);
  EXPECT_STREQ(GfxResourceType::ToString(GfxResourceType::RenderPass), "RenderPass");

  // The Num... values used here are the end markers of their enums: one past the last real code,
  // and so the first value that has to be refused.
  ExpectEngineDeath([] { VertexAttr::ToString(VertexAttr::NumVertexAttrs); },
                    "VertexAttr::ToString(): invalid value!\n");
  ExpectEngineDeath([] { VertexFormat::ByteSize(VertexFormat::NumVertexFormats); },
                    "VertexFormat::ByteSize() called with invalid format!\n");
  ExpectEngineDeath([] { VertexFormat::ToString(VertexFormat::InvalidVertexFormat); },
                    "VertexFormat::ToString(): invalid value!\n");
  ExpectEngineDeath([] { PrimitiveType::ToString(PrimitiveType::NumPrimitiveTypes); },
                    "PrimitiveType::ToString(): invalid value!\n");
  // A default IndexBufferInfo holds an index type without a size, so asking for its byte size ends
  // in IndexType::ByteSize().
  ExpectEngineDeath([] { IndexBufferInfo().ByteSize(); },
                    "IndexType::ByteSize() called with invalid type!\n");
}

// Hash shares its storage with the fields: writing one changes the other. The defaults are
// therefore checked as single numbers, and any moved or re-defaulted field shows up in them.
TEST(RenderStates, PackedDefaultsAndFieldBits) {
  EXPECT_EQ(BlendState().Hash, 0x8a8078004002u);
  // 148 is 128 + 20. With SampleCount starting at bit 7, as checked below, the 128 is a default
  // sample count of 1.
  EXPECT_EQ(RasterizerState().Hash, 148);
  EXPECT_EQ(SamplerState().Hash, 21);
  EXPECT_EQ(StencilState().Hash, 0x7000);
  // A render target does not keep the default sampler: 21 is binary 10101 and 16 is 10000, so bits
  // 0 and 2 are cleared.
  EXPECT_EQ(TextureSetup::RenderTarget2D(8, 8).Sampler.Hash, 16);

  // Each field lands on its documented bits.
  BlendState blend;
  // Zeroing Hash clears all the fields at once, so what remains after one assignment is that field
  // alone. It is repeated before each field for the same reason.
  blend.Hash = 0;
  blend.ColorWriteMask = PixelChannel::Red;
  // Red by itself is the top bit of the run 27-30, which is fully set in the default hash
  // (0x78000000).
  EXPECT_EQ(blend.Hash, uint64_t{1} << 30);
  blend.Hash = 0;
  blend.DepthFormat = 0xFF;
  // All ones show the field's position: bits 39 to 46. In the default hash those bits read 0x15,
  // or 21, the code found for depth-stencil formats above.
  EXPECT_EQ(blend.Hash, uint64_t{0xFF} << 39);
  blend.Hash = 0;
  blend.OpAlpha = BlendOperation::ReverseSubtract;
  EXPECT_EQ(blend.Hash, uint64_t{2} << 24);
  RasterizerState raster;
  raster.Hash = 0;
  raster.SampleCount = 4;
  EXPECT_EQ(raster.Hash, 4 << 7);
  SamplerState sampler;
  sampler.Hash = 0;
  sampler.MinFilter = TextureFilterMode::LinearMipmapLinear;
  EXPECT_EQ(sampler.Hash, 5 << 9);

  // Equality has to cover the depth fields, the reference value and the nested per-face stencil
  // states. Resetting b from a before each change leaves a single difference to detect.
  DepthStencilState a, b;
  EXPECT_EQ(a.DepthCmpFunc, CompareFunc::Always);
  EXPECT_EQ(a.StencilReadMask, 0xFF);
  EXPECT_EQ(a.StencilWriteMask, 0xFF);
  EXPECT_TRUE(a == b);
  b.StencilRef = 1;
  EXPECT_TRUE(a != b);
  b = a;
  b.StencilBack.PassOp = StencilOp::Replace;
  EXPECT_TRUE(a != b);
  b = a;
  b.DepthWriteEnabled = true;
  EXPECT_FALSE(a == b);
}

// Flags as these values show them: bits 0-3 clear colour 0-3, bits 4-7 load it, bit 8 clears
// depth-stencil and bit 9 loads it. Neither bit set means don't care. A setter must drop the
// opposite bit as well as set its own.
TEST(PassClearValues, FlagsOfTheSetters) {
  EXPECT_EQ(PassClearValues().Flags, 0x10F);
  EXPECT_EQ(PassClearValues::Load().Flags, 0x2F0);
  EXPECT_EQ(PassClearValues::DontCare().Flags, 0);
  // From 0x2F0, colour 2 loses its load bit 0x40 and gains its clear bit 0x04, which gives 0x2B4.
  EXPECT_EQ(PassClearValues::Load().ClearColor(2, glm::vec4(1)).Flags, 0x2B4);
  EXPECT_EQ(PassClearValues::Load().ClearDepthStencil(0.5f, 3).Flags, 0x1F0);
  EXPECT_EQ(PassClearValues().DontCareColor(0).DontCareDepthStencil().Flags, 0x00E);
  // From 0x10F, colour 3 swaps 0x08 for 0x80 and depth-stencil swaps 0x100 for 0x200, which gives
  // 0x287.
  EXPECT_EQ(PassClearValues().LoadColor(3).LoadDepthStencil().Flags, 0x287);

  // A single colour is spread over all the attachments, while the list form below fills them in
  // order.
  const PassClearValues one = PassClearValues::Clear(glm::vec4(0.25f), 0.5f, 7);
  for (const glm::vec4& color : one.Colors) EXPECT_EQ(color, glm::vec4(0.25f));
  EXPECT_EQ(one.Depth, 0.5f);
  EXPECT_EQ(one.Stencil, 7);
  EXPECT_EQ(one.Flags, 0x10F);

  const PassClearValues two = PassClearValues::Clear({glm::vec4(1), glm::vec4(2)}, 0.0f, 1);
  EXPECT_EQ(two.Colors[1], glm::vec4(2));
  // Attachments beyond the end of the list keep the default colour, opaque black.
  EXPECT_EQ(two.Colors[2], glm::vec4(0, 0, 0, 1));

  // Lists longer than the four attachments stop instead of writing past them.
  ExpectEngineDeath(
      [] {
        PassClearValues::Clear(
            {glm::vec4(0), glm::vec4(0), glm::vec4(0), glm::vec4(0), glm::vec4(0)});
      },
      "colors.size() <= GfxConfig::MaxNumColorAttachments");
  ExpectEngineDeath(
      [] {
        const Id id(1, GfxResourceType::Texture, 0);
        PassSetup::From({id, id, id, id, id});
      },
      "colorTextures.size() <= GfxConfig::MaxNumColorAttachments");
  // Ids fill the attachments from 0 upwards and the rest stay invalid. The same id may appear
  // twice; nothing here requires distinct textures.
  const Id color(3, GfxResourceType::Texture, 1), depth(4, GfxResourceType::Texture, 2);
  const PassSetup pass = PassSetup::From({color, color}, depth);
  EXPECT_EQ(pass.ColorAttachments[1].Texture, color);
  EXPECT_FALSE(pass.ColorAttachments[2].Texture.IsValid());
  EXPECT_EQ(pass.DepthStencilTexture, depth);
}

// Each offset is the sum of the sizes before it: Float3 takes bytes 0-11, so Float2 starts at 12
// and the vertex ends at 20.
TEST(VertexLayout, ComponentsPackWithoutGaps) {
  const VertexLayout layout({{VertexAttr::Position, VertexFormat::Float3},
                             {VertexAttr::TexCoord0, VertexFormat::Float2}});
  EXPECT_EQ(layout.ByteSize(), 20);
  EXPECT_EQ(layout.NumComponents(), 2);
  EXPECT_EQ(layout.ComponentByteOffset(0), 0);
  EXPECT_EQ(layout.ComponentByteOffset(1), 12);
  // The table holds component positions.
  for (int attr = 0; attr < VertexAttr::NumVertexAttrs; ++attr) {
    // -1 marks an absent attribute, because 0 is a real component position.
    const int expected = attr == VertexAttr::Position ? 0 : attr == VertexAttr::TexCoord0 ? 1 : -1;
    EXPECT_EQ(layout.ComponentIndexByAttr(static_cast<VertexAttr::Code>(attr)), expected);
  }
  EXPECT_TRUE(layout.Contains(VertexAttr::TexCoord0));
  EXPECT_FALSE(layout.Contains(VertexAttr::Normal));
  // Codes past the table name no attribute; they read the table's neighbours before.
  for (const VertexAttr::Code code : {VertexAttr::NumVertexAttrs, VertexAttr::InvalidVertexAttr,
                                      VertexAttr::FromString("bogus")}) {
    EXPECT_EQ(layout.ComponentIndexByAttr(code), -1) << int(code);
    EXPECT_FALSE(layout.Contains(code)) << int(code);
  }
  EXPECT_EQ(MeshSetup::FullScreenQuad().Layout.ByteSize(), 20);

  VertexLayout copy = layout;
  // Adding an attribute again is allowed. It becomes component 2 and the lookup moves to it, so
  // the latest one wins. The chained call works on the layout that Add() returns.
  copy.Add(VertexAttr::Position, VertexFormat::Short2N).SetPerRepeatStep();
  EXPECT_EQ(copy.ComponentIndexByAttr(VertexAttr::Position), 2);
  EXPECT_EQ(copy.StepFunction, VertexLayout::PerRepeat);
  copy.Clear();
  EXPECT_TRUE(copy.Empty());
  // Clear() has to reset the attribute lookup along with the components, or it would still point
  // at a component that is gone.
  EXPECT_EQ(copy.ComponentIndexByAttr(VertexAttr::Position), -1);
  EXPECT_FALSE(copy.ComponentAt(0).IsValid());

  // 16 components and 255 bytes are the most a layout holds.
  ExpectEngineDeath(
      [] {
        VertexLayout full;
        // Float keeps the total small, 64 bytes after 16 components, so the count limit is what
        // the seventeenth reaches and not the byte limit.
        for (int i = 0; i < 17; ++i) full.Add(VertexAttr::Normal, VertexFormat::Float);
      },
      "this->NumComponents_ < GfxConfig::MaxNumVertexLayoutComponents");
  ExpectEngineDeath(
      [] {
        VertexLayout wide;
        // Fifteen Float4 components make 240 bytes; the sixteenth would make 256, one over the
        // limit, while the component count is still allowed.
        for (int i = 0; i < 16; ++i) wide.Add(VertexAttr::Normal, VertexFormat::Float4);
      },
      "this->ByteSize_ + size <= GfxConfig::MaxVertexByteSize");
  ExpectEngineDeath(
      [] { VertexLayout().Add(VertexAttr::Normal, VertexFormat::InvalidVertexFormat); },
      "VertexFormat::ByteSize() called with invalid format!\n");
}

// A mesh setup comes from one of three sources: empty buffers, a file or data. The source decides
// whether primitive groups may be added by hand.
TEST(MeshSetup, FactoriesAndPrimitiveGroups) {
  MeshSetup empty = MeshSetup::Empty(4, Usage::Stream, IndexType::UInt32, 6, Usage::Dynamic);
  EXPECT_TRUE(empty.ShouldSetupEmpty());
  // -1 means there is no initial data, since 0 would be a valid offset.
  EXPECT_EQ(empty.VertexDataOffset, -1);
  EXPECT_EQ(empty.IndexDataOffset, -1);
  EXPECT_EQ(empty.IndicesType, IndexType::UInt32);
  empty.AddPrimitiveGroup(PrimitiveGroup(0, 6));
  empty.AddPrimitiveGroup(PrimitiveGroup(6, 3));
  EXPECT_EQ(empty.NumPrimitiveGroups(), 2);
  // PrimitiveGroup(1) on the object is the accessor, while PrimitiveGroup(0, 6) above constructs
  // the type of the same name.
  EXPECT_EQ(empty.PrimitiveGroup(1).BaseElement, 6);
  // Reading checks the index against the capacity, not the number added. Index 5 is inside the
  // table of 8, so it yields an untouched group with no elements; index 8 stops the engine, as
  // checked below.
  EXPECT_EQ(empty.PrimitiveGroup(5).NumElements, 0);

  const MeshSetup file = MeshSetup::FromFile("mesh:a", Id(1, GfxResourceType::Mesh, 2));
  EXPECT_TRUE(file.ShouldSetupFromFile());
  // The factory supplies this usage: a bare MeshSetup, checked below, starts with InvalidUsage.
  EXPECT_EQ(file.VertexUsage, Usage::Immutable);
  EXPECT_TRUE(file.Locator.IsShared());
  EXPECT_TRUE(MeshSetup::FromData(file).ShouldSetupFromData());
  EXPECT_EQ(MeshSetup().VertexUsage, Usage::InvalidUsage);

  // Groups can be added only to empty or data setups, so a file setup refuses even the first one.
  ExpectEngineDeath([] { MeshSetup::FromFile("f").AddPrimitiveGroup(PrimitiveGroup(0, 3)); },
                    "this->setupEmpty || this->setupFromData");
  ExpectEngineDeath(
      [] {
        MeshSetup data = MeshSetup::FromData();
        for (int i = 0; i < 9; ++i) data.AddPrimitiveGroup(PrimitiveGroup(i, 1));
      },
      "this->numPrimGroups < GfxConfig::MaxNumPrimGroups");
  ExpectEngineDeath([] { MeshSetup().PrimitiveGroup(8); },
                    "(index >= 0) && (index < GfxConfig::MaxNumPrimGroups)");
}

// Each factory must select exactly the source its name says, and carry over sampler settings where
// a blueprint is passed.
TEST(TextureSetup, Factories) {
  TextureSetup blueprint;
  blueprint.Sampler.MagFilter = TextureFilterMode::Linear;
  const TextureSetup cube =
      TextureSetup::FromPixelDataCube(16, 16, 3, PixelFormat::RGB8, blueprint);
  EXPECT_EQ(cube.Type, TextureType::TextureCube);
  EXPECT_EQ(cube.ImageData.NumFaces, 6);
  EXPECT_EQ(cube.ImageData.NumMipMaps, 3);
  EXPECT_EQ(cube.Sampler.MagFilter, TextureFilterMode::Linear);
  EXPECT_TRUE(cube.ShouldSetupFromPixelData());

  const TextureSetup array = TextureSetup::EmptyArray(8, 4, 5, 1, PixelFormat::R8, Usage::Dynamic);
  // An array texture stores its layer count in Depth.
  EXPECT_EQ(array.Depth, 5);
  EXPECT_EQ(array.TextureUsage, Usage::Dynamic);
  EXPECT_TRUE(array.ShouldSetupEmpty());

  const TextureSetup target =
      TextureSetup::RenderTarget2D(64, 32, PixelFormat::RGBA8, PixelFormat::DEPTHSTENCIL);
  EXPECT_TRUE(target.IsRenderTarget);
  EXPECT_TRUE(target.HasDepth());
  EXPECT_FALSE(TextureSetup().HasDepth());

  const TextureSetup native = TextureSetup::FromNativeTexture(
      4, 4, 11, TextureType::TextureExternal, PixelFormat::RGBA8, Usage::Immutable, 7, 9);
  EXPECT_TRUE(native.ShouldSetupFromNativeTexture());
  EXPECT_EQ(native.NativeHandle[1], 9);
  // The upper bound is exclusive: 11 mip maps were accepted above, and 12 is refused just as 0 is.
  for (int mips : {0, 12})
    ExpectEngineDeath(
        [mips] {
          TextureSetup::FromNativeTexture(4, 4, mips, TextureType::Texture2D, PixelFormat::RGBA8,
                                          Usage::Immutable, 1);
        },
        "(numMipMaps > 0) && (numMipMaps < GfxConfig::MaxNumTextureMipMaps)");
}

// Blocks and textures sit in two tables in the order they were added, across both stages. A lookup
// turns a stage with a slot or name into that table index, or -1.
TEST(ShaderSetup, BlocksAndTexturesAreFoundAndBounded) {
  ShaderSetup setup("shd");
  setup.AddUniformBlock("vsParams", "vs", 0x1234, 64, ShaderStage::VS, 0);
  setup.AddUniformBlock("fsParams", "fs", 0x5678, 16, ShaderStage::FS, 0);
  setup.AddTexture("tex", TextureType::Texture2D, ShaderStage::FS, 3);
  // Index 1, not 0: bind slot 0 exists once per stage, and the vertex block was added first.
  EXPECT_EQ(setup.FindUniformBlockIndex(ShaderStage::FS, 0), 1);
  EXPECT_EQ(setup.FindUniformBlockIndex(ShaderStage::FS, 1), -1);
  EXPECT_EQ(setup.FindTextureIndex(ShaderStage::FS, 3), 0);
  EXPECT_EQ(setup.FindTexture(ShaderStage::FS, "tex"), 0);
  EXPECT_EQ(setup.FindTexture(ShaderStage::VS, "tex"), -1);
  EXPECT_EQ(setup.UniformBlockLayoutHash(1), 0x5678u);

  // The pointer comparison below shows that the setup refers to the caller's bytes instead of
  // copying them, so they must outlive it. Static storage ensures that here.
  static const char code[] = "abc";
  setup.SetByteCode(1, code, 3, code, 2, "vmain", nullptr);
  const void* ptr = nullptr;
  int32_t size = 0;
  setup.FragmentByteCode(1, ptr, size);
  EXPECT_EQ(ptr, code);
  EXPECT_EQ(size, 2);
  EXPECT_TRUE(setup.VertexFunc(1) == "vmain");
  EXPECT_FALSE(setup.FragmentFunc(1).IsValid());

  ExpectEngineDeath(
      [] {
        ShaderSetup full;
        // All nine use the same stage and slot, and the first eight go in, so a repeated bind slot
        // is not refused; only the full table stops the ninth.
        for (int i = 0; i < 9; ++i) full.AddUniformBlock("b", "b", 0, 16, ShaderStage::VS, 0);
      },
      "this->NumUniformBlocks_ < GfxConfig::MaxNumUniformBlocks");
  ExpectEngineDeath(
      [] {
        ShaderSetup full;
        for (int i = 0; i < 25; ++i)
          full.AddTexture("t", TextureType::Texture2D, ShaderStage::FS, 0);
      },
      "this->NumTextures_ < GfxConfig::MaxNumShaderTextures");

  // Bind slots index the program's per-stage tables: one past the last is refused.
  ExpectEngineDeath([] { ShaderSetup().AddUniformBlock("b", "b", 0, 16, ShaderStage::FS, 4); },
                    "(bindSlot >= 0) && (bindSlot < GfxConfig::MaxNumUniformBlocksPerStage)");
  ExpectEngineDeath(
      [] { ShaderSetup().AddUniformBlock("b", "b", 0, 16, ShaderStage::NumShaderStages, 0); },
      "(bindStage == ShaderStage::VS) || (bindStage == ShaderStage::FS)");
  // The expected text is only the start of the condition, which picks its limit by stage: slot 8
  // is too high for a vertex texture, though the fragment stage accepts up to 15.
  ExpectEngineDeath(
      [] { ShaderSetup().AddTexture("t", TextureType::Texture2D, ShaderStage::VS, 8); },
      "bindSlot < (bindStage == ShaderStage::VS");
  ExpectEngineDeath(
      [] { ShaderSetup().AddTexture("t", TextureType::Texture2D, ShaderStage::FS, 16); },
      "bindSlot < (bindStage == ShaderStage::VS");
  // The highest slot of each kind is accepted: 3 for uniform blocks, 7 for vertex textures and 15
  // for fragment textures.
  ShaderSetup last;
  last.AddUniformBlock("b", "b", 0, 16, ShaderStage::VS, 3);
  last.AddTexture("v", TextureType::Texture2D, ShaderStage::VS, 7);
  last.AddTexture("f", TextureType::Texture2D, ShaderStage::FS, 15);
  EXPECT_EQ(last.FindTextureIndex(ShaderStage::FS, 15), 1);
}

// A reader given a language slot outside 0-4, or an index past the block or texture table,
// answers an empty entry, where it read the field beside the table (the fragment stage's slot 0
// for the vertex stage's slot 5) or past the set-up.
TEST(ShaderSetup, ReadersOutsideTheTablesAnswerEmptyEntries) {
  // Every table is filled to its end with non-empty values, so a read that strays into a
  // neighbouring entry returns something visibly different from the empty answer.
  ShaderSetup setup("shd");
  static const char code[] = "abc";
  for (int32_t slot = 0; slot < GfxConfig::MaxNumShaderLangs; ++slot) {
    setup.SetSources(slot, "vertex", "fragment");
    setup.SetByteCode(slot, code, 3, code, 2, "vmain", "fmain");
  }
  for (int32_t i = 0; i < GfxConfig::MaxNumShaderTextures; ++i)
    setup.AddTexture("t", TextureType::TextureCube, ShaderStage::FS, i % 16);
  for (int32_t i = 0; i < GfxConfig::MaxNumUniformBlocks; ++i)
    setup.AddUniformBlock("b", "b", 7, 16, ShaderStage::VS, i % 4);

  for (const int32_t slot : {-1, GfxConfig::MaxNumShaderLangs}) {
    SCOPED_TRACE(slot);
    EXPECT_TRUE(setup.VertexSource(slot).Empty());
    EXPECT_TRUE(setup.FragmentSource(slot).Empty());
    EXPECT_FALSE(setup.VertexFunc(slot).IsValid());
    EXPECT_FALSE(setup.FragmentFunc(slot).IsValid());
    // Starting from a non-null pointer and a non-zero size proves that the reader writes both
    // outputs for a bad slot instead of leaving them alone.
    const void* ptr = code;
    int32_t size = 9;
    setup.VertexByteCode(slot, ptr, size);
    EXPECT_EQ(ptr, nullptr);
    EXPECT_EQ(size, 0);
    setup.FragmentByteCode(slot, ptr, size);
    EXPECT_EQ(ptr, nullptr);
    EXPECT_EQ(size, 0);
  }
  for (const int32_t i : {-1, GfxConfig::MaxNumUniformBlocks}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(setup.UniformBlockByteSize(i), 0);
    EXPECT_EQ(setup.UniformBlockLayoutHash(i), 0u);
    // Slot 0 is valid, so an empty entry has to answer -1 to be told apart from it.
    EXPECT_EQ(setup.UniformBlockBindSlot(i), -1);
    EXPECT_EQ(setup.UniformBlockBindStage(i), ShaderStage::InvalidShaderStage);
  }
  for (const int32_t i : {-1, GfxConfig::MaxNumShaderTextures}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(setup.TextureType(i), TextureType::InvalidTextureType);
    EXPECT_EQ(setup.TextureBindSlot(i), -1);
    EXPECT_EQ(setup.TextureBindStage(i), ShaderStage::InvalidShaderStage);
  }
  // The last entry of each table is still readable. Texture 23 was bound to slot 23 % 16 = 7, and
  // block 7 to slot 7 % 4 = 3.
  EXPECT_STREQ(setup.VertexSource(4).CStr(), "vertex");
  EXPECT_EQ(setup.TextureBindSlot(23), 7);
  EXPECT_EQ(setup.UniformBlockBindSlot(7), 3);
}

TEST(GfxSetup, DefaultsAndDisplayInfo) {
  const GfxSetup defaults;
  EXPECT_EQ(defaults.Width, 640);
  EXPECT_EQ(defaults.Height, 400);
  EXPECT_EQ(defaults.DepthFormat, PixelFormat::DEPTH);
  EXPECT_TRUE(defaults.Title == "Engine");
  EXPECT_TRUE(defaults.HtmlElement == "#canvas");
  for (int32_t size : defaults.ResourcePoolSize) EXPECT_EQ(size, 128);

  const GfxSetup offscreen = GfxSetup::Offscreen();
  EXPECT_TRUE(offscreen.Offscreen_);
  EXPECT_EQ(offscreen.Width, 1);
  EXPECT_TRUE(offscreen.Title.Empty());
  EXPECT_EQ(GfxSetup::FullscreenMSAA4(8, 8, "t").SampleCount, 4);
  EXPECT_FALSE(GfxSetup::FullscreenMSAA4(8, 8, "t").Windowed);

  // The framebuffer size is taken straight from the requested window size, with no scaling applied
  // at this point.
  const DisplayInfo info = GfxSetup::WindowMSAA4(800, 600, "w").GetDisplayInfo();
  EXPECT_EQ(info.FramebufferWidth, 800);
  EXPECT_EQ(info.WindowHeight, 600);
  EXPECT_EQ(info.SampleCount, 4);
  EXPECT_TRUE(info.WindowTitle == "w");

  TextureAttrs attrs;
  attrs.Width = 32;
  attrs.Height = 16;
  attrs.ColorFormat = PixelFormat::RGBA16F;
  attrs.DepthFormat = PixelFormat::None;
  attrs.SampleCount = 4;
  // Rendering to a texture is described by the same DisplayInfo type as a window, with size,
  // format and sample count taken from the texture's attributes.
  const DisplayInfo target = DisplayInfo::FromTexture(attrs);
  EXPECT_EQ(target.FramebufferWidth, 32);
  EXPECT_EQ(target.FramebufferHeight, 16);
  EXPECT_EQ(target.ColorFormat, PixelFormat::RGBA16F);
  EXPECT_EQ(target.SampleCount, 4);
  EXPECT_FALSE(target.Windowed);

  const PipelineSetup pipeline = PipelineSetup::FromVertexLayout(
      VertexLayout({{VertexAttr::Position, VertexFormat::Float2}}), Id(0, 2, 0));
  // The layout goes into slot 0, and one Float2 makes it 8 bytes. The checks after it cover values
  // the caller did not pass.
  EXPECT_EQ(pipeline.Layouts[0].ByteSize(), 8);
  EXPECT_EQ(pipeline.PrimType, PrimitiveType::Triangles);
  EXPECT_EQ(pipeline.BlendColor, glm::vec4(1));
}

}  // namespace
}  // namespace qelengine
