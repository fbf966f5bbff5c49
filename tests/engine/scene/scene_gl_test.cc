/*
 * Drives scene-graph objects against an offscreen graphics context and checks what they draw, when
 * they are bound to a context and when their resources are released. The fixture brings up the
 * core and then the graphics, and each test builds its own small tree of groups, plain nodes and
 * counting test objects on top. Init, or joining an already bound tree, leads to SetupResources,
 * and a render pass then runs OnBeforeRenderPass, OnRender and OnAfterRenderPass in that order.
 * Released resources turn invalid only at the next CommitFrame, so the tests commit before they
 * look for that state.
 */
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_object.h"
#include "engine/scene/render_pass_pool.h"

namespace qelengine {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A white square of side `size` around the node's origin, drawn with projection * view * world.
class Marker : public RenderObject {
 public:
  Marker(std::string name, float size)
      : RenderObject(std::move(name), glm::vec3(0, 1, 0)), size(size) {}

  // Packs vertices and indices into one buffer: 12 floats take bytes 0 to 47 and 6 uint16 indices
  // take bytes 48 to 59, hence IndexDataOffset is sizeof v. The return value is the `result`
  // field, so a test can make binding fail by setting it before Init.
  int SetupResources() override {
    ++setups;
    ShaderSetup shader{Locator("marker")};
    shader.SetSources(1,
                      "#version 330 core\nin vec4 position;\nuniform vec4 vsParams[4];\n"
                      "void main() { gl_Position = mat4(vsParams[0], vsParams[1], vsParams[2], "
                      "vsParams[3]) * vec4(position.xyz, 1.0); }\n",
                      "#version 330 core\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n");
    shader.SetInputLayout(VertexLayout({{VertexAttr::Position, VertexFormat::Float3}}));
    // The 64 bytes are four vec4 of 16 bytes each. This size has to agree with the array in the
    // shader source and with the byte count that OnRender uploads.
    shader.AddUniformBlock("vsParams", "vs", 0, 64, ShaderStage::VS, 0);
    const float h = size / 2;
    const float v[12] = {-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0};
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    std::vector<uint8_t> data(sizeof v + sizeof idx);
    std::memcpy(data.data(), v, sizeof v);
    std::memcpy(data.data() + sizeof v, idx, sizeof idx);
    MeshSetup mesh = MeshSetup::FromData();
    mesh.Layout = shader.InputLayout();
    mesh.NumVertices = 4;
    mesh.NumIndices = 6;
    mesh.IndicesType = IndexType::UInt16;
    mesh.IndexDataOffset = sizeof v;
    mesh.AddPrimitiveGroup(PrimitiveGroup(0, 6));
    bindings.Meshes[0] = gfx().CreateMesh(mesh, data.data(), int32_t(data.size()));
    // The pipeline takes its vertex layout from the mesh, so mesh.Layout must be filled in before
    // this call.
    bindings.Pipeline = gfx().CreatePipeline(
        PipelineSetup::FromVertexLayout(mesh.Layout, gfx().FindOrCreateShader(shader)));
    return result;
  }
  // Needs a non-null PerspectiveCamera: the cast is unchecked and the camera is dereferenced at
  // once. Tests that pass nullptr as the camera must therefore keep every Marker out of the
  // traversal.
  int OnRender(Camera* camera) override {
    ++renders;
    PerspectiveCamera* perspective = static_cast<PerspectiveCamera*>(camera);
    const glm::mat4 mvp =
        perspective->GetProjectionMatrix() * camera->GetViewMatrix() * GetWorldMatrix();
    gfx().ApplyDrawResources(bindings);
    // glm stores matrices column by column and the shader's mat4 constructor takes four columns,
    // so the 16 floats go up without a transpose.
    gfx().ApplyUniformBlock(ShaderStage::VS, 0, 0,
                            reinterpret_cast<const uint8_t*>(glm::value_ptr(mvp)), 64);
    gfx().Draw(0, 1);
    return 0;
  }

  float size;
  int result = 0;
  int setups = 0;
  int renders = 0;
  DrawBindings bindings;
};

// Touches neither the camera nor the graphics, so it can be rendered unbound and with a null
// camera, which a Marker cannot.
class Plain : public RenderObject {
 public:
  Plain() : RenderObject("plain", glm::vec3(0, 1, 0)) {}
  int SetupResources() override { return 0; }
  int OnRender(Camera*) override { return ++renders, 0; }
  int renders = 0;
};

class SceneTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body but still run TearDown, which is why
  // TearDown asks again whether the graphics are valid.
  void SetUp() override {
    context.core()->Setup();
    context.gfx()->Setup(GfxSetup::Offscreen());
    ASSERT_TRUE(context.gfx()->IsValid());
  }
  // Goes down in the reverse order of SetUp. Locals of a test body are already destroyed by now,
  // so objects bound to this context release their resources while its graphics still exist.
  void TearDown() override {
    if (context.gfx()->IsValid()) context.gfx()->Discard();
    context.core()->Discard();
  }
  Gfx& gfx() { return *context.gfx(); }
  AppContext context;
};

// A marker under a three-level chain lands where glm puts the chain's origin.
TEST_F(SceneTest, MarkerUnderANodeChainLandsAtItsProjectedPlace) {
  constexpr int w = 160, h = 120;
  auto scene = std::make_shared<Scene>("scene", glm::vec3(0, 1, 0));
  auto root = std::make_shared<RenderObjectGroup>("root", glm::vec3(0, 1, 0));
  auto mid = std::make_shared<RenderObjectGroup>("mid", glm::vec3(0, 1, 0));
  auto marker = std::make_shared<Marker>("marker", 0.05f);
  scene->AddChild(root);
  root->AddChild(mid);
  mid->AddChild(marker);
  root->SetPosition(glm::vec3(0.3f, -0.2f, 0));
  root->RotateY(0.4f);
  mid->SetPosition(glm::vec3(0.5f, 0.1f, -0.3f));
  mid->SetScale(1.5f);
  marker->SetPosition(glm::vec3(0.2f, 0.3f, 0.1f));
  // A single Init on the scene has to reach the marker through both groups.
  ASSERT_EQ(scene->Init(&context), 0);
  EXPECT_TRUE(marker->IsInitialized());

  auto camera = std::make_shared<PerspectiveCamera>(1.0f, float(w) / h);
  scene->AddChild(camera);
  camera->SetPosition(glm::vec3(0.5f, 1.0f, 4.0f));
  camera->LookAt(glm::vec3(0.3f, 0.2f, 0));

  const Id target = gfx().CreateTexture(TextureSetup::RenderTarget2D(w, h));
  const Id pass = gfx().CreateRenderPass(PassSetup::From(target));
  scene->viewport[2] = w;
  scene->viewport[3] = h;
  // The viewport handed to the scene must travel down to the marker before the pass, and
  // OnAfterRenderPass must set it back to zero.
  scene->OnBeforeRenderPass(camera.get(), glm::vec4(0, 0, w, h));
  EXPECT_EQ(marker->PassViewport(), glm::vec4(0, 0, w, h));
  gfx().BeginPass(pass, PassClearValues::Clear(glm::vec4(0, 0, 0, 1)));
  EXPECT_EQ(scene->OnRender(camera.get()), 0);
  gfx().EndPass();
  scene->OnAfterRenderPass(camera.get());
  EXPECT_EQ(marker->PassViewport(), glm::vec4(0));
  std::vector<uint8_t> pixels(w * h * 4);
  gfx().ReadFrame(0, 0, w, h, PixelFormat::RGBA8, pixels.data(), pass);
  gfx().CommitFrame();

  // Averages the centres of the lit pixels, hence the + 0.5. The red byte tells the white square
  // from the black clear colour. The square is 0.05 * 1.5 = 0.075 units wide, roughly two pixels
  // at this distance, so its centroid stands for its origin within the one-pixel tolerance.
  double sx = 0, sy = 0, n = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (pixels[(y * w + x) * 4] > 128) sx += x + 0.5, sy += y + 0.5, ++n;
  // Also keeps the divisions by n below from dividing by zero when nothing was drawn.
  ASSERT_GT(n, 0);

  // Runs from the outermost parent to the marker. The scale stands left of the marker's
  // translation, so it stretches that offset too: (0.2, 0.3, 0.1) becomes (0.3, 0.45, 0.15) before
  // mid's own translation is added.
  const glm::mat4 chain = glm::translate(glm::mat4(1), glm::vec3(0.3f, -0.2f, 0)) *
                          glm::rotate(glm::mat4(1), 0.4f, glm::vec3(0, 1, 0)) *
                          glm::translate(glm::mat4(1), glm::vec3(0.5f, 0.1f, -0.3f)) *
                          glm::scale(glm::mat4(1), glm::vec3(1.5f)) *
                          glm::translate(glm::mat4(1), glm::vec3(0.2f, 0.3f, 0.1f));
  const glm::mat4 view =
      glm::lookAt(glm::vec3(0.5f, 1.0f, 4.0f), glm::vec3(0.3f, 0.2f, 0), glm::vec3(0, 1, 0));
  // The near and far distances affect only clip.z, so the x and y compared below do not depend on
  // them.
  const glm::vec4 clip =
      glm::perspective(1.0f, float(w) / h, 0.01f, 2000.0f) * view * chain * glm::vec4(0, 0, 0, 1);
  // Maps -1..1 to pixels, so a ratio of 0 gives px = 80 and py = 60. y is not flipped: row 0 of
  // the frame that was read is expected to be the bottom one.
  const double px = (clip.x / clip.w * 0.5 + 0.5) * w, py = (clip.y / clip.w * 0.5 + 0.5) * h;
  EXPECT_NEAR(sx / n, px, 1.0);
  EXPECT_NEAR(sy / n, py, 1.0);
}

// The stages share `group` and `a`, so their order matters: later checks rely on `a` being bound
// and still held by the group.
TEST_F(SceneTest, RenderObjectLifecycle) {
  auto group = std::make_shared<RenderObjectGroup>("group", glm::vec3(0, 1, 0));
  auto a = std::make_shared<Marker>("a", 0.1f);
  group->AddChild(a);
  EXPECT_FALSE(a->IsInitialized());
  ASSERT_EQ(group->Init(&context), 0);
  EXPECT_TRUE(a->IsInitialized());
  // A repeated Init with the same context succeeds without building the resources again.
  EXPECT_EQ(group->Init(&context), 0);
  EXPECT_EQ(a->setups, 1);

  // Added under a bound ancestor: bound at once.
  auto late = std::make_shared<Marker>("late", 0.1f);
  CaptureStdout();
  group->AddChild(late);
  EXPECT_EQ(GetCapturedStdout(), "RenderObject(late) OnObjectAdded: Init\n");
  EXPECT_TRUE(late->IsInitialized());

  // A failing group leaves its members unbound.
  auto failing = std::make_shared<Marker>("failing", 0.1f);
  auto member = std::make_shared<Marker>("member", 0.1f);
  failing->AddChild(member);
  failing->result = 7;
  // The 7 from SetupResources comes back through Init unchanged.
  EXPECT_EQ(failing->Init(&context), 7);
  EXPECT_FALSE(member->IsInitialized());

  // An unbound object warns before the pass and is still asked to render.
  auto loose = std::make_shared<RenderObjectGroup>("loose", glm::vec3(0, 1, 0));
  auto plain = std::make_shared<Plain>();
  loose->AddChild(plain);
  CaptureStdout();
  loose->OnBeforeRenderPass(nullptr, glm::vec4(1));
  EXPECT_NE(GetCapturedStdout().find("RenderObject not init, can't render RenderObject: "),
            std::string::npos);
  loose->OnRender(nullptr);
  EXPECT_EQ(plain->renders, 1);
  // The unbound object never took over the vec4(1) passed in above.
  EXPECT_EQ(plain->PassViewport(), glm::vec4(0));

  // Hidden groups skip their subtree.
  auto scene = std::make_shared<Scene>("s", glm::vec3(0, 1, 0));
  scene->Init(&context);
  // Hiding the group also keeps the null camera below from reaching its markers.
  group->visible = false;
  scene->AddChild(group);
  a->renders = 0;
  scene->OnRender(nullptr);
  EXPECT_EQ(a->renders, 0);

  // The object's resources go with it at the next commit.
  const Id mesh = a->bindings.Meshes[0];
  EXPECT_EQ(gfx().QueryResourceInfo(mesh).State, ResourceState::Valid);
  // The group's reference has to go first, so that a.reset() drops the last one and runs the
  // destructor. The mesh still counts as valid until the commit.
  group->RemoveChild(a);
  a.reset();
  EXPECT_EQ(gfx().QueryResourceInfo(mesh).State, ResourceState::Valid);
  gfx().CommitFrame();
  EXPECT_EQ(gfx().QueryResourceInfo(mesh).State, ResourceState::InvalidState);
}

// Render objects that a plain node already holds are bound when the node joins a bound scene, as
// those added below it later are, also where a plain node lies under a render object in between,
// or under a group that is itself a member of one.
TEST_F(SceneTest, RenderObjectsUnderAPlainNodeBindWhenItJoins) {
  auto scene = std::make_shared<Scene>("scene", glm::vec3(0, 1, 0));
  ASSERT_EQ(scene->Init(&context), 0);
  auto node = std::make_shared<Object3D>("node", glm::vec3(0, 1, 0));
  auto inner = std::make_shared<Object3D>("inner", glm::vec3(0, 1, 0));
  auto group = std::make_shared<RenderObjectGroup>("group", glm::vec3(0, 1, 0));
  auto below = std::make_shared<Object3D>("below", glm::vec3(0, 1, 0));
  auto subgroup = std::make_shared<RenderObjectGroup>("subgroup", glm::vec3(0, 1, 0));
  auto belowSub = std::make_shared<Object3D>("below the subgroup", glm::vec3(0, 1, 0));
  // By index: under a plain node, under two plain nodes, in a group, under a plain node in that
  // group, and under a plain node in the nested subgroup.
  const std::shared_ptr<Marker> markers[] = {
      std::make_shared<Marker>("direct", 0.1f), std::make_shared<Marker>("deeper", 0.1f),
      std::make_shared<Marker>("member", 0.1f), std::make_shared<Marker>("past the group", 0.1f),
      std::make_shared<Marker>("past a member group", 0.1f)};
  node->AddChild(markers[0]);
  node->AddChild(inner);
  inner->AddChild(markers[1]);
  node->AddChild(group);
  group->AddChild(markers[2]);
  group->AddChild(below);
  below->AddChild(markers[3]);
  group->AddChild(subgroup);
  subgroup->AddChild(belowSub);
  belowSub->AddChild(markers[4]);
  for (const auto& marker : markers) EXPECT_FALSE(marker->IsInitialized()) << marker->Name();

  scene->AddChild(node);
  EXPECT_TRUE(group->IsInitialized());
  for (const auto& marker : markers) {
    SCOPED_TRACE(marker->Name());
    EXPECT_TRUE(marker->IsInitialized());
    EXPECT_EQ(marker->Context(), &context);
    // Exactly one setup each, whichever way the binding reaches a marker through nodes and groups.
    EXPECT_EQ(marker->setups, 1);
  }
  auto late = std::make_shared<Marker>("late", 0.1f);
  inner->AddChild(late);
  EXPECT_TRUE(late->IsInitialized());
}

TEST_F(SceneTest, RebindingToAnotherContextReleasesTheOldResources) {
  AppContext other;
  other.core()->Setup();
  other.gfx()->Setup(GfxSetup::Offscreen());
  ASSERT_TRUE(other.gfx()->IsValid());
  // Declared after `other`, so it is destroyed first, while the context object it is bound to is
  // still alive.
  Marker marker("m", 0.1f);
  ASSERT_EQ(marker.Init(&context), 0);
  // Kept aside because the second Init overwrites the binding with a mesh of the other context.
  const Id first = marker.bindings.Meshes[0];
  ASSERT_EQ(marker.Init(&other), 0);
  gfx().CommitFrame();
  EXPECT_EQ(gfx().QueryResourceInfo(first).State, ResourceState::InvalidState);
  EXPECT_EQ(marker.setups, 2);
  other.gfx()->Discard();
  other.core()->Discard();
  // Destroyed after its graphics went: a warning, no crash.
  AppContext gone;
  gone.core()->Setup();
  gone.gfx()->Setup(GfxSetup::Offscreen());
  auto orphan = std::make_unique<Marker>("orphan", 0.1f);
  orphan->Init(&gone);
  gone.gfx()->Discard();
  gone.core()->Discard();
  CaptureStdout();
  orphan.reset();
  EXPECT_NE(GetCapturedStdout().find("RenderObject destruct after gfx discarded!"),
            std::string::npos);
}

TEST_F(SceneTest, PassPoolReusesMatchingItems) {
  RenderPassPool pool(&context, 2);
  RenderPassPool::PassItem item = pool.FetchPassItem(
      64, 32, true, false, TextureWrapMode::ClampToEdge, TextureFilterMode::Linear);
  EXPECT_EQ(gfx().QueryResourceInfo(item.pass).State, ResourceState::Valid);
  pool.ReturnPassItem(item);
  const RenderPassPool::PassItem again = pool.FetchPassItem(
      64, 32, true, false, TextureWrapMode::ClampToEdge, TextureFilterMode::Nearest);
  // The filter is not part of the match: the request for Nearest receives the idle item, which
  // keeps the Linear sampler it was created with.
  EXPECT_EQ(again.pass, item.pass);
  EXPECT_EQ(again.textureSetup.Sampler.MinFilter, TextureFilterMode::Linear);

  // Multisampling is granted here, so it is part of the key.
  const RenderPassPool::PassItem msaa = pool.FetchPassItem(
      64, 32, true, true, TextureWrapMode::ClampToEdge, TextureFilterMode::Linear);
  EXPECT_EQ(msaa.textureSetup.SampleCount, 4);
  EXPECT_NE(msaa.pass, item.pass);

  const RenderPassPool::PassItem other =
      pool.FetchPassItem(8, 8, false, false, TextureWrapMode::Repeat, TextureFilterMode::Linear);
  // The order of the returns decides the eviction below: `again` has waited longest, so it goes
  // and `msaa` stays.
  pool.ReturnPassItem(again);
  pool.ReturnPassItem(msaa);
  pool.ReturnPassItem(other);
  // Returning does not trim the pool to the 2 given at construction. The next fetch without a
  // match does, bringing 3 idle items down to 2.
  EXPECT_EQ(pool.NumIdle(), 3u);
  // Nothing matches: only the oldest idle item is evicted.
  const RenderPassPool::PassItem fresh =
      pool.FetchPassItem(16, 16, false, false, TextureWrapMode::Repeat, TextureFilterMode::Linear);
  EXPECT_EQ(pool.NumIdle(), 2u);
  gfx().CommitFrame();
  EXPECT_EQ(gfx().QueryResourceInfo(again.pass).State, ResourceState::InvalidState);
  EXPECT_EQ(gfx().QueryResourceInfo(msaa.pass).State, ResourceState::Valid);

  CaptureStdout();
  pool.ReturnPassItem(RenderPassPool::PassItem());
  EXPECT_EQ(GetCapturedStdout(), "return passitem invalid\n");
  // An item returned twice waits once: two fetches would have handed the one pass to two callers.
  const RenderPassPool::PassItem twice =
      pool.FetchPassItem(4, 4, false, false, TextureWrapMode::Repeat, TextureFilterMode::Linear);
  pool.ReturnPassItem(twice);
  CaptureStdout();
  pool.ReturnPassItem(twice);
  EXPECT_EQ(GetCapturedStdout(), "return passitem twice\n");
  const RenderPassPool::PassItem first =
      pool.FetchPassItem(4, 4, false, false, TextureWrapMode::Repeat, TextureFilterMode::Linear);
  const RenderPassPool::PassItem second =
      pool.FetchPassItem(4, 4, false, false, TextureWrapMode::Repeat, TextureFilterMode::Linear);
  EXPECT_EQ(first.pass, twice.pass);
  EXPECT_NE(second.pass, twice.pass);
  pool.ReturnPassItem(first);
  pool.ReturnPassItem(second);
  // Clear releases idle items only. `fresh` was never returned, so its pass outlives both the
  // Clear and the commit.
  pool.Clear();
  gfx().CommitFrame();
  EXPECT_EQ(gfx().QueryResourceInfo(msaa.pass).State, ResourceState::InvalidState);
  EXPECT_EQ(gfx().QueryResourceInfo(fresh.pass).State, ResourceState::Valid);
}

}  // namespace
}  // namespace qelengine
