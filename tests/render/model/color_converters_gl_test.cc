#include "render/model/color_converters.h"

#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gl/gl.h"
#include "render/model/texture_frame.h"

namespace qelrender {
namespace {

using qelengine::PixelFormat;

constexpr int kSize = 8;

// RGB in 0..255 of 8-bit (Y, Cb, Cr) samples, by the closed-form equations.
cv::Vec3d Reference(double y, double cb, double cr, bool bt709, bool full) {
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const double yy = full ? y / 255 : (y - 16) / 219;
  const double pb = full ? (cb - 128) / 255 : (cb - 128) / 224;
  const double pr = full ? (cr - 128) / 255 : (cr - 128) / 224;
  const double r = yy + 2 * (1 - kr) * pr, b = yy + 2 * (1 - kb) * pb;
  const double g = (yy - kr * r - kb * b) / kg;
  return {std::clamp(r, 0.0, 1.0) * 255, std::clamp(g, 0.0, 1.0) * 255,
          std::clamp(b, 0.0, 1.0) * 255};
}

class ColorConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.core()->Setup();
    gfx_ = context_.gfx();
    gfx_->Setup(qelengine::GfxSetup::Offscreen());
    ASSERT_TRUE(gfx_->IsValid()) << "no OpenGL context";
    target_ = gfx_->CreateTexture(qelengine::TextureSetup::RenderTarget2D(kSize, kSize));
    pass_ = gfx_->CreateRenderPass(qelengine::PassSetup::From(target_));
  }
  void TearDown() override {
    if (gfx_->IsValid()) gfx_->Discard();
    context_.core()->Discard();
  }

  // A flat plane of `channels` samples, 8-bit, or 10-bit values in the low bits of 16.
  GLuint Plane(int width, int height, int channels, int value0, int value1, bool wide,
               GLenum target) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(target, name);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLenum format = channels == 1 ? GL_RED : GL_RG;
    const int count = width * height * channels;
    if (wide) {
      std::vector<uint16_t> data(count);
      for (int i = 0; i < count; ++i) data[i] = static_cast<uint16_t>(i % 2 ? value1 : value0);
      glTexImage2D(target, 0, channels == 1 ? GL_R16 : GL_RG16, width, height, 0, format,
                   GL_UNSIGNED_SHORT, data.data());
    } else {
      std::vector<uint8_t> data(count);
      for (int i = 0; i < count; ++i) {
        data[i] = static_cast<uint8_t>(channels == 2 && i % 2 ? value1 : value0);
      }
      glTexImage2D(target, 0, channels == 1 ? GL_R8 : GL_RG8, width, height, 0, format,
                   GL_UNSIGNED_BYTE, data.data());
    }
    return name;
  }

  cv::Vec3d Convert(ColorFormat format, int colorSpace, bool lowBit, bool rectangle, int y, int cb,
                    int cr) {
    const bool wide = Is16BitColorFormat(format);
    const int scale = wide ? 4 : 1;  // 10-bit values
    const GLenum glTarget = rectangle ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D;
    const int type = rectangle ? 5 : 0;
    std::vector<std::unique_ptr<STex>> planes;
    planes.push_back(
        std::make_unique<STex>(Plane(kSize, kSize, 1, y * scale, 0, wide, glTarget), type, 0));
    if (ColorFormatSubPlaneCount(format) == 1) {
      planes.push_back(std::make_unique<STex>(
          Plane(kSize / 2, kSize / 2, 2, cb * scale, cr * scale, wide, glTarget), type, 0));
    } else {
      planes.push_back(std::make_unique<STex>(
          Plane(kSize / 2, kSize / 2, 1, cb * scale, 0, wide, glTarget), type, 0));
      planes.push_back(std::make_unique<STex>(
          Plane(kSize / 2, kSize / 2, 1, cr * scale, 0, wide, glTarget), type, 0));
    }
    auto frame = std::make_shared<TextureFrame>(std::move(planes), kSize, kSize, format, colorSpace,
                                                0, lowBit, false);
    // Engine textures over the planes.
    std::vector<qelengine::Id> ids;
    const PixelFormat::Code one = wide ? PixelFormat::R16 : PixelFormat::R8;
    const PixelFormat::Code two = wide ? PixelFormat::RG16 : PixelFormat::RG8;
    for (size_t i = 0; i < frame->GetNativeTextures().size(); ++i) {
      const STex& plane = *frame->GetNativeTextures()[i];
      const int side = i == 0 ? kSize : kSize / 2;
      const PixelFormat::Code fmt = i == 1 && ColorFormatSubPlaneCount(format) == 1 ? two : one;
      ids.push_back(gfx_->CreateTexture(qelengine::TextureSetup::FromNativeTexture(
          side, side, 1, static_cast<qelengine::TextureType::Code>(type), fmt,
          qelengine::Usage::Immutable, plane.GetNativeId())));
    }
    const auto factory = frame->GetConverterFactory();
    EXPECT_NE(factory, nullptr);
    if (factory == nullptr) return {};
    const auto converter = factory->Create();
    converter->Setup(&context_);
    frame->SetConverterInput(converter, ids);
    EXPECT_TRUE(frame->IsConverterCompatible(converter));
    gfx_->BeginPass(pass_);
    gfx_->ApplyViewPort(0, 0, kSize, kSize, false);
    converter->Draw();
    gfx_->EndPass();
    std::vector<uint8_t> pixels(kSize * kSize * 4);
    gfx_->ReadFrame(0, 0, kSize, kSize, PixelFormat::RGBA8, pixels.data(), pass_);
    const uint8_t* p = &pixels[(kSize / 2 * kSize + kSize / 2) * 4];
    return {double(p[0]), double(p[1]), double(p[2])};
  }

  qelengine::AppContext context_;
  qelengine::Gfx* gfx_ = nullptr;
  qelengine::Id target_;
  qelengine::Id pass_;
};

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
  const int patches[][3] = {{126, 128, 128}, {81, 90, 240}, {180, 170, 60}};
  for (const auto& layout : layouts) {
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

TEST_F(ColorConverterTest, RectangleConverterRewritesTexelCoordinatesOnSizeChanges) {
  OpenGLTextureRectNV12ToRgbConverter converter(glm::mat4(1.0f), 0.50196f);
  converter.Setup(&context_);
  const std::vector<qelengine::Id> ids{qelengine::Id(), qelengine::Id()};
  EXPECT_EQ(converter.InputWidth(), 1);
  converter.SetInputTextures(ids, 1920, 1080);
  EXPECT_EQ(converter.InputWidth(), 1920);
  EXPECT_EQ(converter.InputHeight(), 1080);
  converter.SetInputTextures(ids, 1280, 720);
  EXPECT_EQ(converter.InputWidth(), 1280);
}

TEST_F(ColorConverterTest, ExternalFramesNeedTheYuvTarget) {
  std::vector<std::unique_ptr<STex>> planes;
  planes.push_back(std::make_unique<STex>(0, 4, 0));
  TextureFrame frame(std::move(planes), 8, 8, ColorFormat::OES_YUV, 0, 0, false, false);
  EXPECT_DEATH(frame.GetConverterFactory(),
               "GPULimits::IsFeatureSupport\\(qelengine::GfxFeature::YUVTarget\\)");
}

}  // namespace
}  // namespace qelrender
