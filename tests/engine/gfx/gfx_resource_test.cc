#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/qt/platform_setup.h"
#include "engine/gfx/gl/gl.h"
#include "engine/gfx/gl/gl_caps.h"
#include "engine/gfx/gl/gl_loader.h"
#include "engine/gfx/gl/gl_types.h"
#include "gl_fixture.h"
#include "support/engine_death.h"

namespace qelengine {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using testing_gl::GfxTest;

// Three positions, then three 16-bit indices from `index_offset`.
MeshSetup Triangle(int32_t vertex_offset, int32_t index_offset, int32_t vertices = 3) {
  MeshSetup setup = MeshSetup::FromData();
  setup.Layout = VertexLayout({{VertexAttr::Position, VertexFormat::Float3}});
  setup.NumVertices = vertices;
  setup.VertexDataOffset = vertex_offset;
  setup.IndicesType = IndexType::UInt16;
  setup.NumIndices = index_offset < 0 ? 0 : 3;
  setup.IndexDataOffset = index_offset;
  setup.AddPrimitiveGroup(PrimitiveGroup(0, 3));
  return setup;
}

// Every vertex and index byte that a mesh uploads lies inside the block handed over; a set-up that
// reaches past it is refused before anything is made in GL.
TEST_F(GfxTest, MeshDataMustLieInsideItsBlock) {
  const struct {
    const char* what;
    MeshSetup setup;
    int32_t block;
    ResourceState::Code state;
  } cases[] = {
      {"36 vertex bytes from 36", Triangle(0, -1), 36, ResourceState::Valid},
      {"36 vertex bytes from 35", Triangle(0, -1), 35, ResourceState::Failed},
      {"vertices that start inside and end past the block", Triangle(4, -1), 36,
       ResourceState::Failed},
      {"a negative vertex offset", Triangle(-4, -1), 40, ResourceState::Failed},
      {"vertices and indices exactly", Triangle(0, 36), 42, ResourceState::Valid},
      {"indices one byte short", Triangle(0, 36), 41, ResourceState::Failed},
      {"an index offset past the block", Triangle(0, 100), 42, ResourceState::Failed},
      {"a vertex byte count beyond 32 bits", Triangle(0, -1, 1 << 30), 36, ResourceState::Failed},
      {"a negative byte count", Triangle(0, -1), -1, ResourceState::Failed},
  };
  const std::vector<uint8_t> bytes(256, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The block lies at the end of the buffer, so that a read past it would leave the buffer.
    const uint8_t* data = bytes.data() + bytes.size() - std::max(c.block, 0);
    const Id id = gfx->CreateMesh(c.setup, data, c.block);
    EXPECT_EQ(gfx->QueryResourceInfo(id).State, c.state);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }

  // Without data the buffers are allocated uninitialised, wherever the offsets point; but a
  // buffer larger than GL's 32-bit size would wrap into a small one (2^30 + 1 positions of 12
  // bytes made 12 bytes, as many 32-bit indices 4).
  EXPECT_EQ(gfx->QueryResourceInfo(gfx->CreateMesh(Triangle(1000, 1000))).State,
            ResourceState::Valid);
  EXPECT_EQ(gfx->QueryResourceInfo(gfx->CreateMesh(Triangle(-1, -1, (1 << 30) + 1))).State,
            ResourceState::Failed);
  MeshSetup manyIndices = Triangle(-1, 0);
  manyIndices.IndicesType = IndexType::UInt32;
  manyIndices.NumIndices = (1 << 30) + 1;
  EXPECT_EQ(gfx->QueryResourceInfo(gfx->CreateMesh(manyIndices)).State, ResourceState::Failed);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  MeshSetup named = Triangle(0, -1);
  named.Locator = Locator("short");
  CaptureStdout();
  gfx->CreateMesh(named, bytes.data(), 16);
  EXPECT_EQ(GetCapturedStdout(),
            "glMeshFactory: mesh data of resource 'short' lies outside its 16 bytes\n");
}

class SmallPoolTest : public GfxTest {
 protected:
  GfxSetup ModuleSetup() const override {
    GfxSetup setup = GfxSetup::Offscreen();
    for (int32_t& size : setup.ResourcePoolSize) size = 4;
    return setup;
  }
};

// Every resource type through 1,000 create-and-destroy cycles: pools full again, old Ids stale.
TEST_F(SmallPoolTest, CyclesReturnEveryPoolToFull) {
  Id last[GfxResourceType::NumResourceTypes];
  for (int i = 0; i < 1000; ++i) {
    const ResourceLabel label = gfx->PushResourceLabel();
    const Id texture = gfx->CreateTexture(TextureSetup::RenderTarget2D(64, 64));
    const Id mesh = gfx->CreateMesh(MeshSetup::FullScreenQuad());
    // Unnamed: a shared shader would outlive its label by design.
    ShaderSetup flat = testing_gl::FlatShader("cycle");
    flat.Locator = Locator();
    const Id shader = gfx->CreateShader(flat);
    PipelineSetup pipeline = PipelineSetup::FromShader(shader);
    pipeline.Layouts[0] = VertexLayout({{VertexAttr::Position, VertexFormat::Float3}});
    const Id pip = gfx->CreatePipeline(pipeline);
    const Id pass = gfx->CreateRenderPass(PassSetup::From(texture));
    gfx->PopResourceLabel();
    last[0] = texture, last[1] = mesh, last[2] = shader, last[3] = pip, last[4] = pass;
    for (const Id& id : last) ASSERT_EQ(gfx->QueryResourceInfo(id).State, ResourceState::Valid);
    gfx->DestroyResources(label);
    // Destroyed at the commit, not before.
    ASSERT_EQ(gfx->QueryResourceInfo(texture).State, ResourceState::Valid);
    gfx->CommitFrame();
  }
  for (int type = 0; type < GfxResourceType::NumResourceTypes; ++type) {
    const ResourcePoolInfo info = gfx->QueryPoolInfo(GfxResourceType::Code(type));
    EXPECT_EQ(info.NumFreeSlots, 4) << type;
    EXPECT_EQ(info.NumSlotsByState[ResourceState::Initial], 4) << type;
    EXPECT_EQ(gfx->QueryResourceInfo(last[type]).State, ResourceState::InvalidState);
  }
  EXPECT_EQ(State().resourceContainer.Textures().Lookup(last[0]), nullptr);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(SmallPoolTest, FullPoolCollectsDeferredDestroysFirst) {
  const ResourceLabel label = gfx->PushResourceLabel();
  for (int i = 0; i < 4; ++i) gfx->CreateTexture(TextureSetup::RenderTarget2D(8, 8));
  gfx->PopResourceLabel();
  gfx->DestroyResources(label);
  CaptureStdout();
  const Id id = gfx->CreateTexture(TextureSetup::RenderTarget2D(8, 8));
  EXPECT_EQ(GetCapturedStdout(),
            "Auto garbageCollect: Texture pool was full, check app for performance problem\n");
  EXPECT_EQ(gfx->QueryResourceInfo(id).State, ResourceState::Valid);
  EXPECT_EQ(gfx->QueryFreeSlots(GfxResourceType::Texture), 3);
}

TEST_F(GfxTest, SharedLocatorsAndFailures) {
  TextureSetup named = TextureSetup::RenderTarget2D(8, 8);
  named.Locator = Locator("shared-target");
  const Id first = gfx->CreateTexture(named);
  const int32_t free = gfx->QueryFreeSlots(GfxResourceType::Texture);
  EXPECT_EQ(gfx->CreateTexture(named), first);
  EXPECT_EQ(gfx->QueryFreeSlots(GfxResourceType::Texture), free);
  EXPECT_EQ(gfx->LookupResource(Locator("shared-target")), first);

  // An unsupported format keeps its Id, failed; a failed shader gives none and keeps no slot.
  const Id compressed = gfx->CreateTexture(
      TextureSetup::FromPixelData(4, 4, 1, PixelFormat::PVRTC_RGB_2BPP), nullptr, 0);
  EXPECT_EQ(gfx->QueryResourceInfo(compressed).State, ResourceState::Failed);
  ShaderSetup broken = testing_gl::FlatShader("broken");
  broken.SetSources(1, "#version 330 core\nvoid main() { syntax error }\n", "x");
  const int32_t shaders = gfx->QueryFreeSlots(GfxResourceType::Shader);
  CaptureStdout();
  EXPECT_FALSE(gfx->CreateShader(broken).IsValid());
  const std::string log = GetCapturedStdout();
  EXPECT_NE(log.find("Compile Vertex shader failed.\n"), std::string::npos);
  EXPECT_NE(log.find("initShader failed.."), std::string::npos);
  EXPECT_EQ(gfx->QueryFreeSlots(GfxResourceType::Shader), shaders);
  EXPECT_FALSE(gfx->LookupResource(Locator("broken")).IsValid());
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  // What the failed shader gave, and an Id of a type that names no pool, resolve to nothing.
  const Id ids[] = {Id(), Id(0, GfxResourceType::NumResourceTypes, 0),
                    Id::FromValue((uint64_t{7} << 32) | (uint64_t{0x1234} << 16))};
  for (const Id& id : ids) {
    SCOPED_TRACE(id.Value());
    const ResourceInfo info = gfx->QueryResourceInfo(id);
    EXPECT_EQ(info.State, ResourceState::InvalidState);
    EXPECT_EQ(info.StateAge, 0u);
  }
}

class LargeShaderPoolTest : public GfxTest {
 protected:
  GfxSetup ModuleSetup() const override {
    GfxSetup setup = GfxSetup::Offscreen();
    setup.ResourcePoolSize[GfxResourceType::Shader] = 300;
    return setup;
  }
};

TEST_F(LargeShaderPoolTest, CachesShareEqualSetupsOnly) {
  const Id a = gfx->FindOrCreateShader(testing_gl::FlatShader("cached"));
  EXPECT_EQ(gfx->FindOrCreateShader(testing_gl::FlatShader("cached")), a);
  // Unnamed shaders never share, whatever their sources.
  ShaderSetup unnamed = testing_gl::FlatShader("x");
  unnamed.Locator = Locator();
  const Id u1 = gfx->FindOrCreateShader(unnamed), u2 = gfx->FindOrCreateShader(unnamed);
  EXPECT_NE(u1, u2);

  PipelineSetup base = PipelineSetup::FromShader(a);
  base.Layouts[0] = VertexLayout({{VertexAttr::Position, VertexFormat::Float3}});
  const Id p = gfx->FindOrCreatePipeline(base);
  PipelineSetup near = base, far = base, stepped = base;
  near.BlendColor.r -= 0.0005f;
  far.BlendColor.r -= 0.002f;
  stepped.Layouts[0].StepRate = 3;
  EXPECT_EQ(gfx->FindOrCreatePipeline(near), p);
  EXPECT_NE(gfx->FindOrCreatePipeline(far), p);
  EXPECT_EQ(gfx->FindOrCreatePipeline(stepped), p);
  // A setup finds itself whatever its colour: an infinite or NaN channel made a new pipeline at
  // every call.
  for (const float odd :
       {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(odd);
    PipelineSetup strange = base;
    strange.BlendColor.g = odd;
    const Id first = gfx->FindOrCreatePipeline(strange);
    EXPECT_EQ(gfx->FindOrCreatePipeline(strange), first);
    EXPECT_NE(first, p);
  }

  // Past 256 entries shaders are still made, only not remembered.
  std::vector<Id> ids;
  for (int i = 0; i < 257; ++i) {
    const Id id =
        gfx->FindOrCreateShader(testing_gl::FlatShader(("many" + std::to_string(i)).c_str()));
    ASSERT_TRUE(id.IsValid()) << i;
    ids.push_back(id);
  }
  EXPECT_EQ(State().shaderCache.count, 256);
  EXPECT_EQ(gfx->FindOrCreateShader(testing_gl::FlatShader("many10")), ids[10]);
}

TEST_F(GfxTest, IdleHandshake) {
  EXPECT_TRUE(gfx->WaitIdle(0));
  gfx->SetBusy();
  EXPECT_FALSE(gfx->WaitIdle(0));
  gfx->PresentFrame();
  EXPECT_TRUE(gfx->WaitIdle(-1));
}

}  // namespace
}  // namespace qelengine

namespace qelengine {
namespace {

// With every plain surface lent, an offscreen set-up fails, or stops the process when it does
// not tolerate that; a failed set-up gives back what it borrowed.
TEST(GfxOffscreen, NoFreeSurface) {
  std::vector<QOffscreenSurface*> lent;
  while (QOffscreenSurface* surface = _priv::OffscreenSurfacePoolAlloc(false))
    lent.push_back(surface);
  ASSERT_FALSE(lent.empty());
  AppContext context;
  context.core()->Setup();
  GfxSetup setup = GfxSetup::Offscreen();
  setup.TolerateNoSurface = true;
  CaptureStdout();
  context.gfx()->Setup(setup);
  EXPECT_EQ(GetCapturedStdout(),
            "Offscreen surface resource insufficient!\nGfx::Setup failed. DisplayManager is "
            "invalid.\n");
  EXPECT_FALSE(context.gfx()->IsValid());
  context.gfx()->Discard();
  support::ExpectEngineDeath(
      [] {
        AppContext doomed;
        doomed.core()->Setup();
        while (_priv::OffscreenSurfacePoolAlloc(false)) {
        }
        doomed.gfx()->Setup(GfxSetup::Offscreen());
      },
      "Offscreen surface resource insufficient!\n");
  for (QOffscreenSurface* surface : lent) _priv::OffscreenSurfacePoolRelease(surface);
  // Once the surfaces are back a display comes up again, multisampled too.
  GfxSetup msaa = GfxSetup::Offscreen();
  msaa.SampleCount = 4;
  context.gfx()->Setup(msaa);
  EXPECT_TRUE(context.gfx()->IsValid());
  context.gfx()->Discard();
  context.core()->Discard();
}

TEST_F(GfxTest, CapabilitiesAreProbedOncePerProcess) {
  _priv::glCaps::Setup(_priv::glCaps::GLES3);
  EXPECT_EQ(_priv::glCaps::GetFlavour(), _priv::glCaps::GL_3_3_CORE);
  EXPECT_FALSE(gfx->QueryFeature(GfxFeature::TextureCompressionETC2));
  EXPECT_EQ(_priv::glTypes::asGLCubeFace(5), GLenum(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z));
  EXPECT_EQ(_priv::glTypes::asGLCubeFace(9), GLenum(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z));
  EXPECT_EQ(_priv::glTypes::asGLTexImageInternalFormat(PixelFormat::R8), GLenum(GL_R8));
  EXPECT_EQ(_priv::glTypes::asGLTexImageFormat(PixelFormat::ARGB8), GLenum(GL_BGRA));
  support::ExpectEngineDeath([] { _priv::glTypes::asGLTexImageType(PixelFormat::DXT1); },
                             "glTypes::asGLTexImageType(): invalid param!\n");
  support::ExpectEngineDeath([] { _priv::glTypes::asGLIndexType(IndexType::None); },
                             "glTypes::asGLIndexType(): invalid param!\n");
}

}  // namespace
}  // namespace qelengine

namespace qelengine {
namespace {

// A look for the entry points while no context is current leaves them for the first display.
TEST(GfxOffscreen, EntryPointsAskedForWithoutAContextComeWithTheFirstDisplay) {
  support::ExpectInChild([] {
    if (_priv::loadEntryPoints() != 0) return false;
    AppContext context;
    context.core()->Setup();
    context.gfx()->Setup(GfxSetup::Offscreen());
    const bool valid = context.gfx()->IsValid();
    context.gfx()->Discard();
    context.core()->Discard();
    return valid;
  });
}

// Once the entry points are filled, a call while no context is current still answers 0 without
// asking GL anything, and so without the lines about an older context.
TEST(GfxOffscreen, EntryPointsAskedForAgainWithoutAContextAskNothing) {
  support::ExpectInChild([] {
    if (!testing_gl::LoadEntryPointsOnAPassingContext()) return false;
    static int asked = 0;
    glGetIntegerv = [](GLenum, GLint* value) {
      ++asked;
      *value = 0;
    };
    testing::internal::CaptureStderr();
    const int loaded = _priv::loadEntryPoints();
    const std::string errors = testing::internal::GetCapturedStderr();
    std::fprintf(stderr, "answer %d, GL asked %d times, standard error \"%s\"\n", loaded, asked,
                 errors.c_str());
    return loaded == 0 && asked == 0 && errors.empty();
  });
}

// A probe of the capabilities before the entry points are loaded (a crash on a null pointer), or
// while no context is current (limits of 0 for the whole process), leaves them for the first
// display.
TEST(GfxOffscreen, CapabilitiesAskedForWithoutAContextComeWithTheFirstDisplay) {
  support::ExpectInChild([] {
    _priv::glCaps::Setup(_priv::glCaps::GL_3_3_CORE);
    if (_priv::glCaps::IsValid()) return false;
    if (!testing_gl::LoadEntryPointsOnAPassingContext()) return false;
    _priv::glCaps::Setup(_priv::glCaps::GL_3_3_CORE);
    if (_priv::glCaps::IsValid()) return false;
    AppContext context;
    context.core()->Setup();
    context.gfx()->Setup(GfxSetup::Offscreen());
    const bool probed = context.gfx()->IsValid() && _priv::glCaps::IsValid() &&
                        _priv::glCaps::MaxTextureSize() > 0 &&
                        context.gfx()->QueryCapability(0) == _priv::glCaps::MaxTextureSize();
    context.gfx()->Discard();
    context.core()->Discard();
    return probed;
  });
}

// Where the capabilities come from the extension string, enabling the debug output switches GL's
// output on, so that a context made without the debug flag delivers messages too, and disabling
// it switches the output off, so that a debug context delivers none.
TEST(GfxOffscreen, DebugOutputIsSwitchedOnAndOffWithTheCalls) {
  using _priv::glCaps;
  const struct {
    const char* what;
    glCaps::Flavour flavour;
    bool debugContext;
  } cases[] = {
      {"GLES2, plain context", glCaps::GLES2, false},
      {"GLES3, plain context", glCaps::GLES3, false},
      {"GLES2, debug context", glCaps::GLES2, true},
      {"GLES3, debug context", glCaps::GLES3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    support::ExpectInChild([&] {
      testing_gl::DefaultFormatContext context(c.debugContext);
      if (!context.IsCurrent()) return false;
      _priv::loadEntryPoints();
      glCaps::Setup(c.flavour);
      // The message reaches the engine log, which goes to standard output without a logger.
      const auto delivered = [](const char* text) {
        CaptureStdout();
        glDebugMessageInsertARB(GL_DEBUG_SOURCE_APPLICATION_ARB, GL_DEBUG_TYPE_OTHER_ARB, 7,
                                GL_DEBUG_SEVERITY_HIGH_ARB, -1, text);
        glFinish();
        return GetCapturedStdout().find(text) != std::string::npos;
      };
      const auto expect = [](bool held, const char* what) {
        if (!held) std::fprintf(stderr, "does not hold: %s\n", what);
        return held;
      };
      bool ok = expect(glCaps::IsValid() && glCaps::GetFlavour() == c.flavour, "probed");
      for (int round = 0; round < 2; ++round) {
        glCaps::EnableDebugOutput(3);
        ok &= expect(glCaps::IsDebugOutputEnabled(), "reported on");
        ok &= expect(glIsEnabled(GL_DEBUG_OUTPUT) == GL_TRUE, "output on");
        ok &= expect(glIsEnabled(GL_DEBUG_OUTPUT_SYNCHRONOUS) == GL_TRUE, "synchronous");
        ok &= expect(delivered("first note"), "a message while on");
        glCaps::DisableDebugOutput();
        ok &= expect(!glCaps::IsDebugOutputEnabled(), "reported off");
        ok &= expect(glIsEnabled(GL_DEBUG_OUTPUT) == GL_FALSE, "output off");
        ok &= expect(!delivered("second note"), "no message while off");
      }
      ok &= expect(glGetError() == GL_NO_ERROR, "no GL error");
      return ok;
    });
  }
}

// A context without an entry point the back end calls is not used: set-up fails.
TEST(GfxOffscreen, MissingEntryPointRefusesTheDisplay) {
  AppContext context;
  context.core()->Setup();
  const auto saved = glBlendFuncSeparate;
  glBlendFuncSeparate = nullptr;
  CaptureStdout();
  context.gfx()->Setup(GfxSetup::Offscreen());
  const std::string log = GetCapturedStdout();
  glBlendFuncSeparate = saved;
  EXPECT_FALSE(context.gfx()->IsValid());
  EXPECT_NE(log.find("OpenGL entry point glBlendFuncSeparate is missing\n"), std::string::npos);
  EXPECT_NE(log.find("Gfx::Setup failed. DisplayManager is invalid.\n"), std::string::npos);
  context.gfx()->Setup(GfxSetup::Offscreen());
  EXPECT_TRUE(context.gfx()->IsValid());
  context.gfx()->Discard();
  context.core()->Discard();
}

}  // namespace
}  // namespace qelengine

namespace qelengine {
namespace {

class StepLoader : public ResourceLoader {
 public:
  StepLoader(_priv::gfxResourceContainer* container, int steps)
      : container(container), steps(steps), locator("loaded") {}
  const qelengine::Locator& Locator() const override { return locator; }
  Id Start() override {
    TextureSetup setup = TextureSetup::RenderTarget2D(4, 4);
    setup.Locator = locator;
    return id = container->prepareAsync(setup);
  }
  ResourceState::Code Continue() override {
    if (--steps > 0) return ResourceState::Pending;
    TextureSetup setup = TextureSetup::RenderTarget2D(4, 4);
    setup.Locator = locator;
    return container->initAsync(id, setup, nullptr, 0);
  }
  void Cancel() override { cancelled = true; }

  _priv::gfxResourceContainer* container;
  int steps;
  qelengine::Locator locator;
  Id id;
  bool cancelled = false;
};

// The label stack and the registry reserve what the set-up asks for, at most as many as the pools
// have slots: a capacity past what the allocator counts stopped the process, one below none
// reserves nothing, and the module works either way.
TEST(GfxOffscreen, AnyReservationOfLabelsAndRegistryEntriesSetsUp) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const struct { int32_t labels, entries; } cases[] = {{kMax, 256}, {256, kMax}, {-1, -7}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.labels << " " << c.entries);
    AppContext context;
    context.core()->Setup();
    GfxSetup setup = GfxSetup::Offscreen();
    setup.ResourceLabelStackCapacity = c.labels;
    setup.ResourceRegistryCapacity = c.entries;
    Gfx* gfx = context.gfx();
    gfx->Setup(setup);
    ASSERT_TRUE(gfx->IsValid());
    const ResourceLabel label = gfx->PushResourceLabel();
    TextureSetup shared = TextureSetup::RenderTarget2D(2, 2);
    shared.Locator = Locator("reserved");
    const Id first = gfx->CreateTexture(shared), again = gfx->CreateTexture(shared);
    gfx->PopResourceLabel();
    EXPECT_EQ(gfx->QueryResourceInfo(first).State, ResourceState::Valid);
    EXPECT_EQ(again, first);
    gfx->DestroyResources(label);
    gfx->GarbageCollect();
    EXPECT_EQ(gfx->QueryResourceInfo(first).State, ResourceState::InvalidState);
    gfx->Discard();
    context.core()->Discard();
  }
}

// A second set-up of a module that is up changes nothing, where it stopped the process: the
// display, its size and the resources made stay.
TEST_F(GfxTest, ASecondSetupChangesNothing) {
  const Id texture = RenderTarget(2, 2);
  const int32_t freeTextures = gfx->QueryFreeSlots(GfxResourceType::Texture);
  GfxSetup other = GfxSetup::Offscreen();
  other.Width = 9;
  other.ResourcePoolSize[GfxResourceType::Texture] = 4;
  CaptureStdout();
  gfx->Setup(other);
  EXPECT_EQ(GetCapturedStdout(), "Gfx::Setup failed. The module is set up already.\n");
  ASSERT_TRUE(gfx->IsValid());
  EXPECT_EQ(gfx->GetWindowInfo().WindowWidth, 1);
  EXPECT_EQ(gfx->QueryResourceInfo(texture).State, ResourceState::Valid);
  EXPECT_EQ(gfx->QueryFreeSlots(GfxResourceType::Texture), freeTextures);
}

TEST_F(GfxTest, AsynchronousCreation) {
  _priv::gfxResourceContainer& container = *gfx->GetResourceContainer();
  Ptr<StepLoader> loader(new StepLoader(&container, 2));
  const Id id = gfx->LoadResource(loader);
  EXPECT_EQ(gfx->QueryResourceInfo(id).State, ResourceState::Pending);
  // A second load of the same locator answers the first resource; no loader loads nothing, where
  // its locator was asked for through null.
  EXPECT_EQ(gfx->LoadResource(Ptr<StepLoader>(new StepLoader(&container, 1))), id);
  EXPECT_FALSE(gfx->LoadResource(Ptr<ResourceLoader>()).IsValid());
  context.core()->PostRunLoop()->Run();
  EXPECT_EQ(gfx->QueryResourceInfo(id).State, ResourceState::Pending);
  context.core()->PostRunLoop()->Run();
  EXPECT_EQ(gfx->QueryResourceInfo(id).State, ResourceState::Valid);
  EXPECT_EQ(gfx->QueryResourceInfo(id).StateAge, 0u);
  context.core()->PostRunLoop()->Run();
  EXPECT_EQ(gfx->QueryResourceInfo(id).StateAge, 1u);

  const Id mesh = container.prepareAsync(MeshSetup::FromData());
  EXPECT_EQ(container.failedAsync(mesh), ResourceState::Failed);
  container.destroyResource(mesh);
  EXPECT_EQ(container.failedAsync(mesh), ResourceState::InvalidState);
  CaptureStdout();
  EXPECT_EQ(container.initAsync(mesh, MeshSetup::FromData(), nullptr, 0),
            ResourceState::InvalidState);
  EXPECT_NE(GetCapturedStdout().find("resource destroyed before initAsync"), std::string::npos);
  support::ExpectEngineDeath([&] { container.failedAsync(Id(0, GfxResourceType::Shader, 0)); },
                             "Invalid resource type for async creation!");

  // A Valid texture takes no second creation, which lost the GL texture it held, and no failure,
  // which kept that texture past the destruction.
  const TextureSetup setup = TextureSetup::Empty2D(2, 2, 1, PixelFormat::RGBA8, Usage::Dynamic);
  const auto isTexture =
      reinterpret_cast<PFNGLISTEXTUREPROC>(testing_gl::GLFunction("glIsTexture"));
  ASSERT_NE(isTexture, nullptr);
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failedAsync" : "initAsync");
    const Id texture = gfx->CreateTexture(setup);
    const uint32_t name = gfx->QueryResourceNativeInfo(texture).GLTexture;
    ASSERT_NE(name, 0u);
    CaptureStdout();
    EXPECT_EQ(
        fail ? container.failedAsync(texture) : container.initAsync(texture, setup, nullptr, 0),
        ResourceState::InvalidState);
    EXPECT_NE(GetCapturedStdout().find("resource is valid already"), std::string::npos);
    EXPECT_EQ(gfx->QueryResourceInfo(texture).State, ResourceState::Valid);
    EXPECT_EQ(gfx->QueryResourceNativeInfo(texture).GLTexture, name);
    container.destroyResource(texture);
    EXPECT_FALSE(isTexture(name));
  }
  // One that failed holds nothing and may be tried again.
  const Id pending = container.prepareAsync(setup);
  EXPECT_EQ(container.failedAsync(pending), ResourceState::Failed);
  EXPECT_EQ(container.initAsync(pending, setup, nullptr, 0), ResourceState::Valid);
  container.destroyResource(pending);
}

}  // namespace
}  // namespace qelengine

namespace qelengine {
namespace {

// llvmpipe's contexts offer debug output to Qt's logger; its messages are dumped when the
// display goes, between two marker lines even when there are none. A second set-up keeps the one
// logger, which reports an error once (two loggers reported it twice).
TEST_F(GfxTest, DebugLoggerDumpsAtDiscard) {
  CaptureStdout();
  State().displayManager.setupGLDebugger();
  State().displayManager.setupGLDebugger();
  glEnable(0x1234);
  EXPECT_EQ(glGetError(), GLenum(GL_INVALID_ENUM));
  gfx->Discard();
  const std::string log = GetCapturedStdout();
  const std::string error = "opengl api issue, error: GL_INVALID_ENUM";
  const size_t first = log.find(error);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(error, first + 1), std::string::npos) << log;
  const size_t start = log.find("==== start dump gl message ===\n");
  ASSERT_NE(start, std::string::npos) << log;
  EXPECT_NE(log.find("==== end dump gl message finish ===\n", start), std::string::npos);
}

}  // namespace
}  // namespace qelengine
