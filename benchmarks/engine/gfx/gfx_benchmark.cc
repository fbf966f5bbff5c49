// The graphics module beside the raw GL calls that do the same work, on one offscreen context.
// On llvmpipe the ratios show the module's overhead, not GPU speed.
#include <cstring>
#include <vector>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gfx_module_state.h"
#include "engine/gfx/gl/gl.h"
#include "support/compare.h"

namespace {

using namespace qelengine;

// Creates the context on the first call and hands out the same one afterwards. It is never
// deleted, so ids and GL names made through it stay usable across benchmarks until the process
// ends.
Gfx& Graphics() {
  static AppContext* context = [] {
    auto* c = new AppContext();
    c->core()->Setup();
    c->gfx()->Setup(GfxSetup::Offscreen());
    return c;
  }();
  return *context->gfx();
}

// Three floats and two floats make a 20-byte vertex with the texture coordinate at byte 12.
// SmallQuad's array and the raw attribute pointers in SmallDraws rely on this layout.
const VertexLayout kLayout({{VertexAttr::Position, VertexFormat::Float3},
                            {VertexAttr::TexCoord0, VertexFormat::Float2}});

// Describes the shader that SmallDraws uses on both sides. The names given here for the block and
// the texture must match the uniforms in the GLSL text.
ShaderSetup Textured() {
  ShaderSetup setup{Locator("bench-textured")};
  setup.SetSources(1,
                   "#version 330 core\nin vec4 position;\nin vec2 texcoord0;\nout vec2 uv;\n"
                   "void main() { gl_Position = vec4(position.xyz, 1.0); uv = texcoord0; }\n",
                   "#version 330 core\nuniform sampler2D tex;\nuniform vec4 fsParams[1];\n"
                   "in vec2 uv;\nout vec4 color;\n"
                   "void main() { color = texture(tex, uv) * fsParams[0]; }\n");
  setup.SetInputLayout(kLayout);
  // The 16 bytes are the one vec4 in fsParams[1], the same size that ApplyUniformBlock is given in
  // SmallDraws.
  setup.AddUniformBlock("fsParams", "fs", 0, 16, ShaderStage::FS, 0);
  setup.AddTexture("tex", TextureType::Texture2D, ShaderStage::FS, 0);
  return setup;
}

// Builds a square of side 0.01 in clip space whose lower left corner is at (offset, 0). With
// offset -0.5 it spans x from -0.5 to -0.49.
Id SmallQuad(float offset) {
  const float s = 0.01f;
  // Each vertex is x, y, z, u, v, in the order of kLayout.
  const float v[20] = {offset,     0, 0, 0, 0, offset + s, 0, 0, 1, 0,
                       offset + s, s, 0, 1, 1, offset,     s, 0, 0, 1};
  // Two triangles that share the diagonal from vertex 0 to vertex 2.
  const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
  // One block holds both parts: 80 bytes of vertices, then 12 bytes of indices, 92 in all.
  // IndexDataOffset below is therefore 80.
  std::vector<uint8_t> data(sizeof v + sizeof idx);
  std::memcpy(data.data(), v, sizeof v);
  std::memcpy(data.data() + sizeof v, idx, sizeof idx);
  MeshSetup setup = MeshSetup::FromData();
  setup.Layout = kLayout;
  setup.NumVertices = 4;
  setup.NumIndices = 6;
  setup.IndicesType = IndexType::UInt16;
  setup.IndexDataOffset = sizeof v;
  setup.AddPrimitiveGroup(PrimitiveGroup(0, 6));
  return Graphics().CreateMesh(setup, data.data(), int32_t(data.size()));
}

// Draws 10,000 small quads into a 256 x 256 target, first through the module and then with raw
// calls. Both sides use the same buffers, textures and program, so the difference lies in the work
// around each draw.
void SmallDraws(benchmark::State& state) {
  constexpr int kDraws = 10000;
  Gfx& gfx = Graphics();
  _priv::gfxResourceContainer& container = *gfx.GetResourceContainer();
  const Id pass = gfx.CreateRenderPass(
      PassSetup::From(gfx.CreateTexture(TextureSetup::RenderTarget2D(256, 256))));
  const Id shader = gfx.FindOrCreateShader(Textured());
  const Id pipeline = gfx.CreatePipeline(PipelineSetup::FromVertexLayout(kLayout, shader));
  const Id meshes[2] = {SmallQuad(-0.5f), SmallQuad(0.5f)};
  const uint8_t pixels[2][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}};
  const Id textures[2] = {
      gfx.CreateTexture(TextureSetup::FromPixelData(1, 1, 1, PixelFormat::RGBA8), pixels[0], 4),
      gfx.CreateTexture(TextureSetup::FromPixelData(1, 1, 1, PixelFormat::RGBA8), pixels[1], 4)};
  const float colour[4] = {1, 1, 1, 1};

  // The same frame in raw calls, from the GL names the module made.
  const _priv::shader* shd = container.Shaders().Lookup(shader);
  // The GL location of the uniform block at fragment slot 0, which glUniform4fv needs in the raw
  // loop.
  const GLint location = shd->uniformMappings[_priv::shader::uniformIndex(ShaderStage::FS, 0)];
  GLuint vb[2], ib[2], tex[2];
  for (int i = 0; i < 2; ++i) {
    // Buffer 0 of the mesh holds the vertices and buffer 1 the indices. The names are looked up
    // ahead of the timing, so the raw loop pays for no lookups.
    const _priv::mesh* m = container.Meshes().Lookup(meshes[i]);
    vb[i] = m->buffers[0].glBuffers[0];
    ib[i] = m->buffers[1].glBuffers[0];
    tex[i] = container.Textures().Lookup(textures[i])->glTextures[0];
  }
  support::Compare(
      state,
      [&] {
        gfx.BeginPass(pass);
        for (int i = 0; i < kDraws; ++i) {
          DrawBindings bindings;
          bindings.Pipeline = pipeline;
          bindings.Meshes[0] = meshes[i & 1];
          // For i = 0, 1, 2, 3 the meshes go 0, 1, 0, 1 and the textures 0, 0, 1, 1. The mesh
          // therefore changes on each draw and the texture on every second one, and the raw loop
          // follows the same pattern.
          bindings.FSTextures[0] = textures[(i >> 1) & 1];
          gfx.ApplyDrawResources(bindings);
          gfx.ApplyUniformBlock(ShaderStage::FS, 0, 0, reinterpret_cast<const uint8_t*>(colour),
                                16);
          gfx.Draw(0, 1);
        }
        gfx.EndPass();
        gfx.Finish();
        gfx.CommitFrame();
      },
      [&] {
        // The pass itself still goes through the module on the raw side, so both halves share the
        // cost of beginning and ending it.
        gfx.BeginPass(pass);
        glUseProgram(shd->glProgram);
        // Attribute 0 is the position and attribute 2 the texture coordinate; the pointers below
        // use the same two numbers, with byte offsets 0 and 12 and a stride of 20.
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(2);
        for (int i = 0; i < kDraws; ++i) {
          glBindBuffer(GL_ARRAY_BUFFER, vb[i & 1]);
          glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
          glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
          glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib[i & 1]);
          glActiveTexture(GL_TEXTURE0);
          glBindTexture(GL_TEXTURE_2D, tex[(i >> 1) & 1]);
          glUniform4fv(location, 1, colour);
          glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
        }
        gfx.EndPass();
        // GL may queue draws and return at once. glFinish waits for them, so the rendering falls
        // within the round, as Finish() does for the other side.
        glFinish();
        // The raw calls changed bindings without the module's knowledge. Its cached state has to
        // be dropped before it draws again, or it could skip a bind that is needed.
        gfx.ResetStateCache();
      });
}
BENCHMARK(SmallDraws)->UseRealTime()->Unit(benchmark::kMillisecond);

// Render targets shared by the blit and read benchmarks: two of 1920 x 1080 and one turned on its
// side for the rotation. The framebuffer names of the first two are kept for the raw calls.
struct FullHdPasses {
  FullHdPasses() {
    Gfx& gfx = Graphics();
    for (Id& pass : passes)
      pass = gfx.CreateRenderPass(
          PassSetup::From(gfx.CreateTexture(TextureSetup::RenderTarget2D(1920, 1080))));
    tall = gfx.CreateRenderPass(
        PassSetup::From(gfx.CreateTexture(TextureSetup::RenderTarget2D(1080, 1920))));
    _priv::gfxResourceContainer& container = *gfx.GetResourceContainer();
    for (int i = 0; i < 2; ++i) fbo[i] = container.RenderPasses().Lookup(passes[i])->glFramebuffer;
  }
  Id passes[2];
  Id tall;
  GLuint fbo[2];
};

// Built on first use and then reused, so the large targets are allocated once however many
// benchmarks run.
FullHdPasses& Passes() {
  static FullHdPasses passes;
  return passes;
}

// Copies one full-size target onto the other 20 times a round. Source and destination rectangles
// are equal, so linear filtering has nothing to blend.
void BlitFullHd(benchmark::State& state) {
  Gfx& gfx = Graphics();
  FullHdPasses& p = Passes();
  support::Compare(
      state,
      [&] {
        for (int i = 0; i < 20; ++i)
          gfx.Blit(0, 0, 1920, 1080, 0, 0, 1920, 1080, p.passes[0], p.passes[1]);
        gfx.Finish();
      },
      [&] {
        for (int i = 0; i < 20; ++i) {
          glBindFramebuffer(GL_READ_FRAMEBUFFER, p.fbo[0]);
          glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p.fbo[1]);
          glBlitFramebuffer(0, 0, 1920, 1080, 0, 0, 1920, 1080, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        }
        // Binds the default framebuffer for both reading and drawing, so neither target stays
        // attached to later calls.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
      });
}
BENCHMARK(BlitFullHd)->UseRealTime()->Unit(benchmark::kMillisecond);

// Turns the 1920 x 1080 target into the 1080 x 1920 one. glBlitFramebuffer can scale and mirror
// but not rotate, so the peer has to draw.
void BlitRotate90(benchmark::State& state) {
  Gfx& gfx = Graphics();
  FullHdPasses& p = Passes();
  _priv::gfxResourceContainer& container = *gfx.GetResourceContainer();
  const _priv::renderPass* src = container.RenderPasses().Lookup(p.passes[0]);
  const _priv::renderPass* dst = container.RenderPasses().Lookup(p.tall);
  // The peer: one textured triangle over the destination, with a program of its own.
  const char* vs =
      "#version 330 core\nin vec4 pos;\nout vec2 uv;\nvoid main() { gl_Position = "
      "vec4(-pos.y, pos.x, 0.0, 1.0); uv = pos.zw; }\n";
  const char* fs =
      "#version 330 core\nuniform sampler2D sampler;\nin vec2 uv;\nout vec4 c;\n"
      "void main() { c = texture(sampler, uv); }\n";
  const GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(v, 1, &vs, nullptr);
  glShaderSource(f, 1, &fs, nullptr);
  glCompileShader(v);
  glCompileShader(f);
  const GLuint program = glCreateProgram();
  glAttachShader(program, v);
  glAttachShader(program, f);
  glLinkProgram(program);
  // Each vertex is x, y, u, v. The triangle reaches to 3 on both axes, so it covers the whole -1
  // to 1 square, and u and v run from 0 to 1 within it. It still covers the square after the turn.
  const float tri[12] = {-1, -1, 0, 0, -1, 3, 0, 2, 3, -1, 2, 0};
  GLuint vao, buffer, sampler;
  glGenVertexArrays(1, &vao);
  glGenBuffers(1, &buffer);
  // Filtered as the blitter filters.
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  support::Compare(
      state,
      [&] {
        for (int i = 0; i < 20; ++i)
          gfx.Blit(0, 0, 1920, 1080, 0, 0, 1080, 1920, p.passes[0], p.tall,
                   BlitTransMode::Rotate90);
        gfx.Finish();
      },
      [&] {
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof tri, tri, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, src->colorTextures[0]->glTextures[0]);
        // A sampler object overrides the filter settings of the texture on its unit. Left bound,
        // it would go on overriding them for whatever the module draws from unit 0, hence the
        // unbinding after glFinish.
        glBindSampler(0, sampler);
        glBindFramebuffer(GL_FRAMEBUFFER, dst->glFramebuffer);
        // The viewport has the destination's size, with width and height swapped against the
        // source.
        glViewport(0, 0, 1080, 1920);
        for (int i = 0; i < 20; ++i) glDrawArrays(GL_TRIANGLES, 0, 3);
        glFinish();
        glBindSampler(0, 0);
        gfx.ResetStateCache();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
      });
  glDeleteProgram(program);
  glDeleteShader(v);
  glDeleteShader(f);
  glDeleteBuffers(1, &buffer);
  glDeleteSamplers(1, &sampler);
  glDeleteVertexArrays(1, &vao);
}
BENCHMARK(BlitRotate90)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reads a whole target back into memory, 8,294,400 bytes a side. With argument 1 only our side
// flips the rows; the peer reads in GL's own bottom-up order for both arguments.
void ReadFrame(benchmark::State& state) {
  Gfx& gfx = Graphics();
  FullHdPasses& p = Passes();
  const bool flip = state.range(0) != 0;
  std::vector<uint8_t> ours(1920 * 1080 * 4), peer(ours.size());
  gfx.SetReadFrameFlip(flip);
  support::Compare(
      state, [&] { gfx.ReadFrame(0, 0, 1920, 1080, PixelFormat::RGBA8, ours.data(), p.passes[0]); },
      [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, p.fbo[0]);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 1920, 1080, GL_RGBA, GL_UNSIGNED_BYTE, peer.data());
        // 4 is GL's default pack alignment, put back so that later reads find the usual setting.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
      });
  // The module is shared by all benchmarks in this program, so the flag must not outlive this one.
  gfx.SetReadFrameFlip(false);
}
BENCHMARK(ReadFrame)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Creates and destroys a 64 x 64 texture 1000 times a round, with the upload of its 16,384 bytes
// included.
void TextureCycles(benchmark::State& state) {
  Gfx& gfx = Graphics();
  std::vector<uint8_t> pixels(64 * 64 * 4, 7);
  const TextureSetup setup = TextureSetup::FromPixelData(64, 64, 1, PixelFormat::RGBA8);
  support::Compare(
      state,
      [&] {
        for (int i = 0; i < 1000; ++i) {
          // What is created between push and pop belongs to this label, so destroying the label
          // removes just that texture and at most one of them exists at a time.
          const ResourceLabel label = gfx.PushResourceLabel();
          gfx.CreateTexture(setup, pixels.data(), int32_t(pixels.size()));
          gfx.PopResourceLabel();
          gfx.GetResourceContainer()->destroyResources(label);
        }
      },
      [&] {
        for (int i = 0; i < 1000; ++i) {
          GLuint name;
          glGenTextures(1, &name);
          glBindTexture(GL_TEXTURE_2D, name);
          // GL's default minifying filter expects mipmaps, which this texture does not have.
          glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
          glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
          glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                       pixels.data());
          glDeleteTextures(1, &name);
        }
        Graphics().ResetStateCache();
      });
}
BENCHMARK(TextureCycles)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
