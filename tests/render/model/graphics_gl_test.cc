/*
 * Draws with Graphics into offscreen targets and compares the pixels read back with the bytes of
 * the source texture. Strip makes the source, and DrawInto wraps a draw in a pass of its own and
 * returns the result. Input that must be refused has to leave the same pixels as an empty pass and
 * a matching log line. The bitmap tests also count free texture slots, after a GarbageCollect, to
 * show that no texture stays behind.
 */
#include "render/model/graphics.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "model/render_model_fixture.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

using qelengine::PixelFormat;

class GraphicsTest : public ModelEngineTest {
 protected:
  // A row of distinct colours, nearest-sampled.
  qelengine::Id Strip(int width, int height, std::vector<uint8_t>* bytes) {
    bytes->resize(static_cast<size_t>(width) * height * 4);
    for (int i = 0; i < width * height; ++i) {
      // For a width of 4, red runs 30, 70, 110, 150 and green 200, 170, 140, 110, while blue is 10
      // times the row. Up to a width of 6 no value leaves the byte range; at column 6 red would be
      // 270 and wrap.
      const int x = i % width;
      (*bytes)[i * 4 + 0] = static_cast<uint8_t>(30 + 40 * x);
      (*bytes)[i * 4 + 1] = static_cast<uint8_t>(200 - 30 * x);
      (*bytes)[i * 4 + 2] = static_cast<uint8_t>(10 * (i / width));
      (*bytes)[i * 4 + 3] = 255;
    }
    qelengine::TextureSetup setup =
        qelengine::TextureSetup::FromPixelData(width, height, 1, PixelFormat::RGBA8);
    // With this mode, u coordinates outside 0 to 1 come in again at the opposite end of the row.
    setup.Sampler.WrapU = qelengine::TextureWrapMode::Repeat;
    return gfx->CreateTexture(setup, bytes->data(), static_cast<int32_t>(bytes->size()));
  }

  // Each call creates a target and a pass and does not destroy them, so it costs one texture slot.
  // The cache test counts on that.
  std::vector<uint8_t> DrawInto(int width, int height, const std::function<void()>& draw) {
    const qelengine::Id target =
        gfx->CreateTexture(qelengine::TextureSetup::RenderTarget2D(width, height));
    const qelengine::Id pass = gfx->CreateRenderPass(qelengine::PassSetup::From(target));
    gfx->BeginPass(pass);
    draw();
    gfx->EndPass();
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    gfx->ReadFrame(0, 0, width, height, PixelFormat::RGBA8, out.data(), pass);
    return out;
  }
};

TEST_F(GraphicsTest, QuadShowsTheTextureAndSwapsOrFlipsOnRequest) {
  Graphics graphics(&context);
  std::vector<uint8_t> bytes;
  const qelengine::Id tex = Strip(4, 2, &bytes);
  Graphics::DrawParams plain;
  // Texture and target have the same size, so each pixel falls on one texel and the bytes must
  // match exactly.
  EXPECT_EQ(DrawInto(4, 2, [&] { graphics.DrawQuad(tex, plain); }), bytes);

  Graphics::DrawParams swapped;
  swapped.swapRedBlue = true;
  const auto out = DrawInto(4, 2, [&] { graphics.DrawQuad(tex, swapped); });
  for (int i = 0; i < 8; ++i) {
    // Red is at least 30 in the strip and blue at most 10, so a draw that ignores the request
    // fails at each pixel.
    EXPECT_EQ(out[i * 4], bytes[i * 4 + 2]);
    EXPECT_EQ(out[i * 4 + 2], bytes[i * 4]);
  }
  Graphics::DrawParams flipped;
  flipped.flipY = true;
  const auto upside = DrawInto(4, 2, [&] { graphics.DrawQuad(tex, flipped); });
  // A row of four RGBA pixels takes 16 bytes. The first row drawn must be the second row of the
  // source.
  EXPECT_TRUE(std::equal(upside.begin(), upside.begin() + 16, bytes.begin() + 16));
}

TEST_F(GraphicsTest, RepeatPaddingFillsTheSidesWithTheOppositeEnds) {
  Graphics graphics(&context);
  std::vector<uint8_t> bytes;
  const qelengine::Id tex = Strip(4, 1, &bytes);
  // An image 4 wide in a buffer 6 wide leaves (6 - 4) / 2 = 1 column on each side. The image lands
  // in columns 1 to 4, column 0 shows source column 3 and column 5 shows source column 0.
  const auto out = DrawInto(
      6, 1, [&] { graphics.DrawQuadWithRepeatPadding(tex, {}, glm::vec2(4, 1), glm::vec2(6, 1)); });
  const auto column = [&](const std::vector<uint8_t>& row, int x) {
    return std::vector<uint8_t>(row.begin() + x * 4, row.begin() + x * 4 + 4);
  };
  for (int x = 0; x < 4; ++x) EXPECT_EQ(column(out, x + 1), column(bytes, x)) << x;
  EXPECT_EQ(column(out, 0), column(bytes, 3));
  EXPECT_EQ(column(out, 5), column(bytes, 0));

  support::LogCapture log;
  DrawInto(4, 1, [&] {
    // Three refusals in a row: a buffer larger by half a pixel, a mirror draw whose buffer equals
    // the image, and an image of zero width.
    graphics.DrawQuadWithRepeatPadding(tex, {}, glm::vec2(4, 1), glm::vec2(4.5f, 1));
    graphics.DrawQuadWithMirrorPadding(tex, {}, glm::vec2(4, 1), glm::vec2(4, 1));
    graphics.DrawQuadWithMirrorPadding(tex, {}, glm::vec2(0, 1), glm::vec2(4, 1));
  });
  EXPECT_TRUE(log.Contains("repeat-padding-drawQuad failed by size-not-match"));
  EXPECT_TRUE(log.Contains("mirror-padding-drawQuad failed with negative size"));
  EXPECT_TRUE(log.Contains("image/buffer size should greater than zero"));
}

// Sizes whose pads an int cannot hold draw nothing, as sizes that are no number do.
TEST_F(GraphicsTest, PaddingRefusesSizesPastTheIntegerPads) {
  Graphics graphics(&context);
  std::vector<uint8_t> bytes;
  const qelengine::Id tex = Strip(4, 1, &bytes);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 2147483648 is 2^31, which a float holds exactly and which is one more than the largest int. A
  // NaN fails each comparison with zero, so it is caught by the check for positive sizes and gets
  // that message.
  const struct {
    const char* name;
    glm::vec2 image, buffer;
    const char* line;
  } cases[] = {
      {"infinite buffer", {4, 1}, {inf, 1}, "sizes past 2^31 pixels draw nothing"},
      {"infinite image", {inf, 1}, {6, 1}, "sizes past 2^31 pixels draw nothing"},
      {"buffer of 2^31", {4, 1}, {2147483648.0f, 1}, "sizes past 2^31 pixels draw nothing"},
      {"tall buffer", {4, 1}, {4, 3e9f}, "sizes past 2^31 pixels draw nothing"},
      {"buffer that is no number", {4, 1}, {nan, 1}, "size should greater than zero"},
  };
  // The reference is what an empty pass leaves, so the test does not depend on the clear colour.
  const std::vector<uint8_t> blank = DrawInto(6, 1, [] {});
  for (const auto& c : cases) {
    for (bool mirror : {false, true}) {
      // A new capture for each case keeps a line logged by the previous one from satisfying this
      // check.
      support::LogCapture log;
      const auto out = DrawInto(6, 1, [&] {
        if (mirror) {
          graphics.DrawQuadWithMirrorPadding(tex, {}, c.image, c.buffer);
        } else {
          graphics.DrawQuadWithRepeatPadding(tex, {}, c.image, c.buffer);
        }
      });
      EXPECT_EQ(out, blank) << c.name << " mirror " << mirror;
      EXPECT_TRUE(log.Contains(c.line)) << c.name << " mirror " << mirror;
    }
  }
}

// Ids that name no live texture, and viewports that are no rectangle of pixels, draw nothing;
// the engine would stop the program at the first and convert the second past an int.
TEST_F(GraphicsTest, DrawsRefuseDeadTexturesAndViewportsPastIntegers) {
  Graphics graphics(&context);
  std::vector<uint8_t> bytes;
  const qelengine::Id tex = Strip(4, 1, &bytes);
  // The label groups what is created until the pop, so only this second texture is destroyed and
  // tex stays alive. Strip refills bytes with the same values, which leaves them fit for the last
  // comparison.
  gfx->PushResourceLabel();
  const qelengine::Id destroyed = Strip(4, 1, &bytes);
  gfx->DestroyResources(gfx->PopResourceLabel());
  gfx->GarbageCollect();
  // This id is alive but names a pipeline, so the draws must check the kind of resource and not
  // merely that the id exists.
  const qelengine::Id pipeline = graphics.CreateQuadPipeline(gfx->GetDisplayInfo());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Graphics::DrawParams wide;
  wide.viewport = glm::vec4(0, 0, 3e9f, 1);
  Graphics::DrawParams unnumbered;
  unnumbered.viewport = glm::vec4(nan, 0, 4, 1);
  const struct {
    const char* name;
    qelengine::Id texture;
    Graphics::DrawParams params;
    const char* line;
  } cases[] = {
      {"invalid id", qelengine::Id::InvalidId(), {}, "no texture to draw"},
      {"destroyed texture", destroyed, {}, "no texture to draw"},
      {"a pipeline's id", pipeline, {}, "no texture to draw"},
      {"viewport past an int", tex, wide, "is no rectangle of pixels"},
      {"viewport that is no number", tex, unnumbered, "is no rectangle of pixels"},
  };
  const std::vector<uint8_t> blank = DrawInto(6, 1, [] {});
  for (const auto& c : cases) {
    for (int draw = 0; draw < 4; ++draw) {
      support::LogCapture log;
      const auto out = DrawInto(6, 1, [&] {
        // Each return leaves the lambda, so the cases need no break. The default is the fourth
        // draw.
        switch (draw) {
          case 0:
            return graphics.DrawQuad(c.texture, c.params);
          case 1:
            return graphics.DrawQuadBoxFiltered(c.texture, c.params);
          case 2:
            return graphics.DrawQuadWithRepeatPadding(c.texture, c.params, {4, 1}, {6, 1});
          default:
            return graphics.DrawQuadWithMirrorPadding(c.texture, c.params, {4, 1}, {6, 1});
        }
      });
      EXPECT_EQ(out, blank) << c.name << ", draw " << draw;
      EXPECT_TRUE(log.Contains(c.line)) << c.name << ", draw " << draw;
    }
  }
  // A bitmap placed past the framebuffer's integers is refused the same way.
  support::LogCapture log;
  const uint8_t pixels[4] = {255, 255, 255, 255};
  // The placement itself can push a bitmap out of range too: infinity times the target size is no
  // pixel position.
  const auto out = DrawInto(6, 1, [&] {
    graphics.DrawBitmap(pixels, 1, 1, 4, std::numeric_limits<float>::infinity(), 0, nullptr);
  });
  EXPECT_EQ(out, blank);
  EXPECT_TRUE(log.Contains("is no rectangle of pixels"));
  // The sound draw still shows the texture.
  EXPECT_EQ(DrawInto(4, 1, [&] { graphics.DrawQuad(tex, {}); }), bytes);
}

TEST_F(GraphicsTest, BitmapTexturesLiveInTheCacheOrOnlyForTheDraw) {
  Graphics graphics(&context);
  const std::vector<uint8_t> pixels(2 * 2 * 4, 200);
  // Counted before any target or bitmap exists, so the final count covers all that this test
  // creates.
  const int before = gfx->QueryFreeSlots(qelengine::GfxResourceType::Texture);
  Graphics::BitmapCache cache;
  // The position is a fraction of the target: 0.5 of 8 pixels puts the 2x2 bitmap at (4, 4).
  DrawInto(8, 8, [&] { graphics.DrawBitmap(pixels.data(), 2, 2, 4, 0.5f, 0.5f, &cache); });
  ASSERT_TRUE(cache.texture.IsValid());
  const qelengine::Id first = cache.texture;
  const auto out =
      DrawInto(8, 8, [&] { graphics.DrawBitmap(pixels.data(), 2, 2, 4, 0.5f, 0.5f, &cache); });
  // The second draw must reuse the cached texture, so the id stays the same.
  EXPECT_EQ(cache.texture, first);
  // Pixel (4, 4) starts at byte (4 * 8 + 4) * 4 = 144. Its neighbour at (3, 3) lies just outside
  // the bitmap and stays 0.
  EXPECT_EQ(out[(4 * 8 + 4) * 4], 200);  // at (4, 4), its own size
  EXPECT_EQ(out[(3 * 8 + 3) * 4], 0);
  // Pixels the texture would read past: three channels, or another size than the cached one.
  support::LogCapture log;
  // Both buffers are as long as their own sizes say, 12 and 24 bytes. The first is refused for its
  // channel count, the second because the cache holds a 2x2 texture.
  const std::vector<uint8_t> three(2 * 2 * 3, 90), wide(3 * 2 * 4, 90);
  const auto refused = DrawInto(8, 8, [&] {
    graphics.DrawBitmap(three.data(), 2, 2, 3, 0.0f, 0.0f, nullptr);
    graphics.DrawBitmap(wide.data(), 3, 2, 4, 0.0f, 0.0f, &cache);
  });
  EXPECT_EQ(refused[0], 0);
  EXPECT_TRUE(log.Contains("with 3 channels cannot be drawn"));
  EXPECT_TRUE(log.Contains("does not fit its cached texture of 2x2"));
  // A cached texture outlives the draws and is released by the caller through the label in the
  // cache. The draw after this has no cache and must release its own texture.
  gfx->DestroyResources(qelengine::ResourceLabel(static_cast<uint32_t>(cache.label)));
  DrawInto(8, 8, [&] { graphics.DrawBitmap(pixels.data(), 2, 2, 4, 0.0f, 0.0f, nullptr); });
  gfx->GarbageCollect();
  // The four render targets stay; both bitmap textures are gone.
  EXPECT_EQ(gfx->QueryFreeSlots(qelengine::GfxResourceType::Texture), before - 4);
}

// A bitmap larger than the device's largest texture: GL refuses the texture, and the draw leaves
// the cache empty and no texture behind.
TEST_F(GraphicsTest, BitmapPastTheLargestTextureDrawsNothing) {
  Graphics graphics(&context);
  // One channel and one row keep the buffer at 16385 bytes. The test needs a device whose largest
  // texture is no wider than 16384.
  const std::vector<uint8_t> row(16385, 200);
  // Target and pass are made before the slots are counted, so here the count must come back
  // unchanged, without the targets that DrawInto would add.
  const qelengine::Id target = gfx->CreateTexture(qelengine::TextureSetup::RenderTarget2D(8, 8));
  const qelengine::Id pass = gfx->CreateRenderPass(qelengine::PassSetup::From(target));
  gfx->GarbageCollect();
  const int before = gfx->QueryFreeSlots(qelengine::GfxResourceType::Texture);
  support::LogCapture log;
  Graphics::BitmapCache cache;
  gfx->BeginPass(pass);
  graphics.DrawBitmap(row.data(), 16385, 1, 1, 0.0f, 0.0f, &cache);
  graphics.DrawBitmap(row.data(), 16385, 1, 1, 0.0f, 0.0f, nullptr);
  gfx->EndPass();
  EXPECT_FALSE(cache.texture.IsValid());
  // -1 is the label of an empty cache, so a later draw does not take the failed texture for a
  // cached one.
  EXPECT_EQ(cache.label, -1);
  EXPECT_TRUE(log.Contains("bitmap texture could not be created"));
  // The draw has to stop at the failed creation. Going on with the invalid id would log this
  // second message.
  EXPECT_FALSE(log.Contains("no texture to draw"));
  gfx->GarbageCollect();
  EXPECT_EQ(gfx->QueryFreeSlots(qelengine::GfxResourceType::Texture), before);
}

}  // namespace
}  // namespace qelrender
