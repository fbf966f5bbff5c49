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

TextureSetup Rgba2D(int32_t w, int32_t h, int32_t mips, int32_t& total) {
  TextureSetup setup = TextureSetup::FromPixelData(w, h, mips, PixelFormat::RGBA8);
  total =
      PackLevels(setup, 1, [&](int i) { return std::max(w >> i, 1) * std::max(h >> i, 1) * 4; });
  return setup;
}

// Every byte an upload reads lies inside the block handed over; a set-up that reaches past it is
// refused before anything is made in GL.
TEST_F(GfxTest, TextureDataMustLieInsideItsBlock) {
  struct Case {
    const char* what;
    std::function<TextureSetup(int32_t& block)> make;
    ResourceState::Code state;
  };
  const Case cases[] = {
      {"64 x 64 RGBA8 from 16 bytes",
       [](int32_t& block) {
         TextureSetup setup = TextureSetup::FromPixelData(64, 64, 1, PixelFormat::RGBA8);
         setup.ImageData.Sizes[0][0] = block = 16;
         return setup;
       },
       ResourceState::Failed},
      {"64 x 64 RGBA8 from 16,384 bytes", [](int32_t& block) { return Rgba2D(64, 64, 1, block); },
       ResourceState::Valid},
      {"sizes left at 0 in a block that holds the level",
       [](int32_t& block) {
         block = 64 * 64 * 4;
         return TextureSetup::FromPixelData(64, 64, 1, PixelFormat::RGBA8);
       },
       ResourceState::Valid},
      {"a negative offset",
       [](int32_t& block) {
         TextureSetup setup = Rgba2D(4, 4, 1, block);
         setup.ImageData.Offsets[0][0] = -4;
         block = 128;
         return setup;
       },
       ResourceState::Failed},
      {"a level that starts inside and ends past the block",
       [](int32_t& block) {
         TextureSetup setup = Rgba2D(4, 4, 1, block);
         setup.ImageData.Offsets[0][0] = 40;
         block = 100;
         return setup;
       },
       ResourceState::Failed},
      {"a described size beyond the block",
       [](int32_t& block) {
         TextureSetup setup = Rgba2D(4, 4, 1, block);
         setup.ImageData.Sizes[0][0] = 65;
         return setup;
       },
       ResourceState::Failed},
      {"a second mip level one byte short",
       [](int32_t& block) {
         TextureSetup setup = Rgba2D(8, 8, 2, block);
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
         TextureSetup setup = TextureSetup::FromPixelData3D(4, 4, 4, 1, PixelFormat::RGBA8);
         block = PackLevels(setup, 1, [](int) { return 64; });  // one slice of four
         return setup;
       },
       ResourceState::Failed},
      {"an array texture counts its layers",
       [](int32_t& block) {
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
         block = PackLevels(setup, 1, [](int) { return 32; });
         return setup;
       },
       ResourceState::Valid},
      {"a level whose byte count wraps 64 bits",
       [](int32_t& block) {
         // 2^20 x 2^20 x 2^24 texels of 16 bytes are 2^68 bytes.
         TextureSetup setup =
             TextureSetup::FromPixelData3D(1 << 20, 1 << 20, 1 << 24, 1, PixelFormat::RGBA32F);
         block = PackLevels(setup, 1, [](int) { return 16; });
         return setup;
       },
       ResourceState::Failed},
      {"a negative byte count",
       [](int32_t& block) {
         TextureSetup setup = TextureSetup::FromPixelData(1, 1, 1, PixelFormat::RGBA8);
         block = -1;
         return setup;
       },
       ResourceState::Failed},
  };
  const std::vector<uint8_t> bytes(1 << 16, 0x5a);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t block = 0;
    const TextureSetup setup = c.make(block);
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

  TextureSetup named = TextureSetup::FromPixelData(64, 64, 1, PixelFormat::RGBA8);
  named.Locator = Locator("short");
  CaptureStdout();
  gfx->CreateTexture(named, bytes.data(), 16);
  EXPECT_EQ(GetCapturedStdout(),
            "glTextureFactory: image data of resource 'short' lies outside its 16 bytes (face 0, "
            "mip level 0)\n");
}

}  // namespace
}  // namespace qelengine
