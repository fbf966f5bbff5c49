/*
 * Runs the GL backend against a live context at both ends of its work. One test walks the loader's
 * entry-point table and compares the capability answers with what this context must offer; the
 * other sends random pixels through texture, shader, pipeline and offscreen pass and reads them
 * back. Both finish by asking glGetError, so a GL error left behind by an earlier call fails the
 * test.
 */
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/gfx/gl/gl.h"
#include "engine/gfx/gl/gl_caps.h"
#include "engine/gfx/gl/gl_loader.h"
#include "gl_fixture.h"

namespace qelengine {
namespace {

using testing_gl::GfxTest;

TEST_F(GfxTest, LoaderAndCapabilitiesOfTheContext) {
  int32_t missing = 0, loaded = 0;
  for (int32_t i = 0; i < _priv::numGLEntryPoints(); ++i) {
    const _priv::glEntryPoint& entry = _priv::glEntryPoints()[i];
    if (*entry.slot) ++loaded;
    // An empty slot is a failure only for a required entry point; an optional one merely does not
    // add to the loaded count.
    if (entry.required && !*entry.slot) ++missing;
  }
  EXPECT_EQ(missing, 0);
  // A lower bound, so a driver that fills further optional slots passes as well.
  EXPECT_GE(loaded, 283 + 34);
  using _priv::glCaps;
  EXPECT_TRUE(glCaps::IsValid());
  EXPECT_EQ(glCaps::GetFlavour(), glCaps::GL_3_3_CORE);
  EXPECT_GE(glCaps::MaxTextureSize(), 4096);
  const struct {
    int code;
    bool answer;
  } features[] = {{0, true},   {1, false},  {3, false},  {4, true},  {5, false}, {6, true},
                  {7, true},   {8, false},  {9, true},   {13, true}, {14, true}, {15, true},
                  {16, false}, {17, false}, {18, false}, {-1, false}};
  // The cast lets the table ask for -1, a code outside the enumeration, which has to be answered
  // with false.
  for (const auto& f : features)
    EXPECT_EQ(gfx->QueryFeature(GfxFeature::Code(f.code)), f.answer) << f.code;
  EXPECT_TRUE(glCaps::HasTextureFormat(PixelFormat::BGRA8));
  EXPECT_FALSE(glCaps::HasTextureFormat(PixelFormat::ETC2_RGB8));
  for (const int code : {-1, int(PixelFormat::None), 99})
    EXPECT_FALSE(glCaps::HasTextureFormat(PixelFormat::Code(code))) << code;
  glCaps::EnableDebugOutput(3);
  EXPECT_FALSE(glCaps::IsDebugOutputEnabled());
  EXPECT_EQ(gfx->QueryCapability(0), glCaps::MaxTextureSize());
  EXPECT_FALSE(gfx->QueryRendererName().empty());
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A textured quad into an offscreen pass: with nearest sampling every pixel is the source's.
TEST_F(GfxTest, TexturedQuadReadsBackTheSourceExactly) {
  constexpr int32_t w = 8, h = 6;
  // The fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
  std::mt19937 random(7);
  std::vector<uint8_t> source(w * h * 4);
  for (uint8_t& b : source) b = uint8_t(random());
  const Id texture = gfx->CreateTexture(TextureSetup::FromPixelData(w, h, 1, PixelFormat::RGBA8),
                                        source.data(), int32_t(source.size()));
  ASSERT_EQ(gfx->QueryResourceInfo(texture).State, ResourceState::Valid);

  // The target has the size of the source and the quad spans -1 to 1, so each texel lands on
  // exactly one pixel. Another size would skip or repeat texels.
  const Id target = RenderTarget(w, h);
  const Id pass = gfx->CreateRenderPass(PassSetup::From(target));
  const Id shader = gfx->CreateShader(testing_gl::TexturedShader("textured"));
  ASSERT_TRUE(shader.IsValid());
  const Id pipeline = gfx->CreatePipeline(
      PipelineSetup::FromVertexLayout(VertexLayout({{VertexAttr::Position, VertexFormat::Float3},
                                                    {VertexAttr::TexCoord0, VertexFormat::Float2}}),
                                      shader));
  const Id quad = Quad(-1, -1, 1, 1, 0);

  gfx->BeginPass(pass, PassClearValues::Clear(glm::vec4(0, 0, 0, 1)));
  DrawWith(pipeline, quad, texture, {1, 1, 1, 1});
  gfx->EndPass();
  // Alpha is random too and is compared with the rest, so blending with the cleared background
  // would show up here.
  EXPECT_EQ(Read(pass, w, h), source);
  gfx->CommitFrame();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace qelengine
