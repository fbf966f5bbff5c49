/*
 * Exercises the helpers that turn raw pixels and encoded pictures into GPU textures, update them
 * and create image resources, on the graphics context that the fixture supplies. Patterned
 * pictures go in directly or as PNG files made in memory, and some textures are read back through
 * a render pass to compare rows and bytes. Uploads reverse the rows unless the last argument is
 * true. The other cases pass sizes, formats, ids, sampler modes or null data that must be refused
 * with false or an invalid id, while the process goes on.
 */
#include "render/model/texture_util.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "asset/image/image_asset.h"
#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gl/gl.h"
#include "model/render_model_fixture.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

using qelengine::PixelFormat;

// A small picture whose every byte tells its row, column and channel.
cv::Mat Picture(int width, int height, int channels) {
  cv::Mat m(height, width, CV_8UC(channels));
  for (int y = 0; y < height; ++y) {
    // x counts bytes, not pixels, so at<uint8_t> reaches every channel by itself. Row 1, byte 3
    // holds 40 + 3 = 43. Values stay distinct as long as a row has at most 40 bytes and 40 * y + x
    // stays below 256.
    for (int x = 0; x < width * channels; ++x)
      m.at<uint8_t>(y, x) = static_cast<uint8_t>(40 * y + x);
  }
  return m;
}

// PNG is lossless, so decoded bytes can be compared exactly with the picture. The channel count is
// kept as well: a three-channel picture gives a file without alpha, which the feedback image test
// relies on.
std::shared_ptr<ImageAsset> PngAsset(const cv::Mat& picture) {
  std::vector<uint8_t> png;
  // OpenCV writes BGR(A); swap so that the file holds the bytes as given.
  cv::Mat swapped;
  cv::cvtColor(picture, swapped, picture.channels() == 4 ? cv::COLOR_RGBA2BGRA : cv::COLOR_RGB2BGR);
  cv::imencode(".png", swapped, png);
  return std::make_shared<ImageAsset>(png);
}

class TextureUtilTest : public ModelEngineTest {
 protected:
  // The texture's rows as GL holds them, bottom row first.
  std::vector<uint8_t> ReadBack(const qelengine::Id& tex, int width, int height) {
    // A texture is read by making it the target of a render pass and fetching that pass's pixels.
    // The buffer has 4 bytes a pixel to match the RGBA8 asked for.
    const qelengine::Id pass = gfx->CreateRenderPass(qelengine::PassSetup::From(tex));
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    gfx->ReadFrame(0, 0, width, height, PixelFormat::RGBA8, out.data(), pass);
    return out;
  }

  // Width and height are left out, since creation fills them into the setup it returns. Dynamic
  // usage permits later updates, which an immutable setup would rule out.
  static qelengine::TextureSetup Hint(PixelFormat::Code format) {
    qelengine::TextureSetup hint;
    hint.ColorFormat = format;
    hint.TextureUsage = qelengine::Usage::Dynamic;
    return hint;
  }
};

TEST_F(TextureUtilTest, RowsAreReversedUnlessKept) {
  const cv::Mat picture = Picture(5, 3, 3);
  // 45 bytes are 5 * 3 pixels of 3 channels. A newly allocated Mat has no gaps between its rows,
  // so one flat copy takes the whole picture.
  std::vector<uint8_t> pixels(picture.data, picture.data + 45);
  const std::vector<uint8_t> original = pixels;
  qelengine::TextureSetup setup;
  // A pointer to non-const data picks the overload that reverses the caller's own buffer. With
  // rows of 15 bytes, bytes 30 to 44 move to the front and the middle row stays in place.
  CreateTextureWithRgbData(gfx, pixels.data(), 5, 3, Hint(PixelFormat::RGB8), setup, false);
  // In place: rows 2, 1, 0.
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.begin() + 15, original.begin() + 30));
  EXPECT_TRUE(std::equal(pixels.begin() + 15, pixels.begin() + 30, original.begin() + 15));
  EXPECT_EQ(setup.Width, 5);
  EXPECT_EQ(setup.ColorFormat, PixelFormat::RGB8);
  const std::vector<uint8_t> constant = original;
  // The const overload is asked for the same reversal but must leave the caller's bytes in their
  // order.
  CreateTextureWithRgbData(gfx, static_cast<const uint8_t*>(constant.data()), 5, 3,
                           Hint(PixelFormat::RGB8), setup, false);
  EXPECT_EQ(constant, original);
}

TEST_F(TextureUtilTest, AssetsDecodeIntoTexturesAndFeedbackImages) {
  const cv::Mat rgba = Picture(4, 2, 4);
  qelengine::TextureSetup setup;
  std::shared_ptr<ImageCPUData> image;
  const qelengine::Id tex = CreateTextureWithAssetFeedbackImage(
      gfx, PngAsset(rgba), Hint(PixelFormat::RGBA8), setup, image, false);
  ASSERT_TRUE(tex.IsValid());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetFormat(), ColorFormat::RGBA8);
  EXPECT_EQ(image->GetUsage(), 0);
  ASSERT_EQ(image->Size(), 32);
  EXPECT_EQ(std::memcmp(image->Data(), rgba.data, 32), 0);  // rows as decoded
  // Reversed on upload: GL's first row, read back first, is the picture's last.
  const std::vector<uint8_t> back = ReadBack(tex, 4, 2);
  // A row is 4 * 4 = 16 bytes. The image above still has the top row first while the texture
  // starts with the bottom one, so the two cannot share one buffer that is reversed before the
  // image is taken.
  EXPECT_EQ(std::memcmp(back.data(), rgba.ptr(1), 16), 0);
  EXPECT_EQ(std::memcmp(back.data() + 16, rgba.ptr(0), 16), 0);

  // An RGB file asked for as RGBA: a texture, but no feedback image.
  std::shared_ptr<ImageCPUData> none = image;
  // none starts out pointing at the earlier image, so the null check shows that the helper clears
  // an old result. The file has three channels and the request names four, which rules out only
  // the image, not the texture.
  EXPECT_TRUE(CreateTextureWithAssetFeedbackImage(gfx, PngAsset(Picture(4, 2, 3)),
                                                  Hint(PixelFormat::RGBA8), setup, none, false)
                  .IsValid());
  EXPECT_EQ(none, nullptr);
  std::shared_ptr<ImageCPUData> rgb;
  CreateTextureWithAssetFeedbackImage(gfx, PngAsset(Picture(4, 2, 3)), Hint(PixelFormat::RGB8),
                                      setup, rgb, false);
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(rgb->GetFormat(), ColorFormat::RGB8);

  EXPECT_FALSE(
      CreateTextureWithAsset(gfx, nullptr, Hint(PixelFormat::RGBA8), setup, false).IsValid());
  support::LogCapture log;
  // Five bytes are too few for a picture, so decoding fails; the failure shows in the log and in
  // the invalid id.
  const auto junk = std::make_shared<ImageAsset>(std::vector<uint8_t>{1, 2, 3, 4, 5});
  EXPECT_FALSE(CreateTextureWithAsset(gfx, junk, Hint(PixelFormat::RGBA8), setup, false).IsValid());
  EXPECT_TRUE(log.Contains("failed to load image with error: "));
}

// A picture file is outside input: one wider than the GPU takes, or a format other than 8-bit
// RGB or RGBA asked of it, gives no texture rather than ending the process.
TEST_F(TextureUtilTest, PicturesTheGpuCannotTakeGiveNoTexture) {
  // The limit differs between devices, so it is asked of GL. One pixel more is the smallest width
  // that has to be refused, and a height of 1 keeps the picture small: for a limit of 16384 it
  // takes 16385 * 4 = 65540 bytes.
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  ASSERT_GT(maxSize, 0);
  const std::shared_ptr<ImageAsset> wide =
      PngAsset(cv::Mat(1, maxSize + 1, CV_8UC4, cv::Scalar::all(9)));
  qelengine::TextureSetup setup;
  std::shared_ptr<ImageCPUData> image;
  support::LogCapture log;
  EXPECT_FALSE(CreateTextureWithAsset(gfx, wide, Hint(PixelFormat::RGBA8), setup, false).IsValid());
  EXPECT_FALSE(
      CreateTextureWithAssetFeedbackImage(gfx, wide, Hint(PixelFormat::RGBA8), setup, image, false)
          .IsValid());
  EXPECT_EQ(image, nullptr);
  EXPECT_TRUE(log.Contains("exceeds the device's"));
  const cv::Mat small = Picture(4, 2, 4);
  // R32F is fine for an image resource, but not for a picture of 8-bit channels, whether it comes
  // from a file or as raw pixels.
  EXPECT_FALSE(CreateTextureWithAsset(gfx, PngAsset(small), Hint(PixelFormat::R32F), setup, false)
                   .IsValid());
  EXPECT_FALSE(CreateTextureWithRgbData(gfx, static_cast<const uint8_t*>(small.data), 4, 2,
                                        Hint(PixelFormat::R32F), setup, true)
                   .IsValid());
  // The texture made before stays usable for the next sound picture.
  EXPECT_TRUE(CreateTextureWithAsset(gfx, PngAsset(small), Hint(PixelFormat::RGBA8), setup, false)
                  .IsValid());
}

TEST_F(TextureUtilTest, UpdatesCheckSizeAndUsage) {
  const cv::Mat picture = Picture(4, 2, 4);
  qelengine::TextureSetup setup;
  const qelengine::Id tex = CreateTextureWithRgbData(gfx, static_cast<const uint8_t*>(picture.data),
                                                     4, 2, Hint(PixelFormat::RGBA8), setup, true);
  // Every byte grows by 5, the largest from 55 to 60, so nothing saturates and no byte equals the
  // first upload. A match on reading back can only come from the update.
  const cv::Mat next = Picture(4, 2, 4) + cv::Scalar::all(5);
  EXPECT_TRUE(UpdateTextureContentWithRgbData(gfx, tex, setup,
                                              static_cast<const uint8_t*>(next.data), 4, 2, true));
  EXPECT_EQ(std::memcmp(ReadBack(tex, 4, 2).data(), next.data, 32), 0);
  support::LogCapture log;
  EXPECT_FALSE(UpdateTextureContentWithRgbData(gfx, tex, setup,
                                               static_cast<const uint8_t*>(next.data), 2, 2, true));
  EXPECT_TRUE(
      log.Contains("update texture content, size not match, texture size: 4x2, data size: 2x2"));
  // The setup passed in decides, not the texture: tex was made dynamic, yet a copy of its setup
  // marked immutable is enough for a refusal.
  qelengine::TextureSetup fixed = setup;
  fixed.TextureUsage = qelengine::Usage::Immutable;
  EXPECT_FALSE(UpdateTextureContentWithRgbData(gfx, tex, fixed,
                                               static_cast<const uint8_t*>(next.data), 4, 2, true));
  EXPECT_TRUE(log.Contains("can't update content for immutable texture"));
  EXPECT_FALSE(UpdateTextureContentWithAsset(gfx, tex, setup, nullptr, true));
}

// A caller's null pixels, an id that names no texture and a setup of another texture are refused
// before the engine reads a byte.
TEST_F(TextureUtilTest, UpdatesRefuseWhatHasNoTexture) {
  const cv::Mat picture = Picture(4, 2, 4);
  qelengine::TextureSetup setup, small;
  const qelengine::Id tex = CreateTextureWithRgbData(gfx, static_cast<const uint8_t*>(picture.data),
                                                     4, 2, Hint(PixelFormat::RGBA8), setup, true);
  // This texture is 1x1, and only the first 4 bytes of the picture matter to it. Given together
  // with the 4x2 setup, its id passes a comparison of setup and data size, so the texture's own
  // size has to be looked at.
  const qelengine::Id other = CreateTextureWithRgbData(
      gfx, static_cast<const uint8_t*>(picture.data), 1, 1, Hint(PixelFormat::RGBA8), small, true);
  ASSERT_TRUE(tex.IsValid() && other.IsValid());
  cv::Mat pixels = picture.clone();
  // Sends the same arguments through both overloads, which must agree on the outcome.
  const auto update = [&](const qelengine::Id& id, const qelengine::TextureSetup& s, uint8_t* data,
                          bool keep) {
    const bool mutableForm = UpdateTextureContentWithRgbData(gfx, id, s, data, 4, 2, keep);
    const bool constForm =
        UpdateTextureContentWithRgbData(gfx, id, s, static_cast<const uint8_t*>(data), 4, 2, keep);
    EXPECT_EQ(mutableForm, constForm);
    return mutableForm;
  };
  support::LogCapture log;
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    EXPECT_FALSE(update(tex, setup, nullptr, keep));
    EXPECT_FALSE(update(qelengine::Id::InvalidId(), setup, pixels.data, keep));
    EXPECT_FALSE(update(other, setup, pixels.data, keep));
    // With keep false, the mutable overload reverses the buffer in place. Unchanged bytes
    // therefore show that each refusal came before the reversal, not after it.
    EXPECT_EQ(std::memcmp(pixels.data, picture.data, 32), 0);
  }
  EXPECT_TRUE(log.Contains("no texture to update"));
  // The same buffer with the right id and setup is taken, so the refusals above were due to the
  // arguments varied there.
  EXPECT_TRUE(update(tex, setup, pixels.data, true));

  ImageResource resources(&context);
  const std::vector<float> values(1024, 0.5f);
  // 1024 floats are 4096 bytes, so in these two calls the length is not the reason for the
  // refusal; the id or the null pointer is.
  EXPECT_FALSE(resources.UpdateImageResource(qelengine::Id::InvalidId(), values.data(), 4096));
  EXPECT_FALSE(resources.UpdateImageResource(tex, nullptr, 4096));
}

// Sizes that no texture has, or more than the device holds, give no image resource.
TEST_F(TextureUtilTest, ImageResourcesOfSizesTheDeviceCannotHoldAreRefused) {
  GLint most = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
  ASSERT_GT(most, 0);
  // The limits are tested from both sides: a width of exactly most is made, while one more in
  // either direction is not. Zero, negative sizes and a format that is none must give an invalid
  // id as well.
  const struct {
    int width, height;
    PixelFormat::Code format;
    bool made;
  } cases[] = {
      {0, 0, PixelFormat::R32F, false},         {-5, 1, PixelFormat::R32F, false},
      {most + 1, 1, PixelFormat::R32F, false},  {1, most + 1, PixelFormat::R32F, false},
      {INT32_MIN, 4, PixelFormat::R32F, false}, {16, 1, PixelFormat::InvalidPixelFormat, false},
      {most, 1, PixelFormat::R32F, true},       {1, 1, PixelFormat::R32F, true},
  };
  ImageResource resources(&context);
  // Enough for the largest image made here, most x 1 at 4 bytes a pixel. The cast comes before the
  // multiplication so that the product is computed as size_t.
  const std::vector<uint8_t> bytes(static_cast<size_t>(most) * 4, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " of " << c.format);
    const qelengine::Id id = resources.CreateImageResource(c.width, c.height, c.format,
                                                           qelengine::TextureFilterMode::Nearest,
                                                           qelengine::TextureFilterMode::Nearest);
    EXPECT_EQ(id.IsValid(), c.made);
    // 64 bytes hold 16 floats: the 1x1 image needs 4 bytes and accepts the surplus, while the
    // widest needs most * 4 and refuses. c.made is tested first, so the product is not computed
    // for INT32_MIN, where it would overflow.
    EXPECT_EQ(resources.UpdateImageResource(id, bytes.data(), 64), c.made && c.width * 4 <= 64);
    if (c.made) {
      EXPECT_TRUE(resources.UpdateImageResource(id, bytes.data(), c.width * c.height * 4));
    }
  }
}

TEST_F(TextureUtilTest, ImageResourcesRefuseShortData) {
  ImageResource resources(&context);
  const qelengine::Id lut = resources.CreateImageResource(1024, 1, PixelFormat::R32F,
                                                          qelengine::TextureFilterMode::Nearest,
                                                          qelengine::TextureFilterMode::Nearest);
  // The caller gave only size, format and filters, so usage and wrap modes are the helper's own
  // choice: repeating across, clamped down.
  const qelengine::TextureSetup setup = gfx->QueryTextureSetup(lut);
  EXPECT_EQ(setup.TextureUsage, qelengine::Usage::Stream);
  EXPECT_EQ(setup.Sampler.WrapU, qelengine::TextureWrapMode::Repeat);
  EXPECT_EQ(setup.Sampler.WrapV, qelengine::TextureWrapMode::ClampToEdge);
  const std::vector<float> values(1024, 0.5f);
  EXPECT_TRUE(resources.UpdateImageResource(lut, values.data(), 4096));
  support::LogCapture log;
  // The vector really holds 4096 bytes; the refusal goes by the stated length, which is 96 short
  // of 1024 * 4.
  EXPECT_FALSE(resources.UpdateImageResource(lut, values.data(), 4000));
  EXPECT_TRUE(log.Contains("texture needs 4096"));
}

// The engine has a GL value for each of its filter and wrap modes and stops at any other: a
// sampler that names none gives no texture, with the pixels untouched, and no feedback image.
TEST_F(TextureUtilTest, SamplersThatNameNoModeGiveNoTexture) {
  using Filter = qelengine::TextureFilterMode;
  using Wrap = qelengine::TextureWrapMode;
  const cv::Mat picture = Picture(4, 2, 4);
  // A setup's sampler holds three bits a filter and two a wrap.
  const struct {
    // Plain ints can carry values past the last enumerator until the casts below. Those values
    // still fit the sampler's bits, 7 being the largest for a filter, so they are not cut down to
    // a known mode on the way.
    int minFilter, magFilter, wrapU, wrapV;
    bool made;
  } cases[] = {
      {Filter::LinearMipmapLinear, Filter::Linear, Wrap::MirroredRepeat, Wrap::ClampToEdge, true},
      {Filter::LinearMipmapLinear + 1, Filter::Linear, Wrap::Repeat, Wrap::Repeat, false},
      {Filter::Nearest, 7, Wrap::Repeat, Wrap::Repeat, false},
      {Filter::Nearest, Filter::Nearest, Wrap::MirroredRepeat + 1, Wrap::Repeat, false},
      {Filter::Nearest, Filter::Nearest, Wrap::Repeat, Wrap::MirroredRepeat + 1, false},
  };
  ImageResource resources(&context);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.minFilter << " " << c.magFilter << " " << c.wrapU << " " << c.wrapV);
    qelengine::TextureSetup hint = Hint(PixelFormat::RGBA8), setup;
    hint.Sampler.MinFilter = static_cast<Filter::Code>(c.minFilter);
    hint.Sampler.MagFilter = static_cast<Filter::Code>(c.magFilter);
    hint.Sampler.WrapU = static_cast<Wrap::Code>(c.wrapU);
    hint.Sampler.WrapV = static_cast<Wrap::Code>(c.wrapV);
    // A fresh copy each round, because a successful call reverses it in place. For a refused one
    // the copy must still equal the picture, so the sampler has to be checked before any row
    // moves.
    cv::Mat pixels = picture.clone();
    EXPECT_EQ(CreateTextureWithRgbData(gfx, pixels.data, 4, 2, hint, setup, false).IsValid(),
              c.made);
    if (!c.made) {
      EXPECT_EQ(std::memcmp(pixels.data, picture.data, 32), 0);
    }
    EXPECT_EQ(CreateTextureWithRgbData(gfx, static_cast<const uint8_t*>(picture.data), 4, 2, hint,
                                       setup, true)
                  .IsValid(),
              c.made);
    std::shared_ptr<ImageCPUData> image;
    EXPECT_EQ(CreateTextureWithAssetFeedbackImage(gfx, PngAsset(picture), hint, setup, image, true)
                  .IsValid(),
              c.made);
    // The file and the request are both RGBA here, so image and texture come together or not at
    // all.
    EXPECT_EQ(image != nullptr, c.made);
    // CreateImageResource takes no wrap modes, so the cases with an unknown wrap still succeed
    // here and only the filters count.
    const bool filtersKnown =
        c.minFilter <= Filter::LinearMipmapLinear && c.magFilter <= Filter::LinearMipmapLinear;
    EXPECT_EQ(
        resources
            .CreateImageResource(4, 2, PixelFormat::R32F, static_cast<Filter::Code>(c.minFilter),
                                 static_cast<Filter::Code>(c.magFilter))
            .IsValid(),
        filtersKnown);
  }
  // 255 does not fit the three bits a sampler keeps for a filter. Cut down to them it would be 7,
  // which names no mode either.
  EXPECT_FALSE(resources
                   .CreateImageResource(4, 2, PixelFormat::R32F, static_cast<Filter::Code>(255),
                                        Filter::Nearest)
                   .IsValid());
}

}  // namespace
}  // namespace qelrender
