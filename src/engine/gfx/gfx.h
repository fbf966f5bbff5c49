// The graphics module of an application context: set-up of OpenGL rendering, resources, passes,
// draws, frame commit and read-back. Every operation but WaitIdle runs on the render thread that
// called Setup, with its GL context current. Ids that do not resolve are not errors: passes fall
// back to the default framebuffer, updates and draws do nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine/core/app_context.h"
#include "engine/core/containers/ref_counted.h"
#include "engine/core/resource/id.h"
#include "engine/gfx/display/display_mgr_base.h"
#include "engine/gfx/gfx_setup.h"
#include "engine/gfx/gfx_types.h"
#include "engine/gfx/mesh_setup.h"
#include "engine/gfx/pass_setup.h"
#include "engine/gfx/pipeline_setup.h"
#include "engine/gfx/resource/resource_container.h"
#include "engine/gfx/shader_setup.h"
#include "engine/gfx/texture_setup.h"

namespace qelengine {

namespace _priv {
class gfxModuleState;
}

struct GfxFrameInfo {
  int32_t NumPasses = 0;
  int32_t NumApplyViewPort = 0;
  int32_t NumApplyScissorRect = 0;
  int32_t NumApplyDrawState = 0;
  int32_t NumApplyUniformBlock = 0;
  int32_t NumUpdateVertices = 0;
  int32_t NumUpdateIndices = 0;
  int32_t NumUpdateTextures = 0;
  int32_t NumDraws = 0;
  int32_t Reserved = 0;  // carried along; nothing counts it
};

struct DrawBindings {
  Id Pipeline;
  // The used slots come first.
  Id Meshes[GfxConfig::MaxNumInputMeshes];
  Id VSTextures[GfxConfig::MaxNumVertexTextures];
  Id FSTextures[GfxConfig::MaxNumFragmentTextures];
};

struct ResourceNativeInfo {
  struct Attachment {
    uint32_t GLTexture = 0;
    uint32_t GLResolveFramebuffer = 0;
  };
  uint16_t Type = 0xFFFF;
  Attachment Attachments[GfxConfig::MaxNumColorAttachments];
  uint32_t GLFramebuffer = 0;
  int32_t NumAttachments = 0;
  bool IsMSAA = false;
  uint32_t GLTexture = 0;
};

// Owns one GL sync object for waiting on the CPU.
class GpuFence {
 public:
  GpuFence();
  ~GpuFence();
  GpuFence(const GpuFence&) = delete;
  GpuFence& operator=(const GpuFence&) = delete;

  // Leaves the fence empty while no display has loaded the GL entry points.
  void Insert();
  void Clear();
  // Waits at most `timeout` nanoseconds; the fence is empty afterwards whatever the answer. An
  // empty fence answers WaitFailed.
  SyncWaitState::Code CpuWait(uint64_t timeout);
  // As CpuWait, but a fence that has not signalled stays for another wait.
  SyncWaitState::Code CpuWaitKeep(uint64_t timeout);
  bool IsValid() const;

 private:
  void* fence;
};

class Gfx : public ModuleBase {
 public:
  using EventHandler = std::function<void(const GfxEvent&)>;

  Gfx() = default;
  ~Gfx() override;
  Gfx(const Gfx&) = delete;
  Gfx& operator=(const Gfx&) = delete;

  void SetAppContext(AppContext* context) { appContext = context; }
  // Leaves the module not set up, after an info line, when no display comes up or when a resource
  // pool size lies outside 1 to 65,535. On a module set up already it changes nothing, after an
  // info line.
  void Setup(const GfxSetup& setup);
  void Discard();
  bool IsValid() const { return state != nullptr; }
  bool NeedsYFlip() const { return false; }
  uint32_t SetupThreadId() const { return setupThreadId; }
  _priv::gfxModuleState* GetState() const { return state; }
  _priv::gfxResourceContainer* GetResourceContainer() const;
  const DisplayInfo& GetWindowInfo() const;
  // The current render target's attributes: the display's, or the pass's inside a pass.
  const DisplayInfo& GetDisplayInfo() const;
  const GfxFrameInfo& GetFrameInfo() const;
  // An empty handler takes an id and is never called.
  uint32_t Subscribe(EventHandler handler);
  void Unsubscribe(uint32_t id);
  void SetClearScreen(bool clear);
  bool QueryFeature(GfxFeature::Code feature) const;
  int32_t QueryCapability(int32_t number) const;
  std::string QueryRendererName() const;
  bool QueryFlag() const { return false; }
  bool QueryDisplayFlag() const;

  ResourceLabel PushResourceLabel();
  void PushResourceLabel(ResourceLabel label);
  ResourceLabel PopResourceLabel();
  // The invalid Id without a loader.
  Id LoadResource(const Ptr<ResourceLoader>& loader);
  Id LookupResource(const Locator& locator) const;
  // A texture with a side above QueryCapability(0), or with data outside the `size` bytes, keeps
  // its Id in state Failed.
  Id CreateTexture(const TextureSetup& setup, const void* data = nullptr, int32_t size = 0);
  Id CreateMesh(const MeshSetup& setup, const void* data = nullptr, int32_t size = 0);
  Id CreateShader(const ShaderSetup& setup);
  Id CreatePipeline(const PipelineSetup& setup);
  Id CreateRenderPass(const PassSetup& setup);
  // Shares one shader among equal locators; unnamed shaders are never shared.
  Id FindOrCreateShader(const ShaderSetup& setup);
  // Shares one pipeline among equal setups (blend colours within 0.001; an infinite or NaN channel
  // matches only its like).
  Id FindOrCreatePipeline(const PipelineSetup& setup);
  // Destroyed at the next collection, which every frame commit runs.
  void DestroyResources(ResourceLabel label);
  void GarbageCollect();
  int32_t QueryFreeSlots(GfxResourceType::Code type) const;
  // InvalidState for an Id that resolves to nothing: stale, invalid, or of no resource type.
  ResourceInfo QueryResourceInfo(const Id& id) const;
  ResourcePoolInfo QueryPoolInfo(GfxResourceType::Code type) const;
  // Of a texture or render-pass Id; one that no longer resolves gives no GL names.
  ResourceNativeInfo QueryResourceNativeInfo(const Id& id) const;
  TextureSetup QueryTextureSetup(const Id& id) const;
  PassSetup QueryPassSetup(const Id& id) const;

  void BeginPass();
  void BeginPass(const PassClearValues& clearValues);
  void BeginPass(const Id& pass);
  void BeginPass(const Id& pass, const PassClearValues& clearValues);
  void EndPass();
  // With originTopLeft, y counts down from the top of the render target; the bottom edge it
  // gives GL is kept within the int range.
  void ApplyViewPort(int32_t x, int32_t y, int32_t width, int32_t height, bool originTopLeft);
  void ApplyScissorRect(int32_t x, int32_t y, int32_t width, int32_t height, bool originTopLeft);
  void ApplyDrawResources(const DrawBindings& bindings);
  // Uploads whole vectors of four floats to the block that the applied pipeline's shader binds at
  // that stage and slot (0-3); without one, or with null data or fewer than 16 bytes, nothing.
  void ApplyUniformBlock(ShaderStage::Code stage, int32_t slot, uint32_t layoutHash,
                         const uint8_t* data, int32_t byteSize);
  // From the start of the buffer; null data, or a count below 0 or past the buffer, changes
  // nothing, a stream mesh's turn of buffers included.
  void UpdateVertices(const Id& id, const void* data, int32_t numBytes);
  void UpdateIndices(const Id& id, const void* data, int32_t numBytes);
  // Each level of `info` from its offsets in `data`; null data changes nothing, and so do an
  // `info` of no level and a level that starts before the data or whose described size (0: not
  // described) is short of the level's bytes. Compressed levels go up as their whole blocks.
  void UpdateTexture(const Id& id, const void* data, const ImageDataInfo& info);
  void Draw(int32_t primGroupIndex = 0, int32_t numRepeats = 1);
  void Draw(const PrimitiveGroup& group, int32_t numRepeats = 1);
  void CommitFrame();
  void PresentFrame();
  void SetBusy();
  // Any thread. A negative timeout waits ten hours. True when no frame is in progress.
  bool WaitIdle(int32_t timeoutMs);
  void ResetStateCache();
  void Finish();
  void Flush();
  void SetReadFrameFlip(bool flip);
  // Rows are tightly packed; with the flip set, row 0 is the top of the image. A null dst reads
  // nothing; an attachment index at which the pass has no texture, or a compressed or unknown
  // format, reads nothing and leaves dst as it was.
  void ReadFrame(int32_t x, int32_t y, int32_t width, int32_t height, PixelFormat::Code format,
                 void* dst, const Id& pass = Id::InvalidId(), int32_t attachmentIndex = 0);
  // Outside passes only. A null side is the default framebuffer; when neither side resolves,
  // nothing is copied.
  void Blit(int32_t srcX0, int32_t srcY0, int32_t srcX1, int32_t srcY1, int32_t dstX0,
            int32_t dstY0, int32_t dstX1, int32_t dstY1, const Id& srcPass, const Id& dstPass,
            BlitTransMode::Code mode = BlitTransMode::None,
            ColorChannelPolicy::Code policy = ColorChannelPolicy::Keep);

 private:
  _priv::gfxModuleState* state = nullptr;
  AppContext* appContext = nullptr;
  uint32_t setupThreadId = 0;
  bool busy = false;
  std::mutex busyMutex;
  std::condition_variable idleCondition;
};

}  // namespace qelengine
