#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/gfx/gl/gl.h"
#include "engine/gfx/gl/gl_blitter.h"
#include "engine/gfx/gl/gl_types.h"
#include "gl_fixture.h"
#include "support/engine_death.h"

namespace qelengine {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using testing_gl::GfxTest;

const VertexLayout kQuadLayout({{VertexAttr::Position, VertexFormat::Float3},
                                {VertexAttr::TexCoord0, VertexFormat::Float2}});

cv::Mat RandomImage(int rows, int cols, int type, uint32_t seed) {
  cv::Mat image(rows, cols, type);
  std::mt19937 random(seed);
  for (size_t i = 0; i < image.total() * image.elemSize(); ++i) image.data[i] = uint8_t(random());
  return image;
}

int MaxDifference(const std::vector<uint8_t>& a, const cv::Mat& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::abs(int(a[i]) - int(b.data[i])));
  return worst;
}

class GfxDrawTest : public GfxTest {
 protected:
  Id Pipeline(const ShaderSetup& shader, const PipelineSetup& blueprint = PipelineSetup()) {
    PipelineSetup setup = blueprint;
    setup.Shader = gfx->CreateShader(shader);
    setup.Layouts[0] = kQuadLayout;
    return gfx->CreatePipeline(setup);
  }
  Id White() {
    const uint8_t white[4] = {255, 255, 255, 255};
    return gfx->CreateTexture(TextureSetup::FromPixelData(1, 1, 1, PixelFormat::RGBA8), white, 4);
  }
};

TEST_F(GfxDrawTest, BlendingFollowsTheFormulaAndDepthHidesTheFarQuad) {
  const Id target = RenderTarget(4, 4, PixelFormat::RGBA8, PixelFormat::DEPTHSTENCIL);
  const Id pass = gfx->CreateRenderPass(PassSetup::From(target, target));
  const Id white = White();

  PipelineSetup blend;
  blend.BlendState.BlendEnabled = true;
  blend.BlendState.SrcFactorRGB = BlendFactor::SrcAlpha;
  blend.BlendState.DstFactorRGB = BlendFactor::OneMinusSrcAlpha;
  const Id blended = Pipeline(testing_gl::TexturedShader("blend"), blend);
  PipelineSetup depth;
  depth.DepthStencilState.DepthCmpFunc = CompareFunc::Less;
  depth.DepthStencilState.DepthWriteEnabled = true;
  const Id tested = Pipeline(testing_gl::TexturedShader("blend"), depth);
  const Id full = Quad(-1, -1, 1, 1, 0), left = Quad(-1, -1, 0, 1, -0.5f);

  gfx->BeginPass(pass, PassClearValues::Clear(glm::vec4(0.2f, 0.4f, 0.6f, 1.0f)));
  DrawWith(blended, full, white, {0.9f, 0.1f, 0.5f, 0.25f});
  gfx->EndPass();
  const std::vector<uint8_t> mixed = Read(pass, 4, 4);
  const float expected[3] = {0.9f * 0.25f + 0.2f * 0.75f, 0.1f * 0.25f + 0.4f * 0.75f,
                             0.5f * 0.25f + 0.6f * 0.75f};
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(mixed[c], expected[c] * 255, 1.0) << c;

  gfx->BeginPass(pass, PassClearValues::Clear(glm::vec4(0, 0, 0, 1)));
  DrawWith(tested, left, white, {0, 1, 0, 1});
  DrawWith(tested, full, white, {1, 0, 0, 1});
  gfx->EndPass();
  const std::vector<uint8_t> pixels = Read(pass, 4, 4);
  EXPECT_EQ(pixels[1], 255);                    // left column: the near green quad
  EXPECT_EQ(pixels[(4 * 0 + 3) * 4 + 0], 255);  // right column: the far red quad
  EXPECT_EQ(pixels[(4 * 0 + 3) * 4 + 1], 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Rows of five RGB8 pixels are 15 bytes: not a multiple of the default unpack alignment.
TEST_F(GfxDrawTest, OddWidthRgbUpdateReadsBackEqual) {
  constexpr int w = 5, h = 3;
  const Id texture =
      gfx->CreateTexture(TextureSetup::Empty2D(w, h, 1, PixelFormat::RGB8, Usage::Dynamic));
  const cv::Mat source = RandomImage(h, w, CV_8UC3, 11);
  ImageDataInfo info;
  info.NumFaces = 1;
  info.NumMipMaps = 1;
  info.Sizes[0][0] = int32_t(source.total() * 3);
  gfx->UpdateTexture(texture, source.data, info);

  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(w, h)));
  gfx->BeginPass(pass);
  DrawWith(Pipeline(testing_gl::TexturedShader("rgb")), Quad(-1, -1, 1, 1, 0), texture,
           {1, 1, 1, 1});
  gfx->EndPass();
  const std::vector<uint8_t> rgba = Read(pass, w, h);
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(rgba[i * 4 + c], source.data[i * 3 + c]) << i;
}

// Null data beside the offsets of a second level made a pointer out of nothing, which GL read.
TEST_F(GfxDrawTest, AnUpdateWithoutDataLeavesTheTexture) {
  const Id texture =
      gfx->CreateTexture(TextureSetup::Empty2D(2, 2, 2, PixelFormat::RGBA8, Usage::Dynamic));
  const std::vector<uint8_t> source = {10, 20,  30,  255, 40,  50,  60, 255, 70, 80,
                                       90, 255, 100, 110, 120, 255, 1,  2,   3,  255};
  ImageDataInfo info;
  info.NumFaces = 1;
  info.NumMipMaps = 2;
  info.Offsets[0][1] = 16;
  gfx->UpdateTexture(texture, source.data(), info);
  gfx->CommitFrame();
  info.Offsets[0][1] = 4096;
  gfx->UpdateTexture(texture, nullptr, info);
  // A depth-only target has no colour image: its update changes nothing, where asking GL for the
  // format of no format stopped the process.
  const Id depthOnly = RenderTarget(2, 2, PixelFormat::None, PixelFormat::DEPTHSTENCIL);
  CaptureStdout();
  gfx->UpdateTexture(depthOnly, source.data(), info);
  EXPECT_EQ(GetCapturedStdout(), "updateTexture: the texture has no colour image to update\n");
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(2, 2)));
  gfx->BeginPass(pass);
  DrawWith(Pipeline(testing_gl::TexturedShader("null")), Quad(-1, -1, 1, 1, 0), texture,
           {1, 1, 1, 1});
  gfx->EndPass();
  const std::vector<uint8_t> rgba = Read(pass, 2, 2);
  EXPECT_EQ(rgba, std::vector<uint8_t>(source.begin(), source.begin() + 16));
}

// A level that starts before the data, or that its description says is shorter than the level,
// was read from outside the caller's bytes; such an update changes nothing, not even the levels
// before it.
TEST_F(GfxDrawTest, UpdatesOutsideTheirDescriptionChangeNothing) {
  const std::vector<uint8_t> green = [] {
    std::vector<uint8_t> v;
    for (int i = 0; i < 16 + 4; ++i) v.insert(v.end(), {0, 255, 0, 255});
    return v;
  }();
  // Red pixels, with room before them for a level that starts early.
  std::vector<uint8_t> red(256, 0);
  for (size_t i = 128; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
  const uint8_t* pixels = red.data() + 128;
  ImageDataInfo whole;
  whole.NumFaces = 1;
  whole.NumMipMaps = 2;
  whole.Sizes[0][0] = 64;
  whole.Offsets[0][1] = 64;
  whole.Sizes[0][1] = 16;
  const struct {
    const char* what;
    int32_t level, offset, size;
  } cases[] = {
      {"the first level before the data", 0, -64, 64},
      {"the first level one byte short", 0, 0, 63},
      {"the second level before the data", 1, -16, 16},
      {"the second level one byte short", 1, 64, 15},
      {"a negative size", 1, 64, -16},
  };
  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(4, 4)));
  const Id pipeline = Pipeline(testing_gl::TexturedShader("described"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextureSetup setup = TextureSetup::FromPixelData(4, 4, 2, PixelFormat::RGBA8);
    setup.TextureUsage = Usage::Dynamic;
    setup.ImageData = whole;
    const Id texture = gfx->CreateTexture(setup, green.data(), int32_t(green.size()));
    ImageDataInfo info = whole;
    info.Offsets[0][c.level] = c.offset;
    info.Sizes[0][c.level] = c.size;
    CaptureStdout();
    gfx->UpdateTexture(texture, pixels, info);
    EXPECT_NE(GetCapturedStdout().find("updateTexture: level"), std::string::npos);
    gfx->BeginPass(pass);
    DrawWith(pipeline, Quad(-1, -1, 1, 1, 0), texture, {1, 1, 1, 1});
    gfx->EndPass();
    EXPECT_EQ(Read(pass, 4, 4), std::vector<uint8_t>(green.begin(), green.begin() + 64));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    gfx->CommitFrame();
  }
  // The same update described whole goes up.
  TextureSetup setup = TextureSetup::FromPixelData(4, 4, 2, PixelFormat::RGBA8);
  setup.TextureUsage = Usage::Dynamic;
  setup.ImageData = whole;
  const Id texture = gfx->CreateTexture(setup, green.data(), int32_t(green.size()));
  gfx->UpdateTexture(texture, pixels, whole);
  gfx->BeginPass(pass);
  DrawWith(pipeline, Quad(-1, -1, 1, 1, 0), texture, {1, 1, 1, 1});
  gfx->EndPass();
  EXPECT_EQ(Read(pass, 4, 4), std::vector<uint8_t>(red.begin() + 128, red.begin() + 192));
}

// An update that describes no level (as a default ImageDataInfo does) changes nothing, where a
// stream texture turned to its older image and drew that.
TEST_F(GfxDrawTest, AnUpdateOfNoLevelLeavesAStreamTexture) {
  const std::vector<uint8_t> red = {255, 0, 0, 255};
  const Id texture = gfx->CreateTexture(
      TextureSetup::Empty2D(1, 1, 1, PixelFormat::RGBA8, Usage::Stream), nullptr, 0);
  ImageDataInfo one;
  one.NumFaces = one.NumMipMaps = 1;
  gfx->UpdateTexture(texture, red.data(), one);
  gfx->CommitFrame();
  const uint32_t shown = gfx->QueryResourceNativeInfo(texture).GLTexture;
  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(1, 1)));
  const Id pipeline = Pipeline(testing_gl::TexturedShader("no level"));
  for (const int32_t levels : {0, -2}) {
    SCOPED_TRACE(levels);
    ImageDataInfo none;
    none.NumFaces = 1;
    none.NumMipMaps = levels;
    CaptureStdout();
    gfx->UpdateTexture(texture, red.data(), none);
    EXPECT_NE(GetCapturedStdout().find("describes no level"), std::string::npos);
    EXPECT_EQ(gfx->QueryResourceNativeInfo(texture).GLTexture, shown);
    gfx->BeginPass(pass);
    DrawWith(pipeline, Quad(-1, -1, 1, 1, 0), texture, {1, 1, 1, 1});
    gfx->EndPass();
    EXPECT_EQ(Read(pass, 1, 1), red);
    gfx->CommitFrame();
  }
}

// A compressed texture has no pixel type: its update goes up as blocks, where asking for the type
// stopped the process. One 4 x 4 block of one colour decodes to that colour everywhere.
TEST_F(GfxDrawTest, CompressedTexturesTakeUpdates) {
  auto block = [](uint16_t rgb565) {
    const uint8_t lo = rgb565 & 0xFF, hi = rgb565 >> 8;
    return std::vector<uint8_t>{lo, hi, lo, hi, 0, 0, 0, 0};
  };
  TextureSetup setup = TextureSetup::FromPixelData(4, 4, 1, PixelFormat::DXT1);
  setup.ImageData.NumFaces = 1;
  setup.ImageData.Sizes[0][0] = 8;
  const std::vector<uint8_t> red = block(0xF800), green = block(0x07E0);
  setup.TextureUsage = Usage::Dynamic;
  // One made from a red block, and one made empty: GL needs the byte count of an empty compressed
  // level too, and an empty one was left without storage for the update to go into.
  const Id fromData = gfx->CreateTexture(setup, red.data(), 8);
  const Id empty =
      gfx->CreateTexture(TextureSetup::Empty2D(4, 4, 1, PixelFormat::DXT1, Usage::Dynamic));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(4, 4)));
  const Id pipeline = Pipeline(testing_gl::TexturedShader("dxt"));
  for (const Id& texture : {fromData, empty}) {
    ASSERT_EQ(gfx->QueryResourceInfo(texture).State, ResourceState::Valid);
    gfx->UpdateTexture(texture, green.data(), setup.ImageData);
    gfx->BeginPass(pass);
    DrawWith(pipeline, Quad(-1, -1, 1, 1, 0), texture, {1, 1, 1, 1});
    gfx->EndPass();
    std::vector<uint8_t> expected;
    for (int i = 0; i < 16; ++i) expected.insert(expected.end(), {0, 255, 0, 255});
    EXPECT_EQ(Read(pass, 4, 4), expected);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
}

// A stream mesh turns between two buffers at each update. One that GL refuses or takes nothing
// from (more bytes than the buffer holds, fewer than none, or no data) must leave it where it was:
// it turned to the buffer of two frames before, and the left half was drawn again after the right.
TEST_F(GfxDrawTest, VertexUpdatesTheBufferCannotHoldChangeNothing) {
  auto quad = [](float x0, float x1) {
    return std::vector<float>{x0, -1, 0, 0, 0, x1, -1, 0, 0, 0, x1, 1, 0, 0, 0, x0, 1, 0, 0, 0};
  };
  const std::vector<float> left = quad(-1, 0), right = quad(0, 1);
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  std::vector<uint8_t> data(left.size() * sizeof(float) + sizeof indices);
  std::memcpy(data.data(), left.data(), left.size() * sizeof(float));
  std::memcpy(data.data() + left.size() * sizeof(float), indices, sizeof indices);
  MeshSetup setup = MeshSetup::FromData(Usage::Stream, Usage::Immutable);
  setup.Layout = kQuadLayout;
  setup.NumVertices = 4;
  setup.NumIndices = 6;
  setup.IndicesType = IndexType::UInt16;
  setup.IndexDataOffset = int32_t(left.size() * sizeof(float));
  setup.AddPrimitiveGroup(PrimitiveGroup(0, 6));
  const Id mesh = gfx->CreateMesh(setup, data.data(), int32_t(data.size()));
  const Id pipeline = Pipeline(testing_gl::TexturedShader("stream"));
  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(4, 1)));
  const Id white = White();

  gfx->UpdateVertices(mesh, right.data(), int32_t(right.size() * sizeof(float)));
  gfx->CommitFrame();
  const std::vector<float> tooMany(64, 0.0f);
  const struct {
    const float* data;
    int32_t bytes;
    const char* log;
  } updates[] = {
      {tooMany.data(), int32_t(tooMany.size() * sizeof(float)), "do not fit the buffer of 80"},
      {tooMany.data(), -4, "do not fit the buffer of 80"},
      // GL takes nothing from a null pointer, but the slot turned back to the left half.
      {nullptr, 80, "no data for 80 bytes"},
      {nullptr, 0, "no data for 0 bytes"},
  };
  for (const auto& u : updates) {
    SCOPED_TRACE(testing::Message() << u.bytes << (u.data ? "" : ", no data"));
    CaptureStdout();
    gfx->UpdateVertices(mesh, u.data, u.bytes);
    EXPECT_NE(GetCapturedStdout().find(u.log), std::string::npos);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    gfx->BeginPass(pass, PassClearValues::Clear(glm::vec4(0, 0, 0, 1)));
    DrawWith(pipeline, mesh, white, {1, 1, 1, 1});
    gfx->EndPass();
    gfx->CommitFrame();
    const std::vector<uint8_t> black = {0, 0, 0, 255}, lit = {255, 255, 255, 255};
    std::vector<uint8_t> expected;
    for (const auto* pixel : {&black, &black, &lit, &lit})
      expected.insert(expected.end(), pixel->begin(), pixel->end());
    EXPECT_EQ(Read(pass, 4, 1), expected);
  }
  // Indices likewise: the mesh holds six.
  CaptureStdout();
  gfx->UpdateIndices(mesh, indices, 14);
  EXPECT_NE(GetCapturedStdout().find("14 bytes do not fit the buffer of 12"), std::string::npos);
  CaptureStdout();
  gfx->UpdateIndices(mesh, nullptr, 12);
  EXPECT_NE(GetCapturedStdout().find("updateIndices: no data for 12 bytes"), std::string::npos);
}

// Texture A on unit 0 and B on unit 1, drawn side by side; then A alone is updated, with unit 1
// the one made active last. The update must reach A and leave B as it was.
TEST_F(GfxDrawTest, AnUpdateReachesItsTextureWhateverUnitWasActive) {
  ShaderSetup shader{Locator("two units")};
  shader.SetSources(
      1,
      "#version 330 core\n"
      "in vec4 position;\nin vec2 texcoord0;\nout vec2 uv;\n"
      "void main() { gl_Position = vec4(position.xyz, 1.0); uv = texcoord0; }\n",
      "#version 330 core\n"
      "uniform sampler2D texA;\nuniform sampler2D texB;\nin vec2 uv;\n"
      "out vec4 color;\n"
      "void main() { color = uv.x < 0.5 ? texture(texA, uv) : texture(texB, uv); }\n");
  shader.SetInputLayout(kQuadLayout);
  shader.AddTexture("texA", TextureType::Texture2D, ShaderStage::FS, 0);
  shader.AddTexture("texB", TextureType::Texture2D, ShaderStage::FS, 1);
  DrawBindings bindings;
  bindings.Pipeline = Pipeline(shader);
  bindings.Meshes[0] = Quad(-1, -1, 1, 1, 0);
  const TextureSetup dynamic = TextureSetup::Empty2D(1, 1, 1, PixelFormat::RGBA8, Usage::Dynamic);
  bindings.FSTextures[0] = gfx->CreateTexture(dynamic);
  bindings.FSTextures[1] = gfx->CreateTexture(dynamic);
  ImageDataInfo info;
  info.NumFaces = info.NumMipMaps = 1;
  info.Sizes[0][0] = 4;
  const uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255}, blue[4] = {0, 0, 255, 255};
  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(2, 1)));
  auto frame = [&] {
    gfx->BeginPass(pass);
    gfx->ApplyDrawResources(bindings);
    gfx->Draw(0, 1);
    gfx->EndPass();
    const std::vector<uint8_t> pixels = Read(pass, 2, 1);
    gfx->CommitFrame();
    return pixels;
  };

  gfx->UpdateTexture(bindings.FSTextures[0], red, info);
  gfx->UpdateTexture(bindings.FSTextures[1], blue, info);
  EXPECT_EQ(frame(), std::vector<uint8_t>({255, 0, 0, 255, 0, 0, 255, 255}));
  gfx->UpdateTexture(bindings.FSTextures[0], green, info);
  EXPECT_EQ(frame(), std::vector<uint8_t>({0, 255, 0, 255, 0, 0, 255, 255}));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Every turn, flip and channel order against OpenCV on an asymmetric 6 x 4 pattern. Images are
// held bottom row first, as GL stores them, so a turn anticlockwise on screen is a clockwise one
// for OpenCV's top-down rows.
TEST_F(GfxDrawTest, BlitsMatchOpenCv) {
  constexpr int w = 6, h = 4;
  const cv::Mat source = RandomImage(h, w, CV_8UC4, 3);
  const Id srcTexture = gfx->CreateTexture(TextureSetup::RenderTarget2D(w, h), source.data,
                                           int32_t(source.total() * 4));
  // A render target has no data; fill it through an update.
  ImageDataInfo info;
  info.NumFaces = info.NumMipMaps = 1;
  gfx->UpdateTexture(srcTexture, source.data, info);
  const Id srcPass = gfx->CreateRenderPass(PassSetup::From(srcTexture));
  const Id wide = gfx->CreateRenderPass(PassSetup::From(RenderTarget(w, h)));
  const Id tall = gfx->CreateRenderPass(PassSetup::From(RenderTarget(h, w)));

  struct Mode {
    BlitTransMode::Code mode;
    int cvCode;  // cv::RotateFlags, or -1 - flipCode for a flip, or -100 for none
  };
  const Mode modes[] = {
      {BlitTransMode::None, -100},
      {BlitTransMode::Rotate90, cv::ROTATE_90_CLOCKWISE},
      {BlitTransMode::Rotate180, cv::ROTATE_180},
      {BlitTransMode::Rotate270, cv::ROTATE_90_COUNTERCLOCKWISE},
      {BlitTransMode::FlipHorizontal, -1 - 1},
      {BlitTransMode::FlipVertical, -1 - 0},
  };
  const struct {
    ColorChannelPolicy::Code policy;
    int order[4];  // output channel c takes input channel order[c]
  } policies[] = {{ColorChannelPolicy::Keep, {0, 1, 2, 3}},
                  {ColorChannelPolicy::SwapRB, {2, 1, 0, 3}},
                  {ColorChannelPolicy::RotateToARGB, {3, 0, 1, 2}}};

  GLint before[6];
  glGetIntegerv(GL_CURRENT_PROGRAM, &before[0]);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &before[1]);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &before[2]);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &before[3]);
  glGetIntegerv(GL_SAMPLER_BINDING, &before[4]);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &before[5]);
  GLint viewportBefore[4];
  glGetIntegerv(GL_VIEWPORT, viewportBefore);
  const bool blendBefore = glIsEnabled(GL_BLEND), scissorBefore = glIsEnabled(GL_SCISSOR_TEST);

  for (const Mode& m : modes) {
    cv::Mat turned;
    if (m.cvCode == -100)
      turned = source.clone();
    else if (m.cvCode < 0)
      cv::flip(source, turned, -1 - m.cvCode);
    else
      cv::rotate(source, turned, m.cvCode);
    const bool quarter = m.mode == BlitTransMode::Rotate90 || m.mode == BlitTransMode::Rotate270;
    const Id dst = quarter ? tall : wide;
    const int dw = quarter ? h : w, dh = quarter ? w : h;
    for (const auto& p : policies) {
      SCOPED_TRACE(std::to_string(m.mode) + "/" + std::to_string(p.policy));
      cv::Mat expected(turned.size(), CV_8UC4);
      const int fromTo[8] = {p.order[0], 0, p.order[1], 1, p.order[2], 2, p.order[3], 3};
      cv::mixChannels(&turned, 1, &expected, 1, fromTo, 4);
      gfx->Blit(0, 0, w, h, 0, 0, dw, dh, srcPass, dst, m.mode, p.policy);
      EXPECT_LE(MaxDifference(Read(dst, dw, dh), expected), 1);
    }
  }

  GLint after[6];
  glGetIntegerv(GL_CURRENT_PROGRAM, &after[0]);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &after[1]);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &after[2]);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &after[3]);
  glGetIntegerv(GL_SAMPLER_BINDING, &after[4]);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &after[5]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(after[i], before[i]) << i;
  GLint viewportAfter[4];
  glGetIntegerv(GL_VIEWPORT, viewportAfter);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(viewportAfter[i], viewportBefore[i]);
  EXPECT_EQ(glIsEnabled(GL_BLEND), blendBefore);
  EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST), scissorBefore);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Passes destroyed by their label leave stale Ids behind: a blit between two of them copies
// nothing, where it stopped the process; one stale side still stands for the display.
TEST_F(GfxDrawTest, StalePassesBlitNothingAndNameNoGlObjects) {
  const ResourceLabel label = gfx->PushResourceLabel();
  const Id a = gfx->CreateRenderPass(PassSetup::From(RenderTarget(2, 2)));
  const Id b = gfx->CreateRenderPass(PassSetup::From(RenderTarget(2, 2)));
  const Id staleTexture = RenderTarget(2, 2);
  gfx->PopResourceLabel();
  gfx->DestroyResources(label);
  gfx->GarbageCollect();
  ASSERT_EQ(gfx->QueryResourceInfo(a).State, ResourceState::InvalidState);
  gfx->Blit(0, 0, 2, 2, 0, 0, 2, 2, a, b);
  gfx->Blit(0, 0, 2, 2, 0, 0, 2, 2, Id(), Id());
  // Their native names are none, where the query stopped the process too.
  const ResourceNativeInfo stale = gfx->QueryResourceNativeInfo(a);
  EXPECT_EQ(stale.Type, GfxResourceType::RenderPass);
  EXPECT_EQ(stale.GLFramebuffer, 0u);
  EXPECT_EQ(stale.NumAttachments, 0);
  EXPECT_EQ(gfx->QueryResourceNativeInfo(staleTexture).GLTexture, 0u);

  const Id live = gfx->CreateRenderPass(PassSetup::From(RenderTarget(2, 2)));
  gfx->BeginPass(live, PassClearValues::Clear(glm::vec4(0, 1, 0, 1)));
  gfx->EndPass();
  gfx->BeginPass(PassClearValues::Clear(glm::vec4(1, 0, 0, 1)));
  gfx->EndPass();
  gfx->Blit(0, 0, 2, 2, 0, 0, 2, 2, a, live);
  EXPECT_EQ(Read(live, 2, 2)[0], 255);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A drawn blit copies colour whatever depth test the last pipeline left: into a pass whose depth
// buffer holds nearer geometry it was hidden, and where it drew it wrote its own depth, on which a
// later draw failed. The framebuffer blit (no transform) never tested depth.
TEST_F(GfxDrawTest, DrawnBlitsIgnoreTheLastPipelinesDepthTest) {
  const Id source = gfx->CreateRenderPass(PassSetup::From(RenderTarget(4, 4)));
  const Id target = RenderTarget(4, 4, PixelFormat::RGBA8, PixelFormat::DEPTH);
  const Id pass = gfx->CreateRenderPass(PassSetup::From(target, target));
  PipelineSetup depthOnly;
  depthOnly.DepthStencilState.DepthCmpFunc = CompareFunc::Less;
  depthOnly.DepthStencilState.DepthWriteEnabled = true;
  depthOnly.BlendState.ColorWriteMask = PixelChannel::None;
  const Id near = Pipeline(testing_gl::FlatShader("near"), depthOnly);
  PipelineSetup lessEqual;
  lessEqual.DepthStencilState.DepthCmpFunc = CompareFunc::LessEqual;
  const Id far = Pipeline(testing_gl::FlatShader("far"), lessEqual);
  const float red[4] = {1, 0, 0, 1};
  for (const BlitTransMode::Code mode : {BlitTransMode::None, BlitTransMode::Rotate180}) {
    SCOPED_TRACE(mode);
    gfx->BeginPass(source, PassClearValues::Clear(glm::vec4(0, 1, 0, 1)));
    gfx->EndPass();
    // Left half: geometry nearer than the blit's quad; the right half keeps the cleared depth.
    gfx->BeginPass(pass, PassClearValues::Clear(glm::vec4(0, 0, 1, 1), 1.0f, 0));
    DrawWith(near, Quad(-1, -1, 0, 1, -0.5f), White(), red);
    gfx->EndPass();
    gfx->Blit(0, 0, 4, 4, 0, 0, 4, 4, source, pass, mode);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    std::vector<uint8_t> pixels = Read(pass, 4, 4);
    for (const int x : {0, 3}) {
      SCOPED_TRACE(x);
      EXPECT_EQ(pixels[4 * x + 1], 255);
      EXPECT_EQ(pixels[4 * x + 2], 0);
    }
    // The right half's depth is still the cleared one, which a draw behind the quad passes.
    gfx->BeginPass(pass, PassClearValues::Load());
    DrawWith(far, Quad(0, -1, 1, 1, 0.5f), White(), red);
    gfx->EndPass();
    pixels = Read(pass, 4, 4);
    EXPECT_EQ(pixels[4 * 3], 255);
    EXPECT_EQ(pixels[4 * 3 + 1], 0);
    gfx->CommitFrame();
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GfxDrawTest, ExternalTexturesHaveNoBlitProgram) {
  GLuint name = 0;
  glGenTextures(1, &name);
  _priv::OpenGLBlitter blitter;
  _priv::gfxPointers ptrs;
  ptrs.displayManager = &State().displayManager;
  blitter.setup(ptrs);
  _priv::OpenGLBlitter::BlitArgs args;
  args.source.colorTexture = name;
  args.source.colorTextureType = GL_TEXTURE_EXTERNAL_OES;
  args.source.x1 = args.source.y1 = args.destination.x1 = args.destination.y1 = 1;
  args.source.width = args.source.height = 1;
  args.destination.fbo = 0;
  CaptureStdout();
  blitter.blit(args);
  EXPECT_EQ(GetCapturedStdout(),
            "Blit program for texture type: " + std::to_string(GL_TEXTURE_EXTERNAL_OES) +
                " not created. Blit fail.\n");
  blitter.discard();
  glDeleteTextures(1, &name);
}

// Entry points replaced by counting trampolines for the span of a test.
int gCalls = 0;
template <auto* Slot, typename F = std::remove_pointer_t<decltype(Slot)>>
struct Hook;
template <auto* Slot, typename R, typename... A>
struct Hook<Slot, R (*)(A...)> {
  static inline R (*original)(A...) = nullptr;
  static R call(A... a) {
    ++gCalls;
    return original(a...);
  }
  static void Install() {
    original = *Slot;
    *Slot = &call;
  }
  static void Remove() { *Slot = original; }
};

// clang-format off
#define QEL_HOOKED(X) \
  X(glUseProgram) \
  X(glBindBuffer) \
  X(glVertexAttribPointer) \
  X(glEnableVertexAttribArray) \
  X(glDisableVertexAttribArray) \
  X(glEnable) \
  X(glDisable) \
  X(glBlendFuncSeparate) \
  X(glBlendEquationSeparate) \
  X(glColorMask) \
  X(glDepthFunc) \
  X(glDepthMask) \
  X(glStencilFuncSeparate) \
  X(glStencilOpSeparate) \
  X(glStencilMaskSeparate) \
  X(glBlendColor) \
  X(glCullFace) \
  X(glVertexAttribDivisor) \
  X(glActiveTexture) \
  X(glBindTexture) \
  X(glViewport) \
  X(glScissor)
// clang-format on
#define QEL_INSTALL(name) Hook<&name>::Install();
#define QEL_REMOVE(name) Hook<&name>::Remove();

TEST_F(GfxDrawTest, StateCacheIssuesNothingForARepeatedApply) {
  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(16, 1080)));
  PipelineSetup blueprint;
  blueprint.BlendState.BlendEnabled = true;
  blueprint.DepthStencilState.StencilEnabled = true;
  blueprint.RasterizerState.CullFaceEnabled = true;
  const Id pipeline = Pipeline(testing_gl::TexturedShader("cached"), blueprint);
  DrawBindings bindings;
  bindings.Pipeline = pipeline;
  bindings.Meshes[0] = Quad(-1, -1, 1, 1, 0);
  bindings.FSTextures[0] = White();

  gfx->BeginPass(pass);
  gfx->ApplyDrawResources(bindings);
  gfx->ApplyViewPort(0, 0, 16, 100, true);
  QEL_HOOKED(QEL_INSTALL)
  gCalls = 0;
  gfx->ApplyDrawResources(bindings);
  gfx->ApplyViewPort(0, 0, 16, 100, true);
  const int repeated = gCalls;
  gfx->ApplyScissorRect(0, 0, 16, 100, true);
  const int scissor = gCalls - repeated;
  QEL_HOOKED(QEL_REMOVE)
  EXPECT_EQ(repeated, 0);
  EXPECT_EQ(scissor, 1);
  GLint box[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(box[1], 980);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[1], 980);
  gfx->EndPass();
  gfx->CommitFrame();
}

// Sub-regions of an 8 x 4 source on every path: the framebuffer blit, the draw from a pass (turns,
// flips, channel orders, a mirrored destination) and the draw from a framebuffer without a texture,
// as the display is, which goes through a transient copy of the whole surface. Each picture is the
// source's region as OpenCV crops, turns and reorders it; the hooked draw call tells which path
// ran.
TEST_F(GfxDrawTest, SubRegionsBlitTheirOwnTexelsOnEveryPath) {
  constexpr int w = 8, h = 4;
  const cv::Mat source = RandomImage(h, w, CV_8UC4, 5);
  const Id srcTexture = gfx->CreateTexture(TextureSetup::RenderTarget2D(w, h));
  ImageDataInfo info;
  info.NumFaces = info.NumMipMaps = 1;
  gfx->UpdateTexture(srcTexture, source.data, info);
  const Id srcPass = gfx->CreateRenderPass(PassSetup::From(srcTexture));
  // The display of an offscreen set-up is a 1 x 1 surface: the untextured source is the source
  // pass's framebuffer, handed to a blitter of our own without its texture.
  _priv::gfxPointers pointers;
  pointers.displayManager = &State().displayManager;
  _priv::OpenGLBlitter blitter;
  blitter.setup(pointers);

  const struct {
    const char* name;
    bool untextured;
    cv::Rect region;
    int dst[4];  // x0, y0, x1, y1; x1 < x0 mirrors
    BlitTransMode::Code mode;
    ColorChannelPolicy::Code policy;
    bool draws;
  } cases[] = {
      {"framebuffer blit",
       false,
       {4, 0, 4, 4},
       {0, 0, 4, 4},
       BlitTransMode::None,
       ColorChannelPolicy::Keep,
       false},
      {"framebuffer blit, inner rows",
       false,
       {2, 1, 4, 2},
       {0, 0, 4, 2},
       BlitTransMode::None,
       ColorChannelPolicy::Keep,
       false},
      {"swap red and blue",
       false,
       {4, 0, 4, 4},
       {0, 0, 4, 4},
       BlitTransMode::None,
       ColorChannelPolicy::SwapRB,
       true},
      {"quarter turn",
       false,
       {2, 1, 4, 2},
       {0, 0, 2, 4},
       BlitTransMode::Rotate90,
       ColorChannelPolicy::Keep,
       true},
      {"vertical flip to ARGB",
       false,
       {1, 1, 6, 2},
       {0, 0, 6, 2},
       BlitTransMode::FlipVertical,
       ColorChannelPolicy::RotateToARGB,
       true},
      {"mirrored destination",
       false,
       {3, 0, 4, 4},
       {4, 0, 0, 4},
       BlitTransMode::None,
       ColorChannelPolicy::SwapRB,
       true},
      {"untextured, swap red and blue",
       true,
       {4, 0, 4, 4},
       {0, 0, 4, 4},
       BlitTransMode::None,
       ColorChannelPolicy::SwapRB,
       true},
      {"untextured, half turn",
       true,
       {2, 1, 4, 2},
       {0, 0, 4, 2},
       BlitTransMode::Rotate180,
       ColorChannelPolicy::Keep,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat expected = source(c.region).clone();
    if (c.mode == BlitTransMode::Rotate90) cv::rotate(expected, expected, cv::ROTATE_90_CLOCKWISE);
    if (c.mode == BlitTransMode::Rotate180) cv::rotate(expected, expected, cv::ROTATE_180);
    if (c.mode == BlitTransMode::FlipVertical) cv::flip(expected, expected, 0);
    if (c.dst[2] < c.dst[0]) cv::flip(expected, expected, 1);
    const int order[3][4] = {{0, 1, 2, 3}, {2, 1, 0, 3}, {3, 0, 1, 2}};
    const int* o = order[c.policy];
    const int fromTo[8] = {o[0], 0, o[1], 1, o[2], 2, o[3], 3};
    cv::Mat reordered(expected.size(), CV_8UC4);
    cv::mixChannels(&expected, 1, &reordered, 1, fromTo, 4);

    const int dw = reordered.cols, dh = reordered.rows;
    const Id dst = gfx->CreateRenderPass(PassSetup::From(RenderTarget(dw, dh)));
    const cv::Rect& r = c.region;
    Hook<&glDrawArrays>::Install();
    gCalls = 0;
    if (c.untextured) {
      _priv::OpenGLBlitter::BlitArgs args;
      args.source.fbo = gfx->QueryResourceNativeInfo(srcPass).GLFramebuffer;
      args.source.colorTextureType = GL_TEXTURE_2D;
      args.source.x0 = r.x, args.source.y0 = r.y;
      args.source.x1 = r.x + r.width, args.source.y1 = r.y + r.height;
      args.source.width = w, args.source.height = h;
      const ResourceNativeInfo to = gfx->QueryResourceNativeInfo(dst);
      args.destination.colorTexture = to.Attachments[0].GLTexture;
      args.destination.fbo = to.GLFramebuffer;
      args.destination.colorTextureType = GL_TEXTURE_2D;
      args.destination.x0 = c.dst[0], args.destination.y0 = c.dst[1];
      args.destination.x1 = c.dst[2], args.destination.y1 = c.dst[3];
      args.destination.width = dw, args.destination.height = dh;
      args.filter = GL_LINEAR;
      args.transMode = c.mode;
      args.colorChannelPolicy = c.policy;
      blitter.blit(args);
    } else {
      gfx->Blit(r.x, r.y, r.x + r.width, r.y + r.height, c.dst[0], c.dst[1], c.dst[2], c.dst[3],
                srcPass, dst, c.mode, c.policy);
    }
    const int draws = gCalls;
    Hook<&glDrawArrays>::Remove();
    EXPECT_EQ(draws, c.draws ? 1 : 0);
    EXPECT_LE(MaxDifference(Read(dst, dw, dh), reordered), 1);
  }
  blitter.discard();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Rectangles given from the top are flipped in 64 bits and kept within the int range, and a
// blit's destination corners may lie as far apart as ints go, where both overflowed.
TEST_F(GfxDrawTest, RectanglesAtTheEdgesOfTheIntRangeOverflowNothing) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(4, 4)));
  gfx->BeginPass(pass);
  const struct {
    int32_t y, height, bottom;
  } flips[] = {
      {kMin, kMax, 5},     // 4 - kMin - kMax, within the range
      {kMin, 0, kMax},     // past the top of the range
      {kMax, kMax, kMin},  // past its bottom
      {1, 2, 1},
  };
  for (const auto& f : flips) {
    SCOPED_TRACE(testing::Message() << f.y << " " << f.height);
    // GL keeps a viewport's origin within its own bounds, a scissor box's not.
    gfx->ApplyViewPort(0, f.y, 4, f.height, true);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (f.bottom == 5 || f.bottom == 1) {
      EXPECT_EQ(viewport[1], f.bottom);
    }
    gfx->ApplyScissorRect(0, f.y, 4, f.height, true);
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[1], f.bottom);
  }
  gfx->EndPass();

  const Id source = gfx->CreateRenderPass(PassSetup::From(RenderTarget(4, 4)));
  for (const BlitTransMode::Code mode : {BlitTransMode::None, BlitTransMode::Rotate90}) {
    gfx->Blit(0, 0, 4, 4, kMin, kMin, kMax, kMax, source, pass, mode);
    gfx->Blit(0, 0, 4, 4, kMax, 0, kMin, 4, source, pass, mode);
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GfxDrawTest, DrawsAreSkippedWithoutTheirResources) {
  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(2, 2)));
  // Two mesh slots: slot 1 carries the texture coordinates, and no mesh is given for it.
  PipelineSetup setup;
  setup.Shader = gfx->CreateShader(testing_gl::TexturedShader("split"));
  setup.Layouts[0] = VertexLayout({{VertexAttr::Position, VertexFormat::Float3}});
  setup.Layouts[1] = VertexLayout({{VertexAttr::TexCoord0, VertexFormat::Float2}});
  const Id split = gfx->CreatePipeline(setup);
  ASSERT_EQ(gfx->QueryResourceInfo(split).State, ResourceState::Valid);
  DrawBindings bindings;
  bindings.Pipeline = split;
  bindings.Meshes[0] = Quad(-1, -1, 1, 1, 0);
  gfx->BeginPass(pass, PassClearValues::Clear(glm::vec4(0, 0, 0, 0)));
  gfx->ApplyDrawResources(bindings);
  EXPECT_EQ(State().renderer.currentPipeline(), nullptr);
  gfx->Draw(0, 1);
  gfx->EndPass();
  EXPECT_EQ(Read(pass, 2, 2), std::vector<uint8_t>(16, 0));

  // A pipeline whose shader went with the shader's label draws nothing, even once a new shader
  // takes the freed slot: it drew with program 0, a GL error.
  const ResourceLabel shaderLabel = gfx->PushResourceLabel();
  ShaderSetup doomedSetup = testing_gl::TexturedShader("doomed");
  // Shared shaders outlive their labels.
  doomedSetup.Locator = Locator::MakeNonShared("doomed");
  const Id doomed = gfx->CreateShader(doomedSetup);
  gfx->PopResourceLabel();
  const Id orphan = gfx->CreatePipeline(PipelineSetup::FromVertexLayout(kQuadLayout, doomed));
  ASSERT_EQ(gfx->QueryResourceInfo(orphan).State, ResourceState::Valid);
  gfx->DestroyResources(shaderLabel);
  gfx->GarbageCollect();
  ASSERT_EQ(gfx->QueryResourceInfo(doomed).State, ResourceState::InvalidState);
  for (const bool slotTaken : {false, true}) {
    SCOPED_TRACE(slotTaken);
    if (slotTaken) gfx->CreateShader(testing_gl::TexturedShader("newcomer"));
    bindings = DrawBindings();
    bindings.Pipeline = orphan;
    bindings.Meshes[0] = Quad(-1, -1, 1, 1, 0);
    bindings.FSTextures[0] = White();
    gfx->BeginPass(pass, PassClearValues::Clear(glm::vec4(0, 0, 0, 0)));
    gfx->ApplyDrawResources(bindings);
    EXPECT_EQ(State().renderer.currentPipeline(), nullptr);
    gfx->Draw(0, 1);
    gfx->EndPass();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(Read(pass, 2, 2), std::vector<uint8_t>(16, 0));
  }

  // A pipeline whose shader is missing, and a pass without a colour texture, fail.
  EXPECT_EQ(gfx->QueryResourceInfo(gfx->CreatePipeline(PipelineSetup::FromShader(Id()))).State,
            ResourceState::Failed);
  const Id depthOnly = RenderTarget(4, 4, PixelFormat::None, PixelFormat::DEPTHSTENCIL);
  EXPECT_EQ(gfx->QueryResourceInfo(depthOnly).State, ResourceState::Valid);
  EXPECT_EQ(gfx->QueryResourceInfo(gfx->CreateRenderPass(PassSetup::From(Id(), depthOnly))).State,
            ResourceState::Failed);
  // A depth-only target as colour attachment attaches no image: incomplete, so refused.
  CaptureStdout();
  const Id incomplete = gfx->CreateRenderPass(PassSetup::From(depthOnly));
  EXPECT_NE(GetCapturedStdout().find("framebuffer completeness check failed with "
                                     "'GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT'"),
            std::string::npos);
  EXPECT_EQ(gfx->QueryResourceInfo(incomplete).State, ResourceState::Failed);
  EXPECT_EQ(State().resourceContainer.RenderPasses().SlotAt(incomplete.slot()).glFramebuffer, 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GfxDrawTest, CubeFacesArrayLayersAndTheirMipLevels) {
  constexpr int size = 4;
  const Id cube = gfx->CreateTexture(
      TextureSetup::EmptyCube(size, size, 1, PixelFormat::RGBA8, Usage::Dynamic));
  std::vector<uint8_t> faces(6 * size * size * 4);
  ImageDataInfo info;
  info.NumFaces = 6;
  info.NumMipMaps = 1;
  for (int f = 0; f < 6; ++f) {
    info.Offsets[f][0] = f * size * size * 4;
    std::fill_n(faces.begin() + info.Offsets[f][0], size * size * 4, uint8_t(10 * (f + 1)));
  }
  gfx->UpdateTexture(cube, faces.data(), info);

  const Id array = gfx->CreateTexture(
      TextureSetup::EmptyArray(size, size, 3, 2, PixelFormat::R8, Usage::Dynamic));
  std::vector<uint8_t> layers(3 * size * size + 3 * 2 * 2);
  for (size_t i = 0; i < layers.size(); ++i) layers[i] = uint8_t(i);
  ImageDataInfo arrayInfo;
  arrayInfo.NumFaces = 1;
  arrayInfo.NumMipMaps = 2;
  arrayInfo.Offsets[0][1] = 3 * size * size;
  gfx->UpdateTexture(array, layers.data(), arrayInfo);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  const ResourceNativeInfo cubeNative = gfx->QueryResourceNativeInfo(cube);
  glBindTexture(GL_TEXTURE_CUBE_MAP, cubeNative.GLTexture);
  std::vector<uint8_t> face(size * size * 4);
  for (int f = 0; f < 6; ++f) {
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA, GL_UNSIGNED_BYTE, face.data());
    EXPECT_EQ(face[5], 10 * (f + 1)) << f;
  }
  const ResourceNativeInfo arrayNative = gfx->QueryResourceNativeInfo(array);
  glBindTexture(GL_TEXTURE_2D_ARRAY, arrayNative.GLTexture);
  GLint depthAtLevel1 = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D_ARRAY, 1, GL_TEXTURE_DEPTH, &depthAtLevel1);
  EXPECT_EQ(depthAtLevel1, 3);
  std::vector<uint8_t> level1(3 * 2 * 2);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D_ARRAY, 1, GL_RED, GL_UNSIGNED_BYTE, level1.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  EXPECT_EQ(level1, std::vector<uint8_t>(layers.begin() + 48, layers.end()));
  gfx->ResetStateCache();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A triangle over half of a 64 x 64 target, four samples a pixel: coverage within 1 %.
// The textured shader binds the vertex block at slot 0 and the fragment block at slot 0, which
// sits fourth after the vertex stage's four slots: a slot past a stage's four, or a stage that is
// none, must not reach either block.
TEST_F(GfxDrawTest, UniformBlocksOutsideTheStageTablesUploadNothing) {
  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(2, 2)));
  const Id pipeline = Pipeline(testing_gl::TexturedShader("slots"));
  const Id quad = Quad(-1, -1, 1, 1, 0), white = White();
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
  // So are blocks without data or without one whole vector.
  const struct {
    ShaderStage::Code stage;
    int32_t slot;
    const float* data;
    int32_t byteSize;
  } cases[] = {{ShaderStage::VS, 4, green, 16},
               {ShaderStage::VS, -1, green, 16},
               {ShaderStage::FS, 4, green, 16},
               {ShaderStage::FS, 1000, green, 16},
               {ShaderStage::NumShaderStages, 0, green, 16},
               {ShaderStage::InvalidShaderStage, 4, green, 16},
               {ShaderStage::FS, 0, nullptr, 16},
               {ShaderStage::FS, 0, green, 15},
               {ShaderStage::FS, 0, green, -16}};
  for (const auto& c : cases) {
    gfx->BeginPass(pass, PassClearValues::Clear(glm::vec4(0, 0, 0, 0)));
    DrawBindings bindings;
    bindings.Pipeline = pipeline;
    bindings.Meshes[0] = quad;
    bindings.FSTextures[0] = white;
    gfx->ApplyDrawResources(bindings);
    const float vs[4] = {0, 0, 0, 0};
    gfx->ApplyUniformBlock(ShaderStage::VS, 0, 0, reinterpret_cast<const uint8_t*>(vs), 16);
    gfx->ApplyUniformBlock(ShaderStage::FS, 0, 0, reinterpret_cast<const uint8_t*>(red), 16);
    gfx->ApplyUniformBlock(c.stage, c.slot, 0, reinterpret_cast<const uint8_t*>(c.data),
                           c.byteSize);
    gfx->Draw(0, 1);
    gfx->EndPass();
    const std::vector<uint8_t> pixels = Read(pass, 2, 2);
    EXPECT_EQ(pixels[0], 255) << c.stage << " " << c.slot << " " << c.byteSize;
    EXPECT_EQ(pixels[1], 0) << c.stage << " " << c.slot << " " << c.byteSize;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.stage << " " << c.slot << " " << c.byteSize;
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GfxDrawTest, MultisampledTriangleCoversItsArea) {
  constexpr int size = 64;
  const Id target = RenderTarget(size, size, PixelFormat::RGBA8, PixelFormat::None, 4);
  const Id pass = gfx->CreateRenderPass(PassSetup::From(target));
  const ResourceNativeInfo native = gfx->QueryResourceNativeInfo(pass);
  EXPECT_TRUE(native.IsMSAA);
  EXPECT_NE(native.Attachments[0].GLResolveFramebuffer, 0u);

  const float v[9] = {-1, -1, 0, 1, -1, 0, -1, 0.5f, 0};
  MeshSetup mesh = MeshSetup::FromData();
  mesh.Layout = VertexLayout({{VertexAttr::Position, VertexFormat::Float3}});
  mesh.NumVertices = 3;
  mesh.AddPrimitiveGroup(PrimitiveGroup(0, 3));
  PipelineSetup setup;
  setup.Shader = gfx->CreateShader(testing_gl::FlatShader("flat"));
  setup.Layouts[0] = mesh.Layout;
  setup.RasterizerState.SampleCount = 4;
  DrawBindings bindings;
  bindings.Pipeline = gfx->CreatePipeline(setup);
  bindings.Meshes[0] = gfx->CreateMesh(mesh, v, sizeof v);
  gfx->BeginPass(pass, PassClearValues::Clear(glm::vec4(0, 0, 0, 1)));
  gfx->ApplyDrawResources(bindings);
  const float white[4] = {1, 1, 1, 1};
  gfx->ApplyUniformBlock(ShaderStage::FS, 0, 0, reinterpret_cast<const uint8_t*>(white), 16);
  gfx->Draw(0, 1);
  gfx->EndPass();
  const std::vector<uint8_t> pixels = Read(pass, size, size);
  double covered = 0;
  for (int i = 0; i < size * size; ++i) covered += pixels[i * 4] / 255.0;
  // Legs of 2 and 1.5 in clip space: 0.375 of the 2 x 2 square.
  const double area = 0.375 * size * size;
  EXPECT_NEAR(covered, area, 0.01 * area);
  bool partial = false;
  for (int i = 0; i < size * size; ++i) partial |= pixels[i * 4] > 0 && pixels[i * 4] < 255;
  EXPECT_TRUE(partial);
}

TEST_F(GfxDrawTest, ReadFrameFlipSwapsRowPairs) {
  const Id target = RenderTarget(2, 5);
  const Id pass = gfx->CreateRenderPass(PassSetup::From(target));
  std::vector<uint8_t> rows(2 * 5 * 4);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i / 8);
  ImageDataInfo info;
  info.NumFaces = info.NumMipMaps = 1;
  gfx->UpdateTexture(target, rows.data(), info);
  gfx->SetReadFrameFlip(true);
  const std::vector<uint8_t> flipped = Read(pass, 2, 5);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(flipped[r * 8], 4 - r);
  gfx->SetReadFrameFlip(false);
  EXPECT_EQ(Read(pass, 2, 5), rows);
}

// A pass with one colour attachment, plain and multisampled: another attachment index reads
// nothing, where GL read the attachment selected before or a resolve framebuffer past the table.
TEST_F(GfxDrawTest, ReadFrameOfAnAttachmentThePassHasNotLeavesTheDestination) {
  for (const int32_t samples : {1, 4}) {
    const Id pass = gfx->CreateRenderPass(
        PassSetup::From(RenderTarget(2, 2, PixelFormat::RGBA8, PixelFormat::None, samples)));
    gfx->BeginPass(pass, PassClearValues::Clear(glm::vec4(1, 0, 0, 1)));
    gfx->EndPass();
    for (const int32_t index : {1, 3, 4, -1}) {
      std::vector<uint8_t> pixels(16, 0xAB);
      gfx->ReadFrame(0, 0, 2, 2, PixelFormat::RGBA8, pixels.data(), pass, index);
      EXPECT_EQ(pixels, std::vector<uint8_t>(16, 0xAB)) << samples << " " << index;
    }
    std::vector<uint8_t> pixels(16, 0xAB);
    gfx->ReadFrame(0, 0, 2, 2, PixelFormat::RGBA8, pixels.data(), pass, 0);
    EXPECT_EQ(pixels[0], 255) << samples;
    EXPECT_EQ(pixels[1], 0) << samples;
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  // With the flip set, an empty region has no rows to exchange.
  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(2, 2)));
  gfx->SetReadFrameFlip(true);
  std::vector<uint8_t> pixels(16, 0xAB);
  gfx->ReadFrame(0, 0, 0, 2, PixelFormat::RGBA8, pixels.data(), pass);
  gfx->ReadFrame(0, 0, 2, 0, PixelFormat::RGBA8, pixels.data(), pass);
  EXPECT_EQ(pixels, std::vector<uint8_t>(16, 0xAB));
}

// GL reads pixels back, never blocks: a compressed format or a code that names no format reads
// nothing, flipped or not, where asking GL for its type stopped the process.
TEST_F(GfxTest, ReadFrameOfAFormatWithoutPixelsLeavesTheDestination) {
  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(2, 2)));
  for (const bool flip : {false, true}) {
    gfx->SetReadFrameFlip(flip);
    for (const PixelFormat::Code format :
         {PixelFormat::DXT1, PixelFormat::ETC2_RGB8, PixelFormat::None, PixelFormat::Code(-1)}) {
      SCOPED_TRACE(testing::Message() << "format " << format << ", flip " << flip);
      std::vector<uint8_t> pixels(16, 0xAB);
      CaptureStdout();
      gfx->ReadFrame(0, 0, 2, 2, format, pixels.data(), pass);
      EXPECT_NE(GetCapturedStdout().find("cannot be read back"), std::string::npos);
      EXPECT_EQ(pixels, std::vector<uint8_t>(16, 0xAB));
    }
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Without a destination nothing is read, flipped or not, from a pass or from the display, where
// the flip exchanged rows through the null pointer and stopped the process.
TEST_F(GfxTest, ReadFrameWithoutADestinationReadsNothing) {
  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(4, 4)));
  for (const bool flip : {false, true}) {
    for (const Id& from : {pass, Id::InvalidId()}) {
      SCOPED_TRACE(testing::Message() << "flip " << flip << ", pass " << from.IsValid());
      gfx->SetReadFrameFlip(flip);
      CaptureStdout();
      gfx->ReadFrame(0, 0, 4, 4, PixelFormat::RGBA8, nullptr, from);
      EXPECT_NE(GetCapturedStdout().find("no destination"), std::string::npos);
    }
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// In a process where no display has loaded the entry points a fence stays empty, where Insert
// called the missing GL function.
TEST(GfxFence, WithoutEntryPointsAFenceStaysEmpty) {
  support::ExpectInChild([] {
    GpuFence fence;
    fence.Insert();
    return !fence.IsValid() && fence.CpuWait(0) == SyncWaitState::WaitFailed &&
           fence.CpuWaitKeep(0) == SyncWaitState::WaitFailed;
  });
}

TEST_F(GfxTest, FencesWaitOnceOrKeepWhatHasNotSignalled) {
  GpuFence fence;
  // A wait with nothing to wait on, before Insert or after the one wait, fails; it stopped the
  // process.
  EXPECT_EQ(fence.CpuWait(0), SyncWaitState::WaitFailed);
  EXPECT_EQ(fence.CpuWaitKeep(0), SyncWaitState::WaitFailed);
  fence.Insert();
  EXPECT_TRUE(fence.IsValid());
  const SyncWaitState::Code state = fence.CpuWait(1000000000);
  EXPECT_TRUE(state == SyncWaitState::ConditionSatisfied ||
              state == SyncWaitState::AlreadySignaled);
  EXPECT_FALSE(fence.IsValid());
  EXPECT_EQ(fence.CpuWait(1000000000), SyncWaitState::WaitFailed);

  // Behind a heavy clear, a zero timeout may find the fence pending: then it stays.
  const Id pass = gfx->CreateRenderPass(PassSetup::From(RenderTarget(4096, 4096)));
  for (int i = 0; i < 8; ++i) {
    gfx->BeginPass(pass);
    gfx->EndPass();
  }
  fence.Insert();
  for (int tries = 0; fence.IsValid() && tries < 10000; ++tries) {
    const SyncWaitState::Code keep = fence.CpuWaitKeep(0);
    EXPECT_EQ(fence.IsValid(), keep == SyncWaitState::TimeoutExpired);
    if (keep == SyncWaitState::TimeoutExpired) fence.CpuWaitKeep(1000000);
  }
  EXPECT_FALSE(fence.IsValid());
  fence.Insert();
  fence.Clear();
  EXPECT_FALSE(fence.IsValid());
}

}  // namespace
}  // namespace qelengine
