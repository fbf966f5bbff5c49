/*
 * Checks YUV-to-RGB converters by drawing small synthetic frames on an offscreen OpenGL context
 * and comparing the pixels read back with equations computed on the CPU. In the frame tests,
 * integer samples become GL planes, a TextureFrame over those planes picks the converter factory,
 * and the converter it creates draws into the fixture's render target. Other tests build
 * converters directly, to feed them a chosen matrix or to check sizes, bindings, log lines and
 * resource counts. A drawing converter has to be set up with the context and given its textures
 * before it draws. The test of refused calls uses no fixture, so it runs without a GL context.
 */
#include "render/model/color_converters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gl/gl.h"
#include "render/model/gpu_limits.h"
#include "render/model/texture_frame.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

using qelengine::PixelFormat;

// Must stay even, because chroma planes are half this size. The ramps in the per-block test also
// depend on it: at 8 the largest luma is 40 + 140 + 49 = 229, while 16 would give 445 and overflow
// an 8-bit sample.
constexpr int kSize = 8;

// RGB in 0..255 of 8-bit (Y, Cb, Cr) samples, by the closed-form equations.
cv::Vec3d Reference(double y, double cb, double cr, bool bt709, bool full) {
  // The three weights sum to one, so green's follows from the other two.
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  // Limited range puts black at 16 and white at 235, a span of 219; chroma spans 224 around 128.
  // Full range divides both by 255 but still centres chroma on 128.
  const double yy = full ? y / 255 : (y - 16) / 219;
  const double pb = full ? (cb - 128) / 255 : (cb - 128) / 224;
  const double pr = full ? (cr - 128) / 255 : (cr - 128) / 224;
  const double r = yy + 2 * (1 - kr) * pr, b = yy + 2 * (1 - kb) * pb;
  // Solves luma = kr r + kg g + kb b for green, which holds only for unclamped red and blue, so
  // clamping waits until the return. For limited BT.601 (81, 90, 240): yy = 0.297, pb = -0.170, pr
  // = 0.5, giving r = 0.998 and slightly negative g and b, which clamp to about (254, 0, 0).
  const double g = (yy - kr * r - kb * b) / kg;
  return {std::clamp(r, 0.0, 1.0) * 255, std::clamp(g, 0.0, 1.0) * 255,
          std::clamp(b, 0.0, 1.0) * 255};
}

class ColorConverterTest : public ::testing::Test {
 protected:
  // The core is set up before graphics, and TearDown undoes them in reverse. The target has to
  // exist before the pass that is built from it.
  void SetUp() override {
    context_.core()->Setup();
    gfx_ = context_.gfx();
    gfx_->Setup(qelengine::GfxSetup::Offscreen());
    ASSERT_TRUE(gfx_->IsValid()) << "no OpenGL context";
    target_ = gfx_->CreateTexture(qelengine::TextureSetup::RenderTarget2D(kSize, kSize));
    pass_ = gfx_->CreateRenderPass(qelengine::PassSetup::From(target_));
  }
  void TearDown() override {
    // TearDown still runs when the assertion in SetUp fails, so an invalid gfx must be skipped
    // here.
    if (gfx_->IsValid()) gfx_->Discard();
    context_.core()->Discard();
  }

  // A plane of `channels` samples per texel, 8-bit, or 10-bit values in the low bits of 16.
  GLuint Plane(int width, int height, int channels, const std::vector<int>& values, bool wide,
               GLenum target) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(target, name);
    // Only level 0 is uploaded, and a 2D texture's default minification filter expects mipmaps,
    // which would leave it incomplete. Nearest filtering also avoids blending neighbouring chroma
    // samples.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The vectors hold rows without padding, so GL must not assume rows aligned to four bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLenum format = channels == 1 ? GL_RED : GL_RG;
    if (wide) {
      // Narrowing from int is unchecked: values must fit 16 bits here and 8 bits in the other
      // branch, or they wrap silently.
      const std::vector<uint16_t> data(values.begin(), values.end());
      glTexImage2D(target, 0, channels == 1 ? GL_R16 : GL_RG16, width, height, 0, format,
                   GL_UNSIGNED_SHORT, data.data());
    } else {
      const std::vector<uint8_t> data(values.begin(), values.end());
      glTexImage2D(target, 0, channels == 1 ? GL_R8 : GL_RG8, width, height, 0, format,
                   GL_UNSIGNED_BYTE, data.data());
    }
    return name;
  }

  // Draws a kSize x kSize frame of `format` whose planes hold `luma` (kSize x kSize) and `cb`,
  // `cr` (half size each; interleaved into one plane for the two-plane formats), and reads back
  // its RGBA, bottom row first as the planes are.
  std::vector<uint8_t> Draw(ColorFormat format, int colorSpace, bool lowBit, bool rectangle,
                            const std::vector<int>& luma, const std::vector<int>& cb,
                            const std::vector<int>& cr) {
    const bool wide = Is16BitColorFormat(format);
    const GLenum glTarget = rectangle ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D;
    // EngineTextures casts the same pair, 5 and 0, to the engine's texture type, so a change here
    // has to be made there too.
    const int type = rectangle ? 5 : 0;
    const int half = kSize / 2;
    std::vector<std::unique_ptr<STex>> planes;
    planes.push_back(std::make_unique<STex>(Plane(kSize, kSize, 1, luma, wide, glTarget), type, 0));
    // One sub-plane means Cb and Cr share a two-channel plane, so the samples are woven as Cb0,
    // Cr0, Cb1, Cr1. The loop runs over cb's size, so cr must be at least as long.
    if (ColorFormatSubPlaneCount(format) == 1) {
      std::vector<int> interleaved;
      for (size_t i = 0; i < cb.size(); ++i) interleaved.insert(interleaved.end(), {cb[i], cr[i]});
      planes.push_back(
          std::make_unique<STex>(Plane(half, half, 2, interleaved, wide, glTarget), type, 0));
    } else {
      planes.push_back(std::make_unique<STex>(Plane(half, half, 1, cb, wide, glTarget), type, 0));
      planes.push_back(std::make_unique<STex>(Plane(half, half, 1, cr, wide, glTarget), type, 0));
    }
    auto frame = std::make_shared<TextureFrame>(std::move(planes), kSize, kSize, format, colorSpace,
                                                0, lowBit, false);
    const auto factory = frame->GetConverterFactory();
    EXPECT_NE(factory, nullptr);
    // A fatal assertion cannot be used in a function that returns a value, so failure is recorded
    // above and signalled by an empty vector. Callers must check for it before indexing.
    if (factory == nullptr) return {};
    const auto converter = factory->Create();
    converter->Setup(&context_);
    // Setup comes first because the rectangle converter ignores a new size until it has been set
    // up. The ids must follow plane order: luma, then chroma.
    frame->SetConverterInput(converter, EngineTextures(*frame, format, rectangle));
    EXPECT_TRUE(frame->IsConverterCompatible(converter));
    return DrawConverter(*converter);
  }

  // Engine textures over a frame's planes.
  std::vector<qelengine::Id> EngineTextures(const TextureFrame& frame, ColorFormat format,
                                            bool rectangle) {
    const bool wide = Is16BitColorFormat(format);
    const PixelFormat::Code one = wide ? PixelFormat::R16 : PixelFormat::R8;
    const PixelFormat::Code two = wide ? PixelFormat::RG16 : PixelFormat::RG8;
    std::vector<qelengine::Id> ids;
    for (size_t i = 0; i < frame.GetNativeTextures().size(); ++i) {
      const STex& plane = *frame.GetNativeTextures()[i];
      const int side = i == 0 ? kSize : kSize / 2;
      // Only the second plane of a two-plane format carries two channels; luma and separate Cb or
      // Cr planes carry one. The format has to match what Plane uploaded for the same index.
      const PixelFormat::Code fmt = i == 1 && ColorFormatSubPlaneCount(format) == 1 ? two : one;
      ids.push_back(gfx_->CreateTexture(qelengine::TextureSetup::FromNativeTexture(
          side, side, 1, static_cast<qelengine::TextureType::Code>(rectangle ? 5 : 0), fmt,
          qelengine::Usage::Immutable, plane.GetNativeId())));
    }
    return ids;
  }

  // Needs a converter already set up and given its inputs. The readback names the pass explicitly
  // because it happens after the pass has ended, and returns 8 x 8 x 4 = 256 bytes.
  std::vector<uint8_t> DrawConverter(ColorConverter& converter) {
    gfx_->BeginPass(pass_);
    gfx_->ApplyViewPort(0, 0, kSize, kSize, false);
    converter.Draw();
    gfx_->EndPass();
    std::vector<uint8_t> pixels(kSize * kSize * 4);
    gfx_->ReadFrame(0, 0, kSize, kSize, PixelFormat::RGBA8, pixels.data(), pass_);
    return pixels;
  }

  // The centre pixel's RGB of a frame with flat planes.
  cv::Vec3d Convert(ColorFormat format, int colorSpace, bool lowBit, bool rectangle, int y, int cb,
                    int cr) {
    // Four times an 8-bit code is the matching 10-bit code, 126 becoming 504, so callers can pass
    // the same 8-bit triple here and to Reference.
    const int scale = Is16BitColorFormat(format) ? 4 : 1;  // 10-bit values
    const int half = kSize / 2;
    const std::vector<uint8_t> pixels =
        Draw(format, colorSpace, lowBit, rectangle, std::vector<int>(kSize * kSize, y * scale),
             std::vector<int>(half * half, cb * scale), std::vector<int>(half * half, cr * scale));
    // Draw has already recorded the failure; returning zeros only avoids indexing an empty vector.
    if (pixels.empty()) return {};
    // At size 8 this is pixel (4, 4), byte offset (4 * 8 + 4) * 4 = 144.
    const uint8_t* p = &pixels[(kSize / 2 * kSize + kSize / 2) * 4];
    return {double(p[0]), double(p[1]), double(p[2])};
  }

  // Converters are handed this object's address in Setup, so it must outlive them; those made
  // inside a test body are gone before the fixture is destroyed.
  qelengine::AppContext context_;
  // Borrowed from context_, and set only once the core is up.
  qelengine::Gfx* gfx_ = nullptr;
  qelengine::Id target_;
  qelengine::Id pass_;
};

// Nine layouts, two colour spaces and three patches make 54 draws, all checked by the same
// assertion, so the trace is what identifies a failing combination.
TEST_F(ColorConverterTest, FlatPatchesMatchTheClosedForms) {
  const struct {
    ColorFormat format;
    bool rectangle;
    bool lowBit;
  } layouts[] = {
      {ColorFormat::NV12, false, false},    {ColorFormat::NV12_FULL, false, false},
      {ColorFormat::YUV420P, false, false}, {ColorFormat::YUV420P_FULL, false, false},
      {ColorFormat::NV12, true, false},     {ColorFormat::NV12_FULL, true, false},
      {ColorFormat::NV12_16, false, true},  {ColorFormat::YUV420P_16_FULL, false, true},
      {ColorFormat::NV12_16, true, true},  // the rectangle program's fixed offset, mended
  };
  // The first patch has neutral chroma and must come out grey. The second is close to pure red in
  // limited BT.601. The third drives blue past the top there, 0.749 + 1.772 * 0.1875 = 1.08, so it
  // exercises the upper clamp.
  const int patches[][3] = {{126, 128, 128}, {81, 90, 240}, {180, 170, 60}};
  for (const auto& layout : layouts) {
    // Space 1 selects the BT.709 weights in Reference, 0 the BT.601 ones.
    for (int space : {0, 1}) {
      for (const auto& patch : patches) {
        SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(layout.format) << " rect "
                                        << layout.rectangle << " space " << space << " yuv "
                                        << patch[0] << "," << patch[1] << "," << patch[2]);
        const cv::Vec3d got = Convert(layout.format, space, layout.lowBit, layout.rectangle,
                                      patch[0], patch[1], patch[2]);
        const cv::Vec3d want = Reference(patch[0], patch[1], patch[2], space == 1,
                                         IsFullRangeColorFormat(layout.format));
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], layout.lowBit ? 3 : 2) << c;
      }
    }
  }
}

// Every pixel takes the chroma of its own 2 x 2 block: luma and chroma differ from texel to texel
// and from row to row, and each of the 64 pixels is checked against the closed form.
TEST_F(ColorConverterTest, EachPixelTakesTheChromaOfItsOwnBlock) {
  const int half = kSize / 2;
  std::vector<int> luma, cb, cr;
  for (int y = 0; y < kSize; ++y) {
    // The x and y steps differ, so swapped axes or a flipped image change the expected values. The
    // ramp runs from 40 to 229.
    for (int x = 0; x < kSize; ++x) luma.push_back(40 + 20 * x + 7 * y);
  }
  for (int y = 0; y < half; ++y) {
    for (int x = 0; x < half; ++x) {
      cb.push_back(60 + 30 * x + 9 * y);
      cr.push_back(200 - 25 * y - 8 * x);
    }
  }
  const struct {
    ColorFormat format;
    bool rectangle;
  } layouts[] = {{ColorFormat::NV12, false},
                 {ColorFormat::YUV420P, false},
                 {ColorFormat::NV12, true},
                 {ColorFormat::YUV420P_FULL, false}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(testing::Message()
                 << "format " << static_cast<int>(layout.format) << " rect " << layout.rectangle);
    const std::vector<uint8_t> pixels =
        Draw(layout.format, 0, false, layout.rectangle, luma, cb, cr);
    // Fatal on purpose: the loops below index the whole image, and Draw returns an empty vector on
    // failure.
    ASSERT_EQ(pixels.size(), size_t(kSize * kSize * 4));
    double worst = 0;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        // Pixel (5, 3) falls in block 1 * 4 + 2 = 6, whose samples are Cb 129 and Cr 159, while
        // its own luma is 161.
        const int block = (y / 2) * half + x / 2;
        const cv::Vec3d want = Reference(luma[y * kSize + x], cb[block], cr[block], false,
                                         IsFullRangeColorFormat(layout.format));
        const uint8_t* p = &pixels[(y * kSize + x) * 4];
        // Keeping the largest error gives one colour assertion per layout instead of 192.
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[c] - want[c]));
        EXPECT_EQ(p[3], 255) << x << "," << y;
      }
    }
    EXPECT_LE(worst, 2.0);
  }
}

// The two-plane path writes the matrix's product as it stands, alpha included; the three-plane
// path writes alpha 1. The matrix here passes luma to red and alpha, chroma less the offset
// (plus a half) to green and blue.
TEST_F(ColorConverterTest, Nv12TakesAlphaFromTheMatrixAndThreePlanesWriteOne) {
  // glm indexes columns, so each assignment says what one input adds to all four outputs; the last
  // column is the constant term.
  glm::mat4 matrix(0.0f);
  matrix[0] = glm::vec4(1, 0, 0, 1);  // luma
  matrix[1] = glm::vec4(0, 1, 0, 0);  // Cb - offset
  matrix[2] = glm::vec4(0, 0, 1, 0);  // Cr - offset
  // Without the added half, a Cr of 90 would give 90 / 255 - 0.5 = -0.15 and be clamped to zero in
  // the 8-bit target.
  matrix[3] = glm::vec4(0, 0.5f, 0.5f, 0);
  const float offset = 0.5f;
  const int half = kSize / 2;
  const int y = 100, cb = 150, cr = 90;
  const GLuint luma =
      Plane(kSize, kSize, 1, std::vector<int>(kSize * kSize, y), false, GL_TEXTURE_2D);
  for (const bool nv12 : {true, false}) {
    SCOPED_TRACE(nv12 ? "NV12" : "YUV 4:2:0");
    // Both passes of the loop reuse the one luma plane; only the chroma planes are made anew.
    std::vector<GLuint> names{luma};
    std::vector<qelengine::Id> ids;
    if (nv12) {
      std::vector<int> uv;
      for (int i = 0; i < half * half; ++i) uv.insert(uv.end(), {cb, cr});
      names.push_back(Plane(half, half, 2, uv, false, GL_TEXTURE_2D));
    } else {
      names.push_back(
          Plane(half, half, 1, std::vector<int>(half * half, cb), false, GL_TEXTURE_2D));
      names.push_back(
          Plane(half, half, 1, std::vector<int>(half * half, cr), false, GL_TEXTURE_2D));
    }
    for (size_t i = 0; i < names.size(); ++i) {
      const PixelFormat::Code format = nv12 && i == 1 ? PixelFormat::RG8 : PixelFormat::R8;
      const int side = i == 0 ? kSize : half;
      ids.push_back(gfx_->CreateTexture(qelengine::TextureSetup::FromNativeTexture(
          side, side, 1, qelengine::TextureType::Texture2D, format, qelengine::Usage::Immutable,
          names[i])));
    }
    YuvToRgbConverter converter(0, nv12, matrix, offset);
    converter.Setup(&context_);
    converter.SetInputTextures(ids, kSize, kSize);
    const std::vector<uint8_t> pixels = DrawConverter(converter);
    // The planes are flat, so any pixel would do; this is (5, 3).
    const uint8_t* p = &pixels[(3 * kSize + 5) * 4];
    EXPECT_NEAR(p[0], y, 1);
    // The offset and the matrix's half cancel, so the expected value is the Cb sample itself, 150,
    // and likewise 90 for Cr below.
    EXPECT_NEAR(p[1], (cb / 255.0 - offset + 0.5) * 255, 1);
    EXPECT_NEAR(p[2], (cr / 255.0 - offset + 0.5) * 255, 1);
    // The luma column feeds alpha, so the two-plane path must give 100 here and the three-plane
    // path 255.
    EXPECT_NEAR(p[3], nv12 ? y : 255, 1);
  }
}

TEST_F(ColorConverterTest, RectangleConverterRewritesTexelCoordinatesOnSizeChanges) {
  OpenGLTextureRectNV12ToRgbConverter converter(glm::mat4(1.0f), 0.50196f);
  converter.Setup(&context_);
  // Nothing is drawn, so empty ids suffice; there are two because a shorter list would be refused
  // before the size is taken.
  const std::vector<qelengine::Id> ids{qelengine::Id(), qelengine::Id()};
  // The size starts at 1 x 1 until textures are set. Rectangle textures are addressed in texels
  // rather than 0..1, which is why the quad depends on it.
  EXPECT_EQ(converter.InputWidth(), 1);
  converter.SetInputTextures(ids, 1920, 1080);
  EXPECT_EQ(converter.InputWidth(), 1920);
  EXPECT_EQ(converter.InputHeight(), 1080);
  converter.SetInputTextures(ids, 1280, 720);
  EXPECT_EQ(converter.InputWidth(), 1280);
}

// Calls out of order, and texture lists too short for the converter, are refused with an error
// line: nothing is drawn, the textures bound before stay, and the process goes on.
TEST(ColorConverterOrderTest, CallsBeforeSetupAndShortTextureListsAreRefused) {
  // Made-up handles, used only as distinguishable values; no device ever sees them.
  const qelengine::Id a(1, 1, 1), b(2, 1, 2), c(3, 1, 3);
  const std::vector<qelengine::Id> three{a, b, c};
  const struct {
    const char* name;
    std::shared_ptr<QuadConverter> converter;
    // How many textures the converter needs. One fewer is the longest list that must be refused,
    // which for the external case is the empty list.
    size_t reads;
  } cases[] = {
      {"NV12", std::make_shared<YuvToRgbConverter>(0, true, glm::mat4(1.0f), 0.5f), 2},
      {"4:2:0", std::make_shared<YuvToRgbConverter>(0, false, glm::mat4(1.0f), 0.5f), 3},
      {"rectangle", std::make_shared<OpenGLTextureRectNV12ToRgbConverter>(glm::mat4(1.0f), 0.5f),
       2},
      {"external", std::make_shared<OpenGLOESToRgbConverter>(glm::mat4(1.0f), 0.5f), 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    support::LogCapture log;
    // A null context leaves the converter not set up, so the Draw that follows must log and
    // return.
    k.converter->Setup(nullptr);
    k.converter->Draw();
    EXPECT_TRUE(log.Contains("Draw without a context"));
    // Three textures are enough for every case, so only the next two calls are short.
    k.converter->SetInputTextures(three, 1920, 1080);
    k.converter->SetInputTextures({}, 1280, 720);
    k.converter->SetInputTextures(std::vector<qelengine::Id>(k.reads - 1, c), 1280, 720);
    EXPECT_TRUE(log.Contains("textures, got 0"));
  }
  // The rectangle converter keeps its size until a Setup lets it rewrite the quad.
  auto* rectangle = static_cast<OpenGLTextureRectNV12ToRgbConverter*>(cases[2].converter.get());
  // Relies on the rectangle case staying at index 2 of the table, since the static_cast is
  // unchecked. The width is still 1 although 1920 was offered.
  EXPECT_EQ(rectangle->InputWidth(), 1);

  // Derives from the converter only to expose its bindings to the checks.
  struct Bound : YuvToRgbConverter {
    Bound() : YuvToRgbConverter(0, false, glm::mat4(1.0f), 0.5f) {}
    const qelengine::DrawBindings& bindings() const { return bindings_; }
  } yuv;
  yuv.SetInputTextures(three, 8, 8);
  // One texture short, with a different first id. Had the list been applied in part, slot 0 would
  // now hold c; had the old bindings been cleared, slot 2 would no longer hold c.
  yuv.SetInputTextures({c, a}, 8, 8);
  EXPECT_EQ(yuv.bindings().FSTextures[0], a);
  EXPECT_EQ(yuv.bindings().FSTextures[2], c);
}

// A second Setup keeps the converter's first GPU objects; everything it made goes with it.
TEST_F(ColorConverterTest, ASecondSetupMakesNothingMore) {
  // Free slots are compared with this starting count, not with fixed numbers, because the engine
  // may hold slots of its own.
  const int32_t meshes = gfx_->QueryFreeSlots(qelengine::GfxResourceType::Mesh);
  const int32_t pipelines = gfx_->QueryFreeSlots(qelengine::GfxResourceType::Pipeline);
  {
    YuvToRgbConverter converter(0, true, glm::mat4(1.0f), 0.5f);
    converter.Setup(&context_);
    // Shows that the first Setup really takes a mesh slot; otherwise the equality checks below
    // would pass without proving anything.
    EXPECT_LT(gfx_->QueryFreeSlots(qelengine::GfxResourceType::Mesh), meshes);
    const int32_t afterFirst = gfx_->QueryFreeSlots(qelengine::GfxResourceType::Mesh);
    // Capturing starts after the first Setup, so the expected line can only come from the second.
    support::LogCapture log;
    converter.Setup(&context_);
    EXPECT_EQ(gfx_->QueryFreeSlots(qelengine::GfxResourceType::Mesh), afterFirst);
    EXPECT_TRUE(log.Contains("colour converter is set up already"));
  }
  // The converter's scope must have closed by now, or its slots would still be in use.
  gfx_->GarbageCollect();  // destruction is deferred to here
  EXPECT_EQ(gfx_->QueryFreeSlots(qelengine::GfxResourceType::Mesh), meshes);
  EXPECT_EQ(gfx_->QueryFreeSlots(qelengine::GfxResourceType::Pipeline), pipelines);
}

// An external frame on a device without the YUV target has no converter: the frame cannot be
// shown, and the process goes on.
TEST_F(ColorConverterTest, ExternalFramesNeedTheYuvTarget) {
  std::vector<std::unique_ptr<STex>> planes;
  // The native id is 0 because the test only asks for a factory and never samples the plane.
  planes.push_back(std::make_unique<STex>(0, 4, 0));
  TextureFrame frame(std::move(planes), 8, 8, ColorFormat::OES_YUV, 0, 0, false, false);
  support::LogCapture log;
  const std::shared_ptr<ColorConverterFactory> factory = frame.GetConverterFactory();
  // Whether the device has the feature depends on the machine, so each outcome has its own
  // expectation.
  if (GPULimits::IsFeatureSupport(qelengine::GfxFeature::YUVTarget)) {
    EXPECT_NE(factory, nullptr);
  } else {
    EXPECT_EQ(factory, nullptr);
    EXPECT_TRUE(log.Contains("external image without the device's YUV target"));
  }
}

}  // namespace
}  // namespace qelrender
