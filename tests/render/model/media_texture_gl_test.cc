/*
 * Checks how MediaTexture presents GL textures to the engine, either by wrapping the planes of a
 * TextureFrame or by adopting an engine texture together with its resource label. The fixture
 * builds frames over fresh GL names, and the tests then compare the wrapper's ids, sizes, pixel
 * formats and colour data with what the engine reports. Further tests follow an adopted texture
 * through release and garbage collection, compare the formats of wrapped frames, and expect
 * unsupported constructor arguments to end the process.
 */
#include "render/model/media_texture.h"

#include <gtest/gtest.h>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gl/gl.h"
#include "model/render_model_fixture.h"
#include "render/model/texture_frame.h"

namespace qelrender {
namespace {

using qelengine::PixelFormat;

class MediaTextureTest : public ModelEngineTest {
 protected:
  // A frame over fresh GL texture names of one texture type.
  std::shared_ptr<TextureFrame> Frame(ColorFormat format, int width, int height,
                                      int textureType = 0) {
    // One main plane plus the sub-planes, so NV12 gets 1 + 1 = 2 names. The lower bound keeps a
    // main plane even if the sub-plane count comes back negative.
    const int count = std::max(1, 1 + ColorFormatSubPlaneCount(format));
    std::vector<std::unique_ptr<STex>> planes;
    for (int i = 0; i < count; ++i) {
      GLuint name = 0;
      // This reserves a name but allocates no storage, so the sizes checked later can only come
      // from the width and height handed to the constructors.
      glGenTextures(1, &name);
      planes.push_back(std::make_unique<STex>(name, textureType, STex::kOwnedGlTexture));
    }
    return std::make_shared<TextureFrame>(std::move(planes), width, height, format, 0, 0, false,
                                          false);
  }

  void ExpectTexture(qelengine::Id id, int width, int height, PixelFormat::Code format) {
    // A failed ASSERT leaves only this helper. The calling test carries on with its next line.
    ASSERT_TRUE(id.IsValid());
    const qelengine::TextureSetup setup = gfx->QueryTextureSetup(id);
    EXPECT_EQ(setup.Width, width);
    EXPECT_EQ(setup.Height, height);
    EXPECT_EQ(setup.ColorFormat, format);
  }
};

TEST_F(MediaTextureTest, WrapsEachPlaneAtItsSize) {
  {
    auto frame = Frame(ColorFormat::NV12, 1920, 1080);
    frame->SetRotation(90.0f);
    MediaTexture texture(gfx, 1920, 1080, frame, qelengine::Id::InvalidId());
    ExpectTexture(texture.GetTextureId(), 1920, 1080, PixelFormat::R8);
    ASSERT_EQ(texture.GetSubPlaneCount(), 1);
    ExpectTexture(texture.GetSubPlaneTextureId(0), 960, 540, PixelFormat::RG8);
    // With one sub-plane the valid index is 0. Indexes past the end or below zero must give an
    // invalid id instead of reading out of range.
    EXPECT_FALSE(texture.GetSubPlaneTextureId(2).IsValid());
    EXPECT_FALSE(texture.GetSubPlaneTextureId(-1).IsValid());
    EXPECT_EQ(texture.GetColorFormatName(), "NV12");
    EXPECT_EQ(texture.GetRotation(), 90.0f);
    EXPECT_EQ(texture.GetColorMatrix(), frame->GetColorMatrix());
    // The comparison allows four float steps, about 2.4e-7 here, so a constant computed as 128 /
    // 255 (0.5019608) would not pass.
    EXPECT_FLOAT_EQ(texture.GetChromaOffset(), 0.50196f);
    EXPECT_TRUE(texture.HasLabel());
  }
  {
    // Odd sizes pin the rounding: 1001 / 2 and 501 / 2 must be cut to 500 and 250, where rounding
    // up would give 501 and 251.
    MediaTexture texture(gfx, 1001, 501, Frame(ColorFormat::YUV420P_16, 1001, 501),
                         qelengine::Id::InvalidId());
    ExpectTexture(texture.GetTextureId(), 1001, 501, PixelFormat::R16);
    ASSERT_EQ(texture.GetSubPlaneCount(), 2);
    ExpectTexture(texture.GetSubPlaneTextureId(0), 500, 250, PixelFormat::R16);
    ExpectTexture(texture.GetSubPlaneTextureId(1), 500, 250, PixelFormat::R16);
    EXPECT_EQ(texture.GetColorFormatName(), "YUV");
  }
  {
    // Texture type 4 decides the name here: the result is "OES" although the frame's colour format
    // is RGBA8.
    MediaTexture texture(gfx, 64, 64, Frame(ColorFormat::RGBA8, 64, 64, 4),
                         qelengine::Id::InvalidId());
    EXPECT_EQ(texture.GetColorFormatName(), "OES");
    EXPECT_EQ(texture.GetTextureType(), 4);
  }
}

TEST_F(MediaTextureTest, AdoptedTextureAndRelease) {
  // The label must be pushed before the texture is created and popped after it, so that the popped
  // label covers the texture and can be handed over with it.
  gfx->PushResourceLabel();
  const qelengine::Id own = gfx->CreateTexture(
      qelengine::TextureSetup::Empty2D(32, 16, 1, PixelFormat::RGBA8, qelengine::Usage::Dynamic));
  const qelengine::ResourceLabel label = gfx->PopResourceLabel();
  MediaTexture texture(gfx, 32, 16, own, label);
  EXPECT_EQ(texture.GetTextureId(), own);
  EXPECT_EQ(texture.GetSubPlaneCount(), 0);
  EXPECT_EQ(texture.GetColorFormatName(), "RGB");
  EXPECT_EQ(texture.GetColorMatrix(), glm::mat4(1.0f));
  EXPECT_EQ(texture.GetChromaOffset(), 0.0f);
  EXPECT_TRUE(texture.IsConverterCompatible(nullptr));
  texture.Release();
  EXPECT_FALSE(texture.GetTextureId().IsValid());
  EXPECT_FALSE(texture.HasLabel());
  EXPECT_FALSE(texture.IsValid());
  EXPECT_EQ(texture.GetWidth(), 0);
  // A second release must be harmless once the id and label are gone.
  texture.Release();
  // The engine's state for the texture is checked only after a collection. The local copy of the
  // id is needed because the wrapper no longer holds one.
  gfx->GarbageCollect();
  EXPECT_EQ(gfx->QueryResourceInfo(own).State, qelengine::ResourceState::InvalidState);
}

TEST_F(MediaTextureTest, SameFormatComparesTypeSubPlanesAndMatrix) {
  auto nv12 = std::make_shared<MediaTexture>(gfx, 64, 32, Frame(ColorFormat::NV12, 64, 32),
                                             qelengine::Id::InvalidId());
  // Same format over different GL names, so equality with the first texture cannot rest on
  // identity.
  auto nv12b = std::make_shared<MediaTexture>(gfx, 64, 32, Frame(ColorFormat::NV12, 64, 32),
                                              qelengine::Id::InvalidId());
  auto full = std::make_shared<MediaTexture>(gfx, 64, 32, Frame(ColorFormat::NV12_FULL, 64, 32),
                                             qelengine::Id::InvalidId());
  auto yuv = std::make_shared<MediaTexture>(gfx, 64, 32, Frame(ColorFormat::YUV420P, 64, 32),
                                            qelengine::Id::InvalidId());
  EXPECT_TRUE(MediaTexture::IsSameFormat(nv12, nv12));
  EXPECT_TRUE(MediaTexture::IsSameFormat(nv12, nv12b));
  EXPECT_FALSE(MediaTexture::IsSameFormat(nv12, full));
  EXPECT_FALSE(MediaTexture::IsSameFormat(nv12, yuv));
  EXPECT_FALSE(MediaTexture::IsSameFormat(nv12, nullptr));
}

TEST_F(MediaTextureTest, FormatsWithoutTexturesFailTheirCheck) {
  // EXPECT_DEATH runs the construction in a child process and matches its error output as a
  // regular expression, which is why parentheses are escaped in the patterns below.
  EXPECT_DEATH(MediaTexture(gfx, 8, 8, Frame(ColorFormat::FLOAT4, 8, 8), qelengine::Id()),
               "color format for rgb texture not support: 18");
  EXPECT_DEATH(MediaTexture(gfx, 8, 8, Frame(ColorFormat::FLOAT1, 8, 8), qelengine::Id()),
               "CHECK_EQ\\(frame->GetSubPlaneCount\\(\\) , 2\\)");
  // RGB8 keeps the colour format from being the cause, so the missing gfx is what stops the
  // construction.
  EXPECT_DEATH(MediaTexture(nullptr, 8, 8, Frame(ColorFormat::RGB8, 8, 8), qelengine::Id()),
               "gfx_ != nullptr");
  EXPECT_DEATH(MediaTexture(gfx, 8, 8, qelengine::Id(), qelengine::ResourceLabel()),
               "label_.IsValid\\(\\)");
}

}  // namespace
}  // namespace qelrender
