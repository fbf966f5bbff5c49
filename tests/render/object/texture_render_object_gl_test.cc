// The texture render object's frame intake and draw road in the engine: refused frames leave the
// previous one's format, pipeline and bindings, chroma planes go to their own samplers, and a draw
// (of the object and its children) runs only while every texture of the frame lives.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/gl/gl.h"
#include "engine/scene/camera.h"
#include "model/render_model_fixture.h"
#include "render/model/gpu_sync_event.h"
#include "render/model/stex.h"
#include "render/model/texture_frame.h"
#include "render/object/texture_render_object.h"
#include "render/shaders/program_catalogue.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

using qelengine::Id;
using qelengine::PixelFormat;

// A texture object that draws no mesh: it counts the draws that get as far as DrawMesh, records
// the dirty flag of each UpdateParams, and opens the base's bindings to the tests. The programs it
// is given decide which frame formats it can take.
class Probe : public TextureRenderObject {
 public:
  explicit Probe(std::map<std::string, qelengine::ShaderSetup> setups)
      : TextureRenderObject("probe"), setups_(std::move(setups)) {}

  // The vertex layout shared by the programs: position and texture coordinate. The group gets one
  // pipeline for each shader set-up, so one set-up gives one pipeline.
  int SetupResources() override {
    qelengine::PipelineSetup pipeline;
    pipeline.Layouts[0].Add(qelengine::VertexAttr::Position, qelengine::VertexFormat::Float3);
    pipeline.Layouts[0].Add(qelengine::VertexAttr::TexCoord0, qelengine::VertexFormat::Float2);
    pipeline.BlendState.DepthFormat = PixelFormat::DEPTH;
    pipeline.PrimType = qelengine::PrimitiveType::Triangles;
    return SetupPipelineGroup(pipeline) ? 0 : -1;
  }
  // With noNames set the object has no samplers to bind a frame to, which makes an otherwise good
  // frame one to refuse.
  std::vector<std::string> TextureNames(int32_t count) override {
    if (noNames) return {};
    return TextureRenderObject::TextureNames(count);
  }
  Id Slot(int i) const { return drawResources_.FSTextures[i]; }
  Id Pipeline() const { return drawResources_.Pipeline; }
  size_t PipelineCount() const { return pipelineGroup_.size(); }

  std::vector<bool> dirtyFlags;  // one per UpdateParams
  int draws = 0;
  bool noNames = false;

 protected:
  void UpdateParams(qelengine::Camera*, bool paramsDirty) override {
    dirtyFlags.push_back(paramsDirty);
  }
  void DrawMesh() override { ++draws; }
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override { return setups_; }
  void ApplyUniforms(const std::shared_ptr<MediaTexture>&) override {}

 private:
  std::map<std::string, qelengine::ShaderSetup> setups_;
};

class TextureObjectTest : public ModelEngineTest {
 protected:
  // The scene and the objects in it go first, while the engine they were initialised with still
  // exists.
  void TearDown() override {
    scene.reset();
    ModelEngineTest::TearDown();
  }

  // A media texture of `planes` planes (1: RGB, 2: NV12, 3: YUV).
  std::shared_ptr<MediaTexture> Texture(int w, int h, int planes = 1) {
    // The label pushed here covers the textures created until the pop, and the media texture
    // receives it along with their ids.
    const qelengine::ResourceLabel label = gfx->PushResourceLabel();
    std::vector<Id> ids;
    for (int p = 0; p < planes; ++p) {
      // Each plane is a full-size RGBA8 texture, chroma planes too. The tests look at ids and
      // formats, not at colours, and the number of planes sets the format.
      const std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 128);
      ids.push_back(
          gfx->CreateTexture(qelengine::TextureSetup::FromPixelData(w, h, 1, PixelFormat::RGBA8),
                             pixels.data(), static_cast<int32_t>(pixels.size())));
    }
    gfx->PopResourceLabel();
    if (planes == 1) return std::make_shared<MediaTexture>(gfx, w, h, ids[0], label);
    return std::make_shared<MediaTexture>(gfx, w, h, ids, label, nullptr);
  }
  // A decoded RGBA frame over a fresh GL texture name, with its own sync event.
  static std::shared_ptr<TextureFrame> DecodedFrame(int w, int h) {
    // Only a name is generated, with no storage behind it; that is enough because DrawMesh samples
    // nothing.
    GLuint name = 0;
    glGenTextures(1, &name);
    std::vector<std::unique_ptr<STex>> planes;
    planes.push_back(std::make_unique<STex>(name, 0, STex::kOwnedGlTexture));
    return std::make_shared<TextureFrame>(std::move(planes), w, h, ColorFormat::RGBA8, 0, 0, false,
                                          false);
  }
  std::shared_ptr<MediaTexture> TextureOf(const std::shared_ptr<TextureFrame>& frame) {
    return std::make_shared<MediaTexture>(gfx, frame->GetWidth(), frame->GetHeight(), frame,
                                          Id::InvalidId());
  }
  // Wraps the textures as the entries of one frame. A test must keep the textures in variables of
  // its own for as long as it wants the object to draw them.
  static std::shared_ptr<FrameTextureData> Frame(
      const std::vector<std::shared_ptr<MediaTexture>>& textures) {
    std::vector<TextureData> entries(textures.size());
    for (size_t i = 0; i < textures.size(); ++i) entries[i].mediaTexture = textures[i];
    return std::make_shared<FrameTextureData>(entries);
  }
  int Draw(Probe& probe) {
    qelengine::OrthographicCamera camera(-1, 1, 1, -1);
    return probe.OnRender(&camera);
  }

  std::shared_ptr<qelengine::Scene> scene =
      std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
};

TEST_F(TextureObjectTest, RefusedFramesLeaveThePreviousOneDrawable) {
  // With the RGB program alone, an NV12 frame has no pipeline to go to.
  auto probe = std::make_shared<Probe>(std::map<std::string, qelengine::ShaderSetup>{
      {"RGB", FrameProgramSetups("NormalProgram").at("RGB")}});
  scene->AddChild(probe);
  ASSERT_EQ(scene->Init(&context), 0);
  ASSERT_EQ(probe->PipelineCount(), 1u);

  auto first = Texture(64, 32);
  // The accepted frame is 64 x 32 and the refused ones are 16 x 8, so a size taken over too early
  // would show.
  ASSERT_TRUE(probe->UpdateMediaTextures(Frame({first}), tvq::ClipTime(0, 40.0)));
  const Id pipeline = probe->Pipeline();
  ASSERT_TRUE(pipeline.IsValid());
  EXPECT_EQ(probe->Slot(0), first->GetTextureId());

  // Each frame is made by a function, so it is built inside the loop, just before the update that
  // must refuse it.
  const struct {
    const char* name;
    std::function<std::shared_ptr<FrameTextureData>()> frame;
    bool noNames;
    const char* message;
  } refusals[] = {
      {"format without a program", [&] { return Frame({Texture(16, 8, 2)}); }, false,
       "current render object probe not support texture frame format: NV12"},
      {"entries of two formats",
       [&] {
         return Frame({Texture(16, 8), Texture(16, 8, 3)});
       },
       false, "texture frames has different format"},
      {"no sampler names", [&] { return Frame({Texture(16, 8)}); }, true, ""},
      {"an entry without a texture",
       [&] {
         // An empty label and an invalid id: the entry has a media texture of a proper size, but
         // no GPU texture behind it.
         const qelengine::ResourceLabel label = gfx->PushResourceLabel();
         gfx->PopResourceLabel();
         return Frame({std::make_shared<MediaTexture>(gfx, 16, 8, Id::InvalidId(), label)});
       },
       false, "entry 0 of the frame has no texture to draw"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    probe->noNames = refusal.noNames;
    const std::shared_ptr<FrameTextureData> frame = refusal.frame();
    {
      // The capture ends with this block, so each refusal is matched against its own messages.
      const support::LogCapture log;
      EXPECT_FALSE(probe->UpdateMediaTextures(frame, tvq::ClipTime(0, 80.0)));
      EXPECT_TRUE(log.Contains(refusal.message)) << log.text();
    }
    // The names must be back before the draw at the end of the test.
    probe->noNames = false;
    // Nothing of the previous frame changed: size, format, pipeline, slots, and it still draws.
    EXPECT_EQ(probe->GetTextureWidth(), 64u);
    EXPECT_EQ(probe->GetTextureHeight(), 32u);
    EXPECT_EQ(probe->GetColorFormat(), "RGB");
    EXPECT_EQ(probe->Pipeline(), pipeline);
    EXPECT_EQ(probe->Slot(0), first->GetTextureId());
    // Slot 0 holds the one RGB texture. An id in a later slot would come from a refused frame,
    // such as the two-entry one.
    for (int i = 1; i < 16; ++i) EXPECT_FALSE(probe->Slot(i).IsValid()) << i;
  }
  // Only what the next draw records should count.
  probe->dirtyFlags.clear();
  EXPECT_EQ(Draw(*probe), 0);  // no children: their result
  EXPECT_EQ(probe->draws, 1);
  // The flag is still set: the refused frames in between did not use up the news of the accepted
  // one.
  EXPECT_EQ(probe->dirtyFlags, (std::vector<bool>{true}));
}

TEST_F(TextureObjectTest, DrawsWhileTheFrameLivesAndSaysWhetherItWasNew) {
  // The whole set has three programs, so both objects can take RGB and YUV frames.
  auto probe = std::make_shared<Probe>(FrameProgramSetups("NormalProgram"));
  auto child = std::make_shared<Probe>(FrameProgramSetups("NormalProgram"));
  probe->AddChild(child);
  scene->AddChild(probe);
  ASSERT_EQ(scene->Init(&context), 0);
  EXPECT_EQ(probe->PipelineCount(), 3u);

  {
    const support::LogCapture log;
    // A skipped draw returns 0 as well, so the result cannot tell it from a real one; the log and
    // the counter do.
    EXPECT_EQ(Draw(*probe), 0);  // nothing taken over yet
    EXPECT_TRUE(log.Contains("not all texture vaild, skip render"));
  }
  EXPECT_EQ(probe->draws, 0);

  auto yuv = Texture(32, 16, 3);
  ASSERT_TRUE(probe->UpdateMediaTextures(Frame({yuv}), tvq::ClipTime(0, 0.0)));
  EXPECT_EQ(probe->GetColorFormat(), "YUV");
  // The slots are asked of the object by format, chroma plane and number of entries, not written
  // down here. Each list must hold exactly one, since the frame has one entry.
  const std::vector<int32_t> sub0 = probe->TextureIndicesSubPlane("YUV", 0, 1);
  const std::vector<int32_t> sub1 = probe->TextureIndicesSubPlane("YUV", 1, 1);
  ASSERT_EQ(sub0.size(), 1u);
  ASSERT_EQ(sub1.size(), 1u);
  EXPECT_EQ(probe->Slot(sub0[0]), yuv->GetSubPlaneTextureId(0));
  EXPECT_EQ(probe->Slot(sub1[0]), yuv->GetSubPlaneTextureId(1));
  // The child has a frame of its own, held to the end of the test, so only the parent's loss can
  // stop it later.
  auto childTexture = Texture(8, 8);
  ASSERT_TRUE(child->UpdateMediaTextures(Frame({childTexture}), tvq::ClipTime(0, 0.0)));

  Draw(*probe);
  Draw(*probe);
  // The first draw after a new frame sees it as dirty and the second does not, so parameters that
  // depend on the frame need computing only once.
  EXPECT_EQ(probe->dirtyFlags, (std::vector<bool>{true, false}));
  EXPECT_EQ(child->draws, 2);  // drawn after the object

  // The frame's owner drops it: the object neither draws itself nor its children.
  yuv.reset();
  const support::LogCapture log;
  // The object does not keep the texture alive itself. Once the test lets go of it, the draw stops
  // before the mesh and before the children, and both counters stay at 2.
  EXPECT_EQ(Draw(*probe), 0);
  EXPECT_TRUE(log.Contains("not all texture vaild, skip render"));
  EXPECT_EQ(probe->draws, 2);
  EXPECT_EQ(child->draws, 2);
}

// A draw hands each frame it locked to the threads that wait for it; a frame's event records its
// submitting thread at the first submission. An invalid texture stops the draw before any
// hand-over.
TEST_F(TextureObjectTest, DrawSubmitsTheFramesItLocked) {
  auto probe = std::make_shared<Probe>(std::map<std::string, qelengine::ShaderSetup>{
      {"RGB", FrameProgramSetups("NormalProgram").at("RGB")}});
  scene->AddChild(probe);
  ASSERT_EQ(scene->Init(&context), 0);

  // The two ways to lose the second texture differ. When it is dropped, the first frame is already
  // locked and is still submitted although nothing is drawn; when it is invalid, the draw ends
  // before either is submitted.
  const struct {
    const char* what;
    bool dropSecond, invalidSecond;
    int draws;
    bool firstSubmitted, secondSubmitted;
    const char* message;
  } cases[] = {
      {"both alive", false, false, 1, true, true, nullptr},
      {"second dropped", true, false, 0, true, false, "not all texture vaild, skip render"},
      {"second invalid", false, true, 0, false, false, "invalid media texture, skip render"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The array keeps the decoded frames alive by itself, so their events can still be read after
    // a media texture over them is gone.
    const auto frames = std::array{DecodedFrame(32, 16), DecodedFrame(32, 16)};
    std::shared_ptr<MediaTexture> first = TextureOf(frames[0]), second = TextureOf(frames[1]);
    ASSERT_TRUE(probe->UpdateMediaTextures(Frame({first, second}), tvq::ClipTime(0, 0.0)));
    // Fresh events have no submitting thread yet, so a true answer after the draw can only come
    // from that draw.
    for (const auto& frame : frames) ASSERT_FALSE(frame->GetSyncEvent()->IsSubmitThread());
    // Dropping destroys the media texture; Release below leaves the object in place but makes it
    // invalid.
    if (c.dropSecond) second.reset();
    if (c.invalidSecond) second->Release();
    // The same probe serves each case, so its counter starts again.
    probe->draws = 0;
    const support::LogCapture log;
    EXPECT_EQ(Draw(*probe), 0);
    EXPECT_EQ(probe->draws, c.draws);
    EXPECT_EQ(frames[0]->GetSyncEvent()->IsSubmitThread(), c.firstSubmitted);
    EXPECT_EQ(frames[1]->GetSyncEvent()->IsSubmitThread(), c.secondSubmitted);
    if (c.message != nullptr) {
      EXPECT_TRUE(log.Contains(c.message)) << log.text();
    }
  }
}

// The texture coordinates follow the rotation and flip of the frame's first texture alone.
TEST_F(TextureObjectTest, TexCoordsTakeTheFirstTexturesRotationAndFlip) {
  auto probe = std::make_shared<Probe>(FrameProgramSetups("NormalProgram"));
  scene->AddChild(probe);
  ASSERT_EQ(scene->Init(&context), 0);
  auto first = Texture(32, 16), second = Texture(32, 16);
  first->SetRotation(90);
  first->SetFlipY(true);
  // A half turn would take the test point (0.2, 0.7) to (0.8, 0.3), and the first texture's result
  // (0.3, 0.8) to (0.7, 0.2). Either way, any share of the second texture would show.
  second->SetRotation(180);
  ASSERT_TRUE(probe->UpdateMediaTextures(Frame({first, second}), tvq::ClipTime(0, 0.0)));
  // (0.2, 0.7) turned a quarter about the centre is (0.3, 0.2); flipped, (0.3, 0.8).
  const glm::vec4 got = probe->GetTexCoordMatrix() * glm::vec4(0.2f, 0.7f, 0, 1);
  EXPECT_NEAR(got.x, 0.3f, 1e-6f);
  EXPECT_NEAR(got.y, 0.8f, 1e-6f);
}

}  // namespace
}  // namespace qelrender
