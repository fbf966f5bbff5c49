/*
 * Creates textures from good and bad descriptions and checks the outcome on three levels: the
 * resource state, the message printed to stdout and the state GL itself holds. The larger tests
 * are tables of cases run through one loop of CreateTexture, state check and glGetError.
 * PackLevels and Rgba2D build offsets and sizes that agree with each other, which single cases
 * then disturb in one place. GfxGlStateTest adds raw GL queries for what the engine's own answers
 * do not show. Output capture has to start before the creation whose message is read.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/gfx/gl/gl.h"
#include "gl_fixture.h"

namespace qelengine {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using testing_gl::GfxTest;

// Lays the levels of every face out one after the other, each `bytes(level)` long; answers the
// total.
int32_t PackLevels(TextureSetup& setup, int32_t faces, const std::function<int32_t(int)>& bytes) {
  // The loop below runs to setup.ImageData.NumMipMaps, so the set-up must carry its level count
  // before it comes here. bytes gets the level alone, which gives every face the same sizes.
  int32_t offset = 0;
  setup.ImageData.NumFaces = faces;
  for (int32_t face = 0; face < faces; ++face) {
    for (int32_t i = 0; i < setup.ImageData.NumMipMaps; ++i) {
      setup.ImageData.Offsets[face][i] = offset;
      setup.ImageData.Sizes[face][i] = bytes(i);
      offset += bytes(i);
    }
  }
  return offset;
}

// Describes a tightly packed RGBA8 image and hands back the bytes it needs in total. Sides halve
// per level but stop at 1: 8 x 8 with two levels is 256 bytes at offset 0 and 64 bytes at offset
// 256, so total becomes 320.
TextureSetup Rgba2D(int32_t w, int32_t h, int32_t mips, int32_t& total) {
  TextureSetup setup = TextureSetup::FromPixelData(w, h, mips, PixelFormat::RGBA8);
  total =
      PackLevels(setup, 1, [&](int i) { return std::max(w >> i, 1) * std::max(h >> i, 1) * 4; });
  return setup;
}

// Every byte an upload reads lies inside the block handed over; a set-up that reaches past it is
// refused before anything is made in GL.
TEST_F(GfxTest, TextureDataMustLieInsideItsBlock) {
  // make returns the set-up and writes the byte count to pass along with it into block, so a case
  // can describe one size and hand over another.
  struct Case {
    const char* what;
    std::function<TextureSetup(int32_t& block)> make;
    ResourceState::Code state;
  };
  const Case cases[] = {
      {"64 x 64 RGBA8 from 16 bytes",
       [](int32_t& block) {
         TextureSetup setup = TextureSetup::FromPixelData(64, 64, 1, PixelFormat::RGBA8);
         // The level needs 64 * 64 * 4 = 16,384 bytes. Description and block agree on 16, so only
         // a comparison with the pixel size can refuse this.
         setup.ImageData.Sizes[0][0] = block = 16;
         return setup;
       },
       ResourceState::Failed},
      {"64 x 64 RGBA8 from 16,384 bytes", [](int32_t& block) { return Rgba2D(64, 64, 1, block); },
       ResourceState::Valid},
      {"sizes left at 0 in a block that holds the level",
       [](int32_t& block) {
         // A size of 0 counts as not stated: the level is then measured by its dimensions and
         // format, and 16,384 bytes are enough.
         block = 64 * 64 * 4;
         return TextureSetup::FromPixelData(64, 64, 1, PixelFormat::RGBA8);
       },
       ResourceState::Valid},
      {"a negative offset",
       [](int32_t& block) {
         TextureSetup setup = Rgba2D(4, 4, 1, block);
         setup.ImageData.Offsets[0][0] = -4;
         // The block grows from 64 to 128 bytes so that length is no reason to refuse; the
         // negative offset alone is.
         block = 128;
         return setup;
       },
       ResourceState::Failed},
      {"a level that starts inside and ends past the block",
       [](int32_t& block) {
         TextureSetup setup = Rgba2D(4, 4, 1, block);
         // 40 + 64 = 104 passes the end of the 100 bytes, though the 64 bytes by themselves would
         // fit.
         setup.ImageData.Offsets[0][0] = 40;
         block = 100;
         return setup;
       },
       ResourceState::Failed},
      {"a described size beyond the block",
       [](int32_t& block) {
         TextureSetup setup = Rgba2D(4, 4, 1, block);
         // The pixels need 64 bytes and the block has 64, but the description claims one more. The
         // stated size is held to the block as well, not just the size the pixels need.
         setup.ImageData.Sizes[0][0] = 65;
         return setup;
       },
       ResourceState::Failed},
      {"a second mip level one byte short",
       [](int32_t& block) {
         TextureSetup setup = Rgba2D(8, 8, 2, block);
         // Level 1 is 4 x 4 pixels, 64 bytes, now described as 63. The block shrinks from 320 to
         // 319 along with it, so the description still ends exactly at the block's end and only
         // the level's own need is unmet.
         setup.ImageData.Sizes[0][1] -= 1;
         block -= 1;
         return setup;
       },
       ResourceState::Failed},
      {"two mip levels exactly", [](int32_t& block) { return Rgba2D(8, 8, 2, block); },
       ResourceState::Valid},
      {"a cube whose last face is one byte short",
       [](int32_t& block) {
         TextureSetup setup = TextureSetup::FromPixelDataCube(4, 4, 1, PixelFormat::RGBA8);
         // Six faces of 64 bytes make 384, less one is 383. The last face starts at offset 320 and
         // is left with 63 bytes, so a check of the first face alone would miss it.
         block = PackLevels(setup, 6, [](int) { return 64; }) - 1;
         setup.ImageData.Sizes[5][0] = 63;
         return setup;
       },
       ResourceState::Failed},
      {"a cube of six whole faces",
       [](int32_t& block) {
         TextureSetup setup = TextureSetup::FromPixelDataCube(4, 4, 1, PixelFormat::RGBA8);
         block = PackLevels(setup, 6, [](int) { return 64; });
         return setup;
       },
       ResourceState::Valid},
      {"a 3D texture counts its depth",
       [](int32_t& block) {
         // All four slices belong to the one level: 4 * 4 * 4 pixels of 4 bytes are 256 bytes,
         // against the 64 handed over.
         TextureSetup setup = TextureSetup::FromPixelData3D(4, 4, 4, 1, PixelFormat::RGBA8);
         block = PackLevels(setup, 1, [](int) { return 64; });  // one slice of four
         return setup;
       },
       ResourceState::Failed},
      {"an array texture counts its layers",
       [](int32_t& block) {
         // Layers are counted inside the level and not as faces, hence a single face here: three
         // layers need 192 bytes and 128 are given.
         TextureSetup setup = TextureSetup::FromPixelDataArray(4, 4, 3, 1, PixelFormat::RGBA8);
         block = PackLevels(setup, 1, [](int) { return 2 * 64; });  // two layers of three
         return setup;
       },
       ResourceState::Failed},
      {"an array texture of whole layers",
       [](int32_t& block) {
         TextureSetup setup = TextureSetup::FromPixelDataArray(4, 4, 3, 1, PixelFormat::RGBA8);
         block = PackLevels(setup, 1, [](int) { return 3 * 64; });
         return setup;
       },
       ResourceState::Valid},
      {"DXT1 counts whole 4 x 4 blocks",
       [](int32_t& block) {
         // 6 x 6 pixels are 2 x 2 blocks of 8 bytes.
         TextureSetup setup = TextureSetup::FromPixelData(6, 6, 1, PixelFormat::DXT1);
         block = PackLevels(setup, 1, [](int) { return 16; });
         return setup;
       },
       ResourceState::Failed},
      {"DXT1 of whole blocks",
       [](int32_t& block) {
         TextureSetup setup = TextureSetup::FromPixelData(6, 6, 1, PixelFormat::DXT1);
         // Each side is rounded up to whole blocks, 6 to 8, which gives four blocks and 32 bytes.
         // Counting 36 pixels at half a byte each would ask for only 18 and let a short block
         // through.
         block = PackLevels(setup, 1, [](int) { return 32; });
         return setup;
       },
       ResourceState::Valid},
      {"DXT1 with its size left at 0",
       [](int32_t& block) {
         TextureSetup setup = TextureSetup::FromPixelData(6, 6, 1, PixelFormat::DXT1);
         // The derived size has to use the same block rounding as the check of a stated size: 32
         // bytes, not 18.
         block = 32;
         return setup;
       },
       ResourceState::Valid},
      {"DXT1 described as more bytes than its blocks",
       [](int32_t& block) {
         TextureSetup setup = TextureSetup::FromPixelData(6, 6, 1, PixelFormat::DXT1);
         // Stating more than the 32 bytes needed is allowed as long as the stated 40 lie inside
         // the block, unlike the 65 bytes in a block of 64 above.
         setup.ImageData.Sizes[0][0] = block = 40;
         return setup;
       },
       ResourceState::Valid},
      {"a level whose byte count wraps 64 bits",
       [](int32_t& block) {
         // 2^20 x 2^20 x 2^24 texels of 16 bytes are 2^68 bytes.
         TextureSetup setup =
             TextureSetup::FromPixelData3D(1 << 20, 1 << 20, 1 << 24, 1, PixelFormat::RGBA32F);
         // Wrapped to 64 bits, 2^68 becomes 0, and a need of 0 bytes would fit into these 16. The
         // size check therefore has to notice the overflow instead of comparing the wrapped
         // product.
         block = PackLevels(setup, 1, [](int) { return 16; });
         return setup;
       },
       ResourceState::Failed},
      {"a negative byte count",
       [](int32_t& block) {
         TextureSetup setup = TextureSetup::FromPixelData(1, 1, 1, PixelFormat::RGBA8);
         // The loop below counts this as 0 when it places the pointer, while CreateTexture still
         // receives the -1.
         block = -1;
         return setup;
       },
       ResourceState::Failed},
  };
  // 65,536 bytes, more than the largest block a case hands over, which is 16,384.
  const std::vector<uint8_t> bytes(1 << 16, 0x5a);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t block = 0;
    const TextureSetup setup = c.make(block);
    // Guards the pointer arithmetic that follows: a block larger than the buffer would put data in
    // front of its first byte.
    ASSERT_LE(block, int32_t(bytes.size()));
    // The block lies at the end of the buffer, so that a read past it would leave the buffer.
    const uint8_t* data = bytes.data() + bytes.size() - std::max(block, 0);
    const Id id = gfx->CreateTexture(setup, data, block);
    EXPECT_EQ(gfx->QueryResourceInfo(id).State, c.state);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

  // Without data every level is allocated uninitialised, whatever the description says.
  TextureSetup empty = TextureSetup::FromPixelData(64, 64, 1, PixelFormat::RGBA8);
  empty.ImageData.Sizes[0][0] = 1 << 30;
  EXPECT_EQ(gfx->QueryResourceInfo(gfx->CreateTexture(empty)).State, ResourceState::Valid);

  // The message quotes the resource's locator, so this set-up gets a name to look for.
  TextureSetup named = TextureSetup::FromPixelData(64, 64, 1, PixelFormat::RGBA8);
  named.Locator = Locator("short");
  // Capturing starts only now, which keeps the messages of the failed cases above out of the
  // comparison.
  CaptureStdout();
  gfx->CreateTexture(named, bytes.data(), 16);
  EXPECT_EQ(GetCapturedStdout(),
            "glTextureFactory: image data of resource 'short' lies outside its 16 bytes (face 0, "
            "mip level 0)\n");
}

// Reads textures and framebuffers back from GL itself, because an engine state of Valid does not
// tell which parameters or attachments GL ended up with. TexParameter and Attachment bind the
// object they ask about and leave that binding at 0, so a test that needs an object bound
// afterwards has to bind it again.
class GfxGlStateTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    isTexture = reinterpret_cast<PFNGLISTEXTUREPROC>(testing_gl::GLFunction("glIsTexture"));
    getTexParameteriv =
        reinterpret_cast<PFNGLGETTEXPARAMETERIVPROC>(testing_gl::GLFunction("glGetTexParameteriv"));
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can call both
    // pointers without checking them.
    ASSERT_NE(isTexture, nullptr);
    ASSERT_NE(getTexParameteriv, nullptr);
  }

  // Resolves an id to the engine's own record, by reference and not as a copy. An id that finds
  // nothing is reported as a failure and answered with one shared placeholder, so the test runs on
  // to its other checks instead of dereferencing null.
  _priv::texture& Texture(Id id) {
    _priv::texture* tex = State().resourceContainer.Textures().Lookup(id);
    EXPECT_NE(tex, nullptr);
    static _priv::texture none;
    return tex != nullptr ? *tex : none;
  }

  GLint TexParameter(GLenum target, GLuint name, GLenum parameter) {
    // GL writes nothing when a query fails, so -1 survives; it equals none of the values the tests
    // expect.
    GLint value = -1;
    // target must be the one the texture was first bound to, since GL refuses to bind a name to a
    // second kind of target.
    glBindTexture(target, name);
    getTexParameteriv(target, parameter, &value);
    glBindTexture(target, 0);
    return value;
  }

  GLint Attachment(GLuint framebuffer, GLenum attachment, GLenum parameter) {
    GLint value = -1;
    // GL_FRAMEBUFFER sets the draw and the read binding together, and the query on the same target
    // looks at the draw one.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, parameter, &value);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return value;
  }

  PFNGLISTEXTUREPROC isTexture = nullptr;
  PFNGLGETTEXPARAMETERIVPROC getTexParameteriv = nullptr;
};

// A texture without a colour format is a depth renderbuffer, which only a render target has;
// anything else without a format, type or sample count GL can hold is Failed with its reason, and
// nothing is made (those GL refused were Valid, with a GL error and no storage, and a depth
// format that names no depth buffer stopped the process).
TEST_F(GfxTest, TexturesWithoutAFormatTheyCanHoldAreFailed) {
  TextureSetup depthOnly = TextureSetup::Empty2D(4, 4, 1, PixelFormat::None, Usage::Immutable);
  depthOnly.DepthFormat = PixelFormat::DEPTH;
  // Copies depthOnly before removing its depth format, so the two cases differ in that field
  // alone.
  TextureSetup noFormat = depthOnly;
  noFormat.DepthFormat = PixelFormat::None;
  TextureSetup unknown = TextureSetup::Empty2D(4, 4, 1, PixelFormat::Code(99), Usage::Immutable);
  // The expected message names the resource, so this one is given a locator; cases without one
  // show '' in theirs.
  unknown.Locator = Locator("odd");
  TextureSetup external = TextureSetup::Empty2D(4, 4, 1, PixelFormat::RGBA8, Usage::Dynamic);
  external.Type = TextureType::TextureExternal;
  GLint maxSamples = 0;
  // The limit differs between drivers, so the cases are built around the value this context
  // reports.
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  // With a limit of 1 the case at the limit would not be multisampled at all.
  ASSERT_GT(maxSamples, 1);
  TextureSetup mostSamples = TextureSetup::RenderTarget2D(4, 4);
  mostSamples.SampleCount = maxSamples;
  TextureSetup manySamples = mostSamples;
  manySamples.SampleCount = maxSamples + 1;
  const std::string manySamplesLog = "glTextureFactory: " + std::to_string(maxSamples + 1) +
                                     " samples are more than GL's most (" +
                                     std::to_string(maxSamples) + ")\n";
  // log is a bare pointer. The entry for manySamples points into manySamplesLog, so that string
  // must stay alive and unchanged as long as the table is in use. An empty log means that the
  // creation must print nothing.
  const struct {
    const char* what;
    TextureSetup setup;
    ResourceState::Code state;
    const char* log;
  } cases[] = {
      {"a depth-only render target",
       TextureSetup::RenderTarget2D(4, 4, PixelFormat::None, PixelFormat::DEPTH),
       ResourceState::Valid, ""},
      {"depth only, but no render target", depthOnly, ResourceState::Failed,
       "glTextureFactory: a depth-only texture must be a render target\n"},
      {"neither colour nor depth", noFormat, ResourceState::Failed,
       "glTextureFactory: Both color format and depth format are invalid\n"},
      {"a colour code that names no format", unknown, ResourceState::Failed,
       "glTextureFactory: unsupported texture format for resource 'odd'\n"},
      {"an external image, which desktop GL has not", external, ResourceState::Failed,
       "glTextureFactory: external image textures not supported\n"},
      {"a compressed render target", TextureSetup::RenderTarget2D(4, 4, PixelFormat::DXT5),
       ResourceState::Failed,
       "glTextureFactory: a render target cannot have a compressed format\n"},
      {"more samples than GL takes", manySamples, ResourceState::Failed, manySamplesLog.c_str()},
      {"as many samples as GL takes", mostSamples, ResourceState::Valid, ""},
      {"a render target whose depth format is a colour format",
       TextureSetup::RenderTarget2D(4, 4, PixelFormat::RGBA8, PixelFormat::RGBA8),
       ResourceState::Failed,
       "glTextureFactory: depth format 0 of resource '' is no depth format\n"},
      {"a render target whose depth format names no format",
       TextureSetup::RenderTarget2D(4, 4, PixelFormat::RGBA8, PixelFormat::Code(99)),
       ResourceState::Failed,
       "glTextureFactory: depth format 99 of resource '' is no depth format\n"},
      {"a render target with a depth-stencil buffer",
       TextureSetup::RenderTarget2D(4, 4, PixelFormat::RGBA8, PixelFormat::DEPTHSTENCIL),
       ResourceState::Valid, ""},
      {"a compressed 3D texture, which GL has not",
       TextureSetup::Empty3D(4, 4, 4, 1, PixelFormat::DXT1, Usage::Dynamic), ResourceState::Failed,
       "glTextureFactory: compressed formats hold no 3D texture\n"},
      {"a compressed array",
       TextureSetup::EmptyArray(4, 4, 2, 1, PixelFormat::DXT1, Usage::Dynamic),
       ResourceState::Valid, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureStdout();
    const Id id = gfx->CreateTexture(c.setup);
    // The capture ends before any state is compared, so the report of a failed expectation is not
    // swallowed with it. Format codes appear as numbers in these messages: RGBA8 as a depth format
    // reads as 0.
    EXPECT_EQ(GetCapturedStdout(), c.log);
    EXPECT_EQ(gfx->QueryResourceInfo(id).State, c.state);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
}

// As a side below 1 is taken as 1, an array of no layers, or fewer, has one, where GL refused a
// negative count with an error and the array was Valid without storage. Pixel data then needs
// that one layer.
TEST_F(GfxTest, ArraysOfNoLayersHoldOne) {
  const struct {
    const char* what;
    TextureSetup setup;
  } cases[] = {
      {"empty, no layers",
       TextureSetup::EmptyArray(2, 2, 0, 2, PixelFormat::RGBA8, Usage::Dynamic)},
      {"empty, fewer than none",
       TextureSetup::EmptyArray(2, 2, -3, 1, PixelFormat::RGBA8, Usage::Dynamic)},
      {"render target, fewer than none", TextureSetup::RenderTargetArray(2, 2, -1)},
      {"compressed, no layers",
       TextureSetup::EmptyArray(4, 4, 0, 1, PixelFormat::DXT1, Usage::Dynamic)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Id id = gfx->CreateTexture(c.setup);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ASSERT_EQ(gfx->QueryResourceInfo(id).State, ResourceState::Valid);
    glBindTexture(GL_TEXTURE_2D_ARRAY, gfx->QueryResourceNativeInfo(id).GLTexture);
    GLint layers = 0;
    // For an array texture GL reports the number of layers as the depth of the level.
    glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 0, GL_TEXTURE_DEPTH, &layers);
    EXPECT_EQ(layers, 1);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    // The test has bound textures without going through gfx, so any bindings it remembers may no
    // longer match GL's; they are dropped before the next creation.
    gfx->ResetStateCache();
  }

  // One layer of 2 x 2 RGBA8 pixels is 16 bytes: fewer do not hold it.
  const std::vector<uint8_t> pixels(16, 0x5A);
  // The set-up asks for 0 layers. Were the need computed from that 0, it would be 0 bytes and 15
  // would pass; taken as one layer it is 2 * 2 * 4 = 16.
  for (const int32_t size : {16, 15}) {
    SCOPED_TRACE(size);
    TextureSetup setup = TextureSetup::FromPixelDataArray(2, 2, 0, 1, PixelFormat::RGBA8);
    setup.ImageData.NumFaces = 1;
    setup.ImageData.Sizes[0][0] = size;
    // The refused size may print its reason; capturing keeps that out of the test output, and the
    // text is not compared.
    CaptureStdout();
    const Id id = gfx->CreateTexture(setup, pixels.data(), size);
    GetCapturedStdout();
    EXPECT_EQ(gfx->QueryResourceInfo(id).State,
              size == 16 ? ResourceState::Valid : ResourceState::Failed);
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// With one mip level a texture stops at level 0 and a mipmapping filter falls back to its base;
// with more it keeps both. The GL default of the maximum level is 1000.
// GL refuses a side above its largest texture with an error and no storage: such a texture is
// Failed, where it was Valid and empty. The largest side itself is taken. 3D textures and array
// layers are held to their own, smaller limits.
TEST_F(GfxTest, TexturesLargerThanGlTakesAreFailed) {
  // The limits come from the running driver, so that each one can be tested from both sides: the
  // limit itself and one more.
  const int32_t max = gfx->QueryCapability(0);
  ASSERT_GT(max, 0);
  GLint max3D = 0, maxLayers = 0;
  glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max3D);
  glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &maxLayers);
  // The 3D and array cases need limits below the 2D one to say anything.
  ASSERT_GT(max3D, 0);
  // max3D + 1 is then at most max, so a check against the 2D limit alone would take the 3D cases
  // for Valid.
  ASSERT_LT(max3D, max);
  ASSERT_GT(maxLayers, 0);
  // The cases that must succeed keep their other sides at 1 or 2 and use R8, so they stay small in
  // memory even at the limit: 2 x 2 x 2048 texels would be 8,192 bytes.
  const struct {
    const char* what;
    TextureSetup setup;
    ResourceState::Code state;
  } cases[] = {
      {"empty, one too wide",
       TextureSetup::Empty2D(max + 1, 1, 1, PixelFormat::RGBA8, Usage::Dynamic),
       ResourceState::Failed},
      {"empty, one too tall", TextureSetup::Empty2D(1, max + 1, 1, PixelFormat::R8, Usage::Dynamic),
       ResourceState::Failed},
      {"render target", TextureSetup::RenderTarget2D(max * 2, 4), ResourceState::Failed},
      {"depth-only target",
       TextureSetup::RenderTarget2D(4, max + 1, PixelFormat::None, PixelFormat::DEPTHSTENCIL),
       ResourceState::Failed},
      {"cube", TextureSetup::EmptyCube(max + 1, max + 1, 1, PixelFormat::RGBA8, Usage::Dynamic),
       ResourceState::Failed},
      {"the largest side", TextureSetup::Empty2D(max, 1, 1, PixelFormat::R8, Usage::Dynamic),
       ResourceState::Valid},
      {"3D, one too wide for a 3D texture",
       TextureSetup::Empty3D(max3D + 1, 2, 2, 1, PixelFormat::R8, Usage::Dynamic),
       ResourceState::Failed},
      {"3D, one too deep",
       TextureSetup::Empty3D(2, 2, max3D + 1, 1, PixelFormat::R8, Usage::Dynamic),
       ResourceState::Failed},
      {"3D, the largest depth",
       TextureSetup::Empty3D(2, 2, max3D, 1, PixelFormat::R8, Usage::Dynamic),
       ResourceState::Valid},
      {"array, one layer too many",
       TextureSetup::EmptyArray(2, 2, maxLayers + 1, 1, PixelFormat::R8, Usage::Dynamic),
       ResourceState::Failed},
      {"array, the most layers",
       TextureSetup::EmptyArray(2, 2, maxLayers, 1, PixelFormat::R8, Usage::Dynamic),
       ResourceState::Valid},
  };
  for (const auto& c : cases) {
    const Id id = gfx->CreateTexture(c.setup);
    EXPECT_EQ(gfx->QueryResourceInfo(id).State, c.state) << c.what;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.what;
  }
}

// A mipmapping filter on a texture that lacks levels makes it incomplete, and GL raises no error
// for that. The parameters are therefore read back from GL, since glGetError would not tell.
TEST_F(GfxGlStateTest, FiltersAndMaximumLevelAsGlHoldsThem) {
  using F = TextureFilterMode;
  const struct {
    int32_t mips;
    // With one level the part of the mode before Mipmap decides: LinearMipmapNearest becomes
    // GL_LINEAR and NearestMipmapLinear becomes GL_NEAREST.
    F::Code min, mag;
    // A maxLevel of 1000 means that the parameter was left at GL's default, which the textures
    // with three levels keep.
    GLint glMin, glMag, maxLevel;
  } cases[] = {
      {1, F::LinearMipmapLinear, F::Linear, GL_LINEAR, GL_LINEAR, 0},
      {1, F::LinearMipmapNearest, F::Nearest, GL_LINEAR, GL_NEAREST, 0},
      {1, F::NearestMipmapLinear, F::Linear, GL_NEAREST, GL_LINEAR, 0},
      {1, F::NearestMipmapNearest, F::Nearest, GL_NEAREST, GL_NEAREST, 0},
      {1, F::Nearest, F::Linear, GL_NEAREST, GL_LINEAR, 0},
      {3, F::LinearMipmapLinear, F::Linear, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 1000},
      {3, F::NearestMipmapNearest, F::Nearest, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, 1000},
      // Magnification has no levels to choose from: a mipmapping mode stands for its base, where
      // GL refused it and kept its own default.
      {3, F::NearestMipmapLinear, F::NearestMipmapLinear, GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST,
       1000},
      {3, F::Linear, F::NearestMipmapNearest, GL_LINEAR, GL_NEAREST, 1000},
      {1, F::Nearest, F::LinearMipmapNearest, GL_NEAREST, GL_LINEAR, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mips << " levels, filter " << int(c.min));
    TextureSetup setup = TextureSetup::Empty2D(8, 8, c.mips, PixelFormat::RGBA8, Usage::Immutable);
    setup.Sampler.MinFilter = c.min;
    setup.Sampler.MagFilter = c.mag;
    const GLuint name = Texture(gfx->CreateTexture(setup)).glTextures[0];
    // glIsTexture is false for name 0, so a texture that was never made stops the test here,
    // before the queries run on GL's default texture.
    ASSERT_TRUE(isTexture(name));
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, name, GL_TEXTURE_MIN_FILTER), c.glMin);
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, name, GL_TEXTURE_MAG_FILTER), c.glMag);
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, name, GL_TEXTURE_MAX_LEVEL), c.maxLevel);
  }

  // Data for one level of three: the other two exist, without data.
  int32_t bytes = 0;
  TextureSetup partial = Rgba2D(8, 8, 1, bytes);
  // Raises the texture's level count only; the image data still describes the single 8 x 8 level
  // of 256 bytes.
  partial.NumMipMaps = 3;
  const std::vector<uint8_t> pixels(bytes, 7);
  const GLuint name = Texture(gfx->CreateTexture(partial, pixels.data(), bytes)).glTextures[0];
  glBindTexture(GL_TEXTURE_2D, name);
  for (const GLint level : {0, 1, 2}) {
    GLint width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
    // The widths must be 8, 4 and 2. A level that was never allocated would report 0.
    EXPECT_EQ(width, 8 >> level) << level;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// U and V wrap S and T, W wraps R of a 3D texture; a cube clamps whatever it is given.
TEST_F(GfxGlStateTest, WrapModesAsGlHoldsThem) {
  TextureSetup blueprint;
  // GL starts with GL_REPEAT in every direction, so neither of these modes can pass by default. U
  // and V differ so that mixing up S and T would show.
  blueprint.Sampler.WrapU = TextureWrapMode::ClampToEdge;
  blueprint.Sampler.WrapV = TextureWrapMode::MirroredRepeat;
  blueprint.Sampler.WrapW = TextureWrapMode::MirroredRepeat;
  const GLuint flat = Texture(gfx->CreateTexture(TextureSetup::Empty2D(
                                  4, 4, 1, PixelFormat::RGBA8, Usage::Immutable, blueprint)))
                          .glTextures[0];
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, flat, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, flat, GL_TEXTURE_WRAP_T), GL_MIRRORED_REPEAT);
  const GLuint volume = Texture(gfx->CreateTexture(TextureSetup::Empty3D(
                                    4, 4, 4, 1, PixelFormat::RGBA8, Usage::Immutable, blueprint)))
                            .glTextures[0];
  EXPECT_EQ(TexParameter(GL_TEXTURE_3D, volume, GL_TEXTURE_WRAP_R), GL_MIRRORED_REPEAT);

  // Repeat is both what is asked for here and GL's own default, so finding GL_CLAMP_TO_EDGE on the
  // cube proves that the engine set it.
  blueprint.Sampler.WrapU = blueprint.Sampler.WrapV = TextureWrapMode::Repeat;
  const GLuint cube = Texture(gfx->CreateTexture(TextureSetup::EmptyCube(
                                  4, 4, 1, PixelFormat::RGBA8, Usage::Immutable, blueprint)))
                          .glTextures[0];
  EXPECT_EQ(TexParameter(GL_TEXTURE_CUBE_MAP, cube, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(TexParameter(GL_TEXTURE_CUBE_MAP, cube, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A stream texture owns two GL textures, a dynamic one one, a native one none of its own: its
// name and its parameters are the caller's and outlive the resource.
TEST_F(GfxGlStateTest, StreamTexturesOwnTwoNamesAndNativeOnesNone) {
  GLuint native = 0;
  glGenTextures(1, &native);
  glBindTexture(GL_TEXTURE_2D, native);  // a name becomes a texture once bound
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // The engine would turn this into a filter without mip levels on a texture of one level, so
  // finding it unchanged later shows that the parameters were left alone.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);

  // What is created up to the matching pop carries this label, which lets a single
  // DestroyResources call release all three textures.
  const ResourceLabel label = gfx->PushResourceLabel();
  const Id stream =
      gfx->CreateTexture(TextureSetup::Empty2D(4, 4, 1, PixelFormat::RGBA8, Usage::Stream));
  const Id dynamic =
      gfx->CreateTexture(TextureSetup::Empty2D(4, 4, 1, PixelFormat::RGBA8, Usage::Dynamic));
  const Id wrapped = gfx->CreateTexture(TextureSetup::FromNativeTexture(
      4, 4, 1, TextureType::Texture2D, PixelFormat::RGBA8, Usage::Immutable, native));
  gfx->PopResourceLabel();

  // The names are copied out while the ids still resolve; after the destruction there is no record
  // left to read them from.
  const GLuint streamNames[2] = {Texture(stream).glTextures[0], Texture(stream).glTextures[1]};
  EXPECT_EQ(Texture(stream).numSlots, 2);
  EXPECT_NE(streamNames[0], streamNames[1]);
  for (const GLuint name : streamNames) {
    EXPECT_TRUE(isTexture(name)) << name;
    // Both names are checked because each of the two textures needs its own parameters; setting up
    // only the first would leave the second at 1000.
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, name, GL_TEXTURE_MAX_LEVEL), 0) << name;
  }
  const GLuint dynamicName = Texture(dynamic).glTextures[0];
  EXPECT_EQ(Texture(dynamic).numSlots, 1);
  EXPECT_TRUE(isTexture(dynamicName));
  EXPECT_EQ(Texture(dynamic).glTextures[1], 0u);
  EXPECT_EQ(Texture(wrapped).glTextures[0], native);
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, native, GL_TEXTURE_MIN_FILTER), GL_NEAREST_MIPMAP_LINEAR);

  gfx->DestroyResources(label);
  // The GL names are examined only after the frame is committed, so the test does not demand that
  // they vanish as soon as DestroyResources returns.
  gfx->CommitFrame();
  // The engine's resource is gone although the GL texture it wrapped lives on.
  EXPECT_EQ(gfx->QueryResourceInfo(wrapped).State, ResourceState::InvalidState);
  EXPECT_FALSE(isTexture(streamNames[0]));
  EXPECT_FALSE(isTexture(streamNames[1]));
  EXPECT_FALSE(isTexture(dynamicName));
  EXPECT_TRUE(isTexture(native));
  // Ownership of the native name never moved to the engine, so the test deletes it itself.
  glDeleteTextures(1, &native);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A pass whose colour attachment 0 is multisampled draws into the attachments' multisample
// renderbuffers and resolves through one framebuffer per colour texture; a depth-stencil
// renderbuffer serves as both depth and stencil.
TEST_F(GfxGlStateTest, MultisampledPassesResolveIntoEachColourTexture) {
  // Without the feature the rest has nothing to look at, so the test stops here.
  ASSERT_TRUE(gfx->QueryFeature(GfxFeature::MSAARenderTargets));
  const Id colors[2] = {RenderTarget(16, 16, PixelFormat::RGBA8, PixelFormat::None, 4),
                        RenderTarget(16, 16, PixelFormat::RGBA8, PixelFormat::None, 4)};
  const Id depth = RenderTarget(16, 16, PixelFormat::None, PixelFormat::DEPTHSTENCIL, 4);
  const Id id = gfx->CreateRenderPass(PassSetup::From({colors[0], colors[1]}, depth));
  const _priv::renderPass* pass = State().resourceContainer.RenderPasses().Lookup(id);
  ASSERT_NE(pass, nullptr);

  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const _priv::texture& tex = Texture(colors[i]);
    ASSERT_NE(tex.glMSAARenderbuffer, 0u);
    GLint samples = 0;
    glBindRenderbuffer(GL_RENDERBUFFER, tex.glMSAARenderbuffer);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    // GL may round a sample count up to one it supports, so 4 is the least and not the exact
    // answer.
    EXPECT_GE(samples, 4);
    const GLenum attachment = GL_COLOR_ATTACHMENT0 + i;
    // The type is asked for as well as the name: textures and renderbuffers are numbered
    // separately, so an equal number alone could belong to the wrong kind of object.
    EXPECT_EQ(Attachment(pass->glFramebuffer, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE),
              GL_RENDERBUFFER);
    EXPECT_EQ(Attachment(pass->glFramebuffer, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
              GLint(tex.glMSAARenderbuffer));
    // Resolve framebuffer i holds colour texture i at its own attachment 0, while the drawing
    // framebuffer holds the renderbuffers at attachments 0 and 1.
    const GLuint resolve = pass->glMSAAResolveFramebuffers[i];
    ASSERT_NE(resolve, 0u);
    EXPECT_EQ(Attachment(resolve, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE),
              GL_TEXTURE);
    EXPECT_EQ(Attachment(resolve, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
              GLint(tex.glTextures[0]));
  }
  // The pass has two colour attachments, so the remaining slots must stay 0, with no framebuffer
  // made for them.
  EXPECT_EQ(pass->glMSAAResolveFramebuffers[2], 0u);
  EXPECT_EQ(pass->glMSAAResolveFramebuffers[3], 0u);
  const GLint depthBuffer = GLint(Texture(depth).glDepthRenderbuffer);
  // Both attachment points must name the same renderbuffer, or depth and stencil would not share
  // the packed buffer.
  for (const GLenum attachment : {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT})
    EXPECT_EQ(Attachment(pass->glFramebuffer, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
              depthBuffer);

  // Without multisampling the textures are attached themselves, and nothing resolves.
  const Id single = RenderTarget(16, 16);
  const _priv::renderPass* plain = State().resourceContainer.RenderPasses().Lookup(
      gfx->CreateRenderPass(PassSetup::From(single)));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(
      Attachment(plain->glFramebuffer, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
      GLint(Texture(single).glTextures[0]));
  // Slot 0 is included: a pass with one sample per pixel draws straight into its texture and needs
  // no framebuffer to resolve through.
  for (const GLuint resolve : plain->glMSAAResolveFramebuffers) EXPECT_EQ(resolve, 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace qelengine
