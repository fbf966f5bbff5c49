// A graphics module on its own offscreen context, with the small programs and meshes the GL
// suites draw with.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_module_state.h"
#include "gl_query.h"

namespace qelengine::testing_gl {

// Position (x, y in clip space) and texcoord0; samples "tex" at the fragment stage, slot 0, and
// multiplies by the first vector of the fragment block "fsParams".
inline ShaderSetup TexturedShader(const char* name) {
  ShaderSetup setup{Locator(name)};
  setup.SetSources(1,
                   "#version 330 core\n"
                   "in vec4 position;\nin vec2 texcoord0;\nout vec2 uv;\n"
                   "uniform vec4 vsParams[1];\n"
                   "void main() { gl_Position = vec4(position.xy, position.z + vsParams[0].x, 1.0);"
                   " uv = texcoord0; }\n",
                   "#version 330 core\n"
                   "uniform sampler2D tex;\nuniform vec4 fsParams[1];\nin vec2 uv;\n"
                   "out vec4 color;\n"
                   "void main() { color = texture(tex, uv) * fsParams[0]; }\n");
  setup.SetInputLayout(VertexLayout({{VertexAttr::Position, VertexFormat::Float3},
                                     {VertexAttr::TexCoord0, VertexFormat::Float2}}));
  setup.AddUniformBlock("vsParams", "vs", 0, 16, ShaderStage::VS, 0);
  setup.AddUniformBlock("fsParams", "fs", 0, 16, ShaderStage::FS, 0);
  setup.AddTexture("tex", TextureType::Texture2D, ShaderStage::FS, 0);
  return setup;
}

// Position only; writes the colour of the fragment block "fsParams".
inline ShaderSetup FlatShader(const char* name) {
  ShaderSetup setup{Locator(name)};
  setup.SetSources(1,
                   "#version 330 core\nin vec4 position;\n"
                   "void main() { gl_Position = vec4(position.xyz, 1.0); }\n",
                   "#version 330 core\nuniform vec4 fsParams[1];\nout vec4 color;\n"
                   "void main() { color = fsParams[0]; }\n");
  setup.SetInputLayout(VertexLayout({{VertexAttr::Position, VertexFormat::Float3}}));
  setup.AddUniformBlock("fsParams", "fs", 0, 16, ShaderStage::FS, 0);
  return setup;
}

class GfxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context.core()->Setup();
    gfx = context.gfx();
    gfx->Setup(ModuleSetup());
    ASSERT_TRUE(gfx->IsValid());
  }
  void TearDown() override {
    if (gfx->IsValid()) gfx->Discard();
    context.core()->Discard();
  }
  // The module's setup; gtest's Test has a Setup() of its own, which would hide it.
  virtual GfxSetup ModuleSetup() const { return GfxSetup::Offscreen(); }

  _priv::gfxModuleState& State() { return *gfx->GetState(); }

  Id RenderTarget(int32_t w, int32_t h, PixelFormat::Code color = PixelFormat::RGBA8,
                  PixelFormat::Code depth = PixelFormat::None, int32_t samples = 1) {
    TextureSetup setup = TextureSetup::RenderTarget2D(w, h, color, depth);
    setup.SampleCount = samples;
    return gfx->CreateTexture(setup);
  }

  // The full-screen quad of the mesh factory, or a quad covering [x0, x1] x [y0, y1] at depth z.
  Id Quad(float x0, float y0, float x1, float y1, float z) {
    const float v[20] = {x0, y0, z, 0, 0, x1, y0, z, 1, 0, x1, y1, z, 1, 1, x0, y1, z, 0, 1};
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    std::vector<uint8_t> data(sizeof v + sizeof idx);
    std::memcpy(data.data(), v, sizeof v);
    std::memcpy(data.data() + sizeof v, idx, sizeof idx);
    MeshSetup setup = MeshSetup::FromData();
    setup.Layout = VertexLayout({{VertexAttr::Position, VertexFormat::Float3},
                                 {VertexAttr::TexCoord0, VertexFormat::Float2}});
    setup.NumVertices = 4;
    setup.NumIndices = 6;
    setup.IndicesType = IndexType::UInt16;
    setup.IndexDataOffset = sizeof v;
    setup.AddPrimitiveGroup(PrimitiveGroup(0, 6));
    return gfx->CreateMesh(setup, data.data(), int32_t(data.size()));
  }

  std::vector<uint8_t> Read(Id pass, int32_t w, int32_t h,
                            PixelFormat::Code format = PixelFormat::RGBA8) {
    std::vector<uint8_t> out(size_t(w) * h * PixelFormat::ByteSize(format));
    gfx->ReadFrame(0, 0, w, h, format, out.data(), pass);
    return out;
  }

  void DrawWith(Id pipeline, Id mesh, Id texture, const float (&fs)[4], float zShift = 0) {
    DrawBindings bindings;
    bindings.Pipeline = pipeline;
    bindings.Meshes[0] = mesh;
    bindings.FSTextures[0] = texture;
    gfx->ApplyDrawResources(bindings);
    const float vs[4] = {zShift, 0, 0, 0};
    gfx->ApplyUniformBlock(ShaderStage::VS, 0, 0, reinterpret_cast<const uint8_t*>(vs), 16);
    gfx->ApplyUniformBlock(ShaderStage::FS, 0, 0, reinterpret_cast<const uint8_t*>(fs), 16);
    gfx->Draw(0, 1);
  }

  AppContext context;
  Gfx* gfx = nullptr;
};

}  // namespace qelengine::testing_gl
