/*
 * Fronts the graphics module: Gfx owns one gfxModuleState and passes calls on to the display
 * manager, renderer and resource container inside it. Setup creates that state and Discard deletes
 * it; apart from the busy flag's methods, the others use it without a test, so their calls belong
 * between the two. Ids are resolved to pool objects here, and the renderer works on pointers. A
 * frame runs from BeginPass through the Apply and Draw calls to EndPass, then CommitFrame or
 * PresentFrame collects garbage and zeroes the frame's counters.
 */
#include "engine/gfx/gfx.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/core/check.h"
#include "engine/core/core.h"
#include "engine/core/log.h"
#include "engine/gfx/gfx_module_state.h"

namespace qelengine {

using _priv::gfxModuleState;

// Makes the module on the first call and gives it this context. That brings up no display: the
// module has no state until Setup is called.
Gfx* AppContext::gfx() {
  if (!gfx_) {
    gfx_ = std::make_unique<Gfx>();
    static_cast<Gfx*>(gfx_.get())->SetAppContext(this);
  }
  return static_cast<Gfx*>(gfx_.get());
}

// Does nothing when the module was never set up or is already discarded, since Discard returns on
// a null state.
Gfx::~Gfx() { Discard(); }

void Gfx::Setup(const GfxSetup& setup) {
  // A second set-up would bring up another display over the first and lose every resource.
  if (state != nullptr) {
    Log::Info("Gfx::Setup failed. The module is set up already.\n");
    return;
  }
  // A pool holds 1 to 65,535 slots; a set-up asking for another count brings up nothing.
  for (int32_t type = 0; type < GfxResourceType::NumResourceTypes; ++type) {
    const int32_t size = setup.ResourcePoolSize[type];
    if (size < 1 || size > _priv::texturePool::MaxNumSlots) {
      Log::Info("Gfx::Setup failed. %s pool size %d is outside 1 to %d.\n",
                GfxResourceType::ToString(static_cast<GfxResourceType::Code>(type)), size,
                _priv::texturePool::MaxNumSlots);
      return;
    }
  }
  // The checks above come before this allocation, so a rejected setup leaves state null and a
  // later Setup can still succeed.
  state = new gfxModuleState();
  state->gfxSetup = setup;
  // The display manager needs the context before SetupDisplay, because bridge mode finds its
  // bridge through it.
  state->displayManager.SetAppContext(appContext);
  state->resourceContainer.SetAppContext(appContext);
  state->shaderCache.appContext = appContext;
  state->pipelineCache.appContext = appContext;

  // These point at members of the new state, so they hold until it is deleted. The renderer and
  // the container are not set up yet when the display manager receives them.
  _priv::gfxPointers ptrs;
  ptrs.renderer = &state->renderer;
  ptrs.displayManager = &state->displayManager;
  ptrs.resContainer = &state->resourceContainer;
  ptrs.meshPool = &state->resourceContainer.Meshes();
  ptrs.shaderPool = &state->resourceContainer.Shaders();
  ptrs.texturePool = &state->resourceContainer.Textures();
  ptrs.pipelinePool = &state->resourceContainer.Pipelines();
  ptrs.renderPassPool = &state->resourceContainer.RenderPasses();

  // The display comes first, since it makes a GL context current and loads the entry points. The
  // renderer and the container are set up only on a valid display.
  state->displayManager.SetupDisplay(setup, ptrs);
  if (!state->displayManager.IsDisplayValid()) {
    // Neither the renderer nor the container has been set up here, so deleting the state is enough
    // and their discard calls are not needed.
    delete state;
    state = nullptr;
    Log::Info("Gfx::Setup failed. DisplayManager is invalid.\n");
    return;
  }
  state->renderer.setup(setup, ptrs);
  state->resourceContainer.setup(setup, ptrs);
  if (appContext && appContext->core()) {
    // The callback captures the state itself, so Discard must remove it from the run loop before
    // deleting the state.
    gfxModuleState* s = state;
    state->runLoopId =
        appContext->core()->PreRunLoop()->Add([s] { s->displayManager.UpdateDisplay(); });
  }
  state->frameInfo = GfxFrameInfo();
  // The kernel's id of the thread that ran Setup, not a pthread_t.
  setupThreadId = static_cast<uint32_t>(::syscall(SYS_gettid));
}

// Tears down in the reverse order of Setup. Resources go first and the display last, because GL
// objects can be deleted only while their context exists. Both caches are emptied before their
// resources go, so no entry outlives what it names.
void Gfx::Discard() {
  if (state == nullptr) return;
  _priv::gfxResourceContainer& container = state->resourceContainer;
  state->pipelineCache.count = 0;
  if (state->pipelineCache.label.IsValid()) {
    container.destroyDeferred(state->pipelineCache.label);
    state->pipelineCache.label = ResourceLabel();
  }
  state->shaderCache.count = 0;
  if (state->shaderCache.label.IsValid()) {
    container.destroyDeferred(state->shaderCache.label);
    state->shaderCache.label = ResourceLabel();
  }
  container.garbageCollect();
  // Takes the resources under every label, including those that callers never destroyed
  // themselves.
  container.destroyResources(ResourceLabel::All);
  if (state->runLoopId >= 0 && appContext && appContext->core())
    appContext->core()->PreRunLoop()->Remove(state->runLoopId);
  state->renderer.discard();
  container.discard();
  state->displayManager.DiscardDisplay();
  delete state;
  state = nullptr;
}

// The reference or pointer that these accessors return reaches into the state and dangles after
// Discard.
_priv::gfxResourceContainer* Gfx::GetResourceContainer() const { return &state->resourceContainer; }
const DisplayInfo& Gfx::GetWindowInfo() const { return state->displayManager.GetDisplayInfo(); }
// Answers from the renderer's render target attributes, whereas GetWindowInfo answers from the
// display manager.
const DisplayInfo& Gfx::GetDisplayInfo() const { return state->renderer.renderTargetAttrs(); }
// The counters start again from zero in CommitFrame and PresentFrame, so a frame's totals must be
// read before either.
const GfxFrameInfo& Gfx::GetFrameInfo() const { return state->frameInfo; }
uint32_t Gfx::Subscribe(EventHandler handler) {
  return state->displayManager.Subscribe(std::move(handler));
}
void Gfx::Unsubscribe(uint32_t id) { state->displayManager.Unsubscribe(id); }
void Gfx::SetClearScreen(bool clear) { state->displayManager.SetClearScreen(clear); }
bool Gfx::QueryFeature(GfxFeature::Code feature) const {
  return state->renderer.queryFeature(feature);
}
int32_t Gfx::QueryCapability(int32_t number) const {
  return state->renderer.queryCapability(number);
}
std::string Gfx::QueryRendererName() const { return state->renderer.rendererName(); }
bool Gfx::QueryDisplayFlag() const { return state->displayManager.QueryDisplayFlag(); }

// Labels form a stack, so each push needs its pop; the two FindOrCreate methods rely on this to
// put the caller's label back on top.
ResourceLabel Gfx::PushResourceLabel() { return state->resourceContainer.PushLabel(); }
void Gfx::PushResourceLabel(ResourceLabel label) { state->resourceContainer.PushLabel(label); }
ResourceLabel Gfx::PopResourceLabel() { return state->resourceContainer.PopLabel(); }
Id Gfx::LoadResource(const Ptr<ResourceLoader>& loader) {
  return state->resourceContainer.load(loader);
}
Id Gfx::LookupResource(const Locator& locator) const {
  return state->resourceContainer.Lookup(locator);
}
Id Gfx::CreateTexture(const TextureSetup& setup, const void* data, int32_t size) {
  return state->resourceContainer.Create(setup, data, size);
}
Id Gfx::CreateMesh(const MeshSetup& setup, const void* data, int32_t size) {
  return state->resourceContainer.Create(setup, data, size);
}
Id Gfx::CreateShader(const ShaderSetup& setup) { return state->resourceContainer.Create(setup); }
Id Gfx::CreatePipeline(const PipelineSetup& setup) {
  return state->resourceContainer.Create(setup);
}
Id Gfx::CreateRenderPass(const PassSetup& setup) { return state->resourceContainer.Create(setup); }

namespace {

// Opens the cache's own label, making it on first use.
template <class CACHE>
void pushCacheLabel(_priv::gfxResourceContainer& container, CACHE& cache) {
  // The first call makes a new label and keeps it, and later calls reopen the same one. Cached
  // resources thus stay apart from the caller's label, and Discard can destroy all of a cache's
  // resources through one label.
  if (!cache.label.IsValid())
    cache.label = container.PushLabel();
  else
    container.PushLabel(cache.label);
}

// Counts are compared first, so the loop can use the count of a to index both layouts.
bool sameLayout(const VertexLayout& a, const VertexLayout& b) {
  if (a.NumComponents() != b.NumComponents() || a.ByteSize() != b.ByteSize()) return false;
  for (int32_t i = 0; i < a.NumComponents(); ++i) {
    if (a.Components[i].Attr != b.Components[i].Attr ||
        a.Components[i].Format != b.Components[i].Format || a.ByteOffsets[i] != b.ByteOffsets[i])
      return false;
  }
  return std::memcmp(a.AttrCompIndex, b.AttrCompIndex, sizeof a.AttrCompIndex) == 0;
}

// Compares the whole setup field by field, the cheap fields before the vertex layouts. The match
// is not transitive because of the colour tolerance, so the first entry that fits wins.
bool samePipeline(const PipelineSetup& a, const PipelineSetup& b) {
  if (a.Shader != b.Shader || a.Locator != b.Locator || a.BlendState != b.BlendState) return false;
  // Colours within 0.001 match. A setup always finds itself: an infinite channel matches its
  // equal, and one that is no number matches another that is none, where neither ever matched and
  // every call made one more pipeline until the pool was full.
  for (int32_t i = 0; i < 4; ++i) {
    const float x = a.BlendColor[i], y = b.BlendColor[i];
    // Infinity minus infinity is no number, so equal infinities must be accepted before the
    // subtraction.
    if (x == y || (std::isnan(x) && std::isnan(y))) continue;
    // 0.5 and 0.5005 match, 0.5 and 0.502 do not. The negated test also rejects a pair in which
    // just one value is no number, since every comparison with such a value is false.
    if (!(std::fabs(x - y) <= 0.001f)) return false;
  }
  if (a.DepthStencilState != b.DepthStencilState || a.RasterizerState != b.RasterizerState ||
      a.PrimType != b.PrimType)
    return false;
  // All mesh slots are compared, so a difference in a slot that the shader does not use also makes
  // another pipeline.
  for (int32_t i = 0; i < GfxConfig::MaxNumInputMeshes; ++i)
    if (!sameLayout(a.Layouts[i], b.Layouts[i])) return false;
  return true;
}

}  // namespace

// The key is the locator's name and signature alone. A setup with other sources under a known
// shared locator gets the shader that was made first.
Id Gfx::FindOrCreateShader(const ShaderSetup& setup) {
  gfxModuleState::shaderCacheRecord& cache = state->shaderCache;
  // A locator that is not shared names no shader, so no entry may stand for it.
  if (setup.Locator.IsShared()) {
    for (int32_t i = 0; i < cache.count; ++i) {
      const Locator& loc = cache.entries[i].locator;
      if (loc.Name() == setup.Locator.Name() && loc.Signature() == setup.Locator.Signature())
        return cache.entries[i].id;
    }
  }
  _priv::gfxResourceContainer& container = state->resourceContainer;
  pushCacheLabel(container, cache);
  const Id id = container.Create(setup);
  // A shader that is not shared, or that finds the cache full, is created on every call. It still
  // carries the cache's label, so it lives on until Discard takes that label.
  if (setup.Locator.IsShared() && cache.count < gfxModuleState::CacheCapacity) {
    cache.entries[cache.count].locator = setup.Locator;
    cache.entries[cache.count].id = id;
    ++cache.count;
  }
  container.PopLabel();
  return id;
}

// Searches the entries in order by their full setup, so unlike shaders a pipeline needs no shared
// locator to be found again.
Id Gfx::FindOrCreatePipeline(const PipelineSetup& setup) {
  gfxModuleState::pipelineCacheRecord& cache = state->pipelineCache;
  for (int32_t i = 0; i < cache.count; ++i)
    if (samePipeline(cache.entries[i].setup, setup)) return cache.entries[i].id;
  _priv::gfxResourceContainer& container = state->resourceContainer;
  pushCacheLabel(container, cache);
  const Id id = container.Create(setup);
  // A full cache still creates, without remembering.
  if (cache.count < gfxModuleState::CacheCapacity) {
    cache.entries[cache.count].setup = setup;
    cache.entries[cache.count].id = id;
    ++cache.count;
  }
  // Without this pop, whatever the caller creates next would land under the cache's label.
  container.PopLabel();
  return id;
}

// Only defers the destruction; the collection runs in GarbageCollect, CommitFrame and
// PresentFrame.
void Gfx::DestroyResources(ResourceLabel label) { state->resourceContainer.destroyDeferred(label); }
void Gfx::GarbageCollect() { state->resourceContainer.garbageCollect(); }
int32_t Gfx::QueryFreeSlots(GfxResourceType::Code type) const {
  return state->resourceContainer.QueryFreeSlots(type);
}
ResourceInfo Gfx::QueryResourceInfo(const Id& id) const {
  return state->resourceContainer.QueryResourceInfo(id);
}
ResourcePoolInfo Gfx::QueryPoolInfo(GfxResourceType::Code type) const {
  return state->resourceContainer.QueryPoolInfo(type);
}

// Takes a texture or a render pass. For a stale Id the result holds the type and otherwise default
// values, so callers must check the GL names.
ResourceNativeInfo Gfx::QueryResourceNativeInfo(const Id& id) const {
  QEL_ASSERT_MSG(id.IsValid(), "id.IsValid()");
  QEL_ASSERT_MSG(id.type() == GfxResourceType::Texture || id.type() == GfxResourceType::RenderPass,
                 "id.Type == GfxResourceType::Texture || id.Type == GfxResourceType::RenderPass");
  ResourceNativeInfo info;
  info.Type = id.type();
  _priv::gfxResourceContainer& container = state->resourceContainer;
  if (id.type() == GfxResourceType::Texture) {
    // A texture destroyed by its label leaves a stale Id, which names no GL object.
    const _priv::texture* tex = container.Textures().Lookup(id);
    // A texture can hold several GL textures, and only the one in the active slot is reported; the
    // name is out of date once activeSlot changes.
    if (tex != nullptr) info.GLTexture = tex->glTextures[tex->activeSlot];
    return info;
  }
  const _priv::renderPass* pass = container.RenderPasses().Lookup(id);
  if (pass == nullptr) return info;
  info.GLFramebuffer = pass->glFramebuffer;
  const _priv::texture* color0 = pass->colorTextures[0];
  // The first colour attachment decides for the whole pass. A pass without one counts as not
  // multisampled and reports no attachments.
  info.IsMSAA = color0 != nullptr && color0->glMSAARenderbuffer != 0;
  // Stops at the first empty slot: with textures in slots 0, 1 and 3, two attachments are
  // reported.
  for (int32_t i = 0; i < GfxConfig::MaxNumColorAttachments && pass->colorTextures[i]; ++i) {
    const _priv::texture* tex = pass->colorTextures[i];
    info.Attachments[i].GLTexture = tex->glTextures[tex->activeSlot];
    if (info.IsMSAA) info.Attachments[i].GLResolveFramebuffer = pass->glMSAAResolveFramebuffers[i];
    ++info.NumAttachments;
  }
  return info;
}

// Returns a copy, which is a default setup when the Id is stale, so a caller cannot tell that case
// from a texture with default values.
TextureSetup Gfx::QueryTextureSetup(const Id& id) const {
  QEL_ASSERT_MSG(id.type() == GfxResourceType::Texture, "id.Type == GfxResourceType::Texture");
  const _priv::texture* tex = state->resourceContainer.Textures().Lookup(id);
  return tex ? tex->Setup : TextureSetup();
}

PassSetup Gfx::QueryPassSetup(const Id& id) const {
  QEL_ASSERT_MSG(id.type() == GfxResourceType::RenderPass,
                 "id.Type == GfxResourceType::RenderPass");
  const _priv::renderPass* pass = state->resourceContainer.RenderPasses().Lookup(id);
  return pass ? pass->Setup : PassSetup();
}

void Gfx::BeginPass() { BeginPass(state->gfxSetup.DefaultClearValues); }

// A null render target stands for the display. The inPass flag stays set until EndPass, and Blit
// asserts that it is clear.
void Gfx::BeginPass(const PassClearValues& clearValues) {
  state->inPass = true;
  ++state->frameInfo.NumPasses;
  state->renderer.applyRenderTarget(nullptr, clearValues);
}

void Gfx::BeginPass(const Id& pass) {
  _priv::renderPass* rp = state->resourceContainer.RenderPasses().Lookup(pass);
  // An Id that does not resolve falls back to the display with the default clear values. It
  // returns before the counter below, because the called overload counts the pass itself.
  if (rp == nullptr) {
    BeginPass();
    return;
  }
  state->inPass = true;
  ++state->frameInfo.NumPasses;
  state->renderer.applyRenderTarget(rp, rp->Setup.DefaultClearValues);
}

void Gfx::BeginPass(const Id& pass, const PassClearValues& clearValues) {
  state->inPass = true;
  ++state->frameInfo.NumPasses;
  // A pass that does not resolve gives null here, which again selects the display, but with the
  // caller's clear values.
  state->renderer.applyRenderTarget(state->resourceContainer.RenderPasses().Lookup(pass),
                                    clearValues);
}

void Gfx::EndPass() {
  state->inPass = false;
  state->renderer.endPass();
}

void Gfx::ApplyViewPort(int32_t x, int32_t y, int32_t width, int32_t height, bool originTopLeft) {
  ++state->frameInfo.NumApplyViewPort;
  state->renderer.applyViewPort(x, y, width, height, originTopLeft);
}

void Gfx::ApplyScissorRect(int32_t x, int32_t y, int32_t width, int32_t height,
                           bool originTopLeft) {
  ++state->frameInfo.NumApplyScissorRect;
  state->renderer.applyScissorRect(x, y, width, height, originTopLeft);
}

// Resolves every Id of the bindings and hands over the pipeline with its meshes, then the textures
// of each stage. It counts as one applied draw state however many resources it binds.
void Gfx::ApplyDrawResources(const DrawBindings& bindings) {
  ++state->frameInfo.NumApplyDrawState;
  _priv::gfxResourceContainer& container = state->resourceContainer;
  _priv::pipeline* pip = container.Pipelines().Lookup(bindings.Pipeline);
  _priv::mesh* meshes[GfxConfig::MaxNumInputMeshes] = {};
  int32_t numMeshes = 0;
  // Ends at the first invalid Id, so meshes must fill the slots from 0 without gaps: with slots 0
  // and 2 set, only one mesh is applied. The slots after the last mesh stay null.
  while (numMeshes < GfxConfig::MaxNumInputMeshes && bindings.Meshes[numMeshes].IsValid()) {
    meshes[numMeshes] = container.Meshes().Lookup(bindings.Meshes[numMeshes]);
    ++numMeshes;
  }
  state->renderer.applyDrawState(pip, meshes, numMeshes);
  _priv::texture* vsTextures[GfxConfig::MaxNumVertexTextures];
  // Unlike meshes, textures may leave gaps. Every slot is looked up and the full table is passed
  // on, so an unset slot keeps its position.
  for (int32_t i = 0; i < GfxConfig::MaxNumVertexTextures; ++i)
    vsTextures[i] = container.Textures().Lookup(bindings.VSTextures[i]);
  state->renderer.applyTextures(ShaderStage::VS, vsTextures, GfxConfig::MaxNumVertexTextures);
  _priv::texture* fsTextures[GfxConfig::MaxNumFragmentTextures];
  for (int32_t i = 0; i < GfxConfig::MaxNumFragmentTextures; ++i)
    fsTextures[i] = container.Textures().Lookup(bindings.FSTextures[i]);
  state->renderer.applyTextures(ShaderStage::FS, fsTextures, GfxConfig::MaxNumFragmentTextures);
}

// The layout hash is ignored: the bytes go to the renderer as they are, and nothing here checks
// them against the shader's layout.
void Gfx::ApplyUniformBlock(ShaderStage::Code stage, int32_t slot, uint32_t /*layoutHash*/,
                            const uint8_t* data, int32_t byteSize) {
  ++state->frameInfo.NumApplyUniformBlock;
  state->renderer.applyUniformBlock(stage, slot, data, byteSize);
}

void Gfx::UpdateVertices(const Id& id, const void* data, int32_t numBytes) {
  // Counted before the lookup, so an update to a stale Id still shows in the frame's numbers
  // although it changes nothing. The index and texture updates below work alike.
  ++state->frameInfo.NumUpdateVertices;
  if (_priv::mesh* msh = state->resourceContainer.Meshes().Lookup(id))
    state->renderer.updateVertices(msh, data, numBytes);
}

void Gfx::UpdateIndices(const Id& id, const void* data, int32_t numBytes) {
  ++state->frameInfo.NumUpdateIndices;
  if (_priv::mesh* msh = state->resourceContainer.Meshes().Lookup(id))
    state->renderer.updateIndices(msh, data, numBytes);
}

void Gfx::UpdateTexture(const Id& id, const void* data, const ImageDataInfo& info) {
  ++state->frameInfo.NumUpdateTextures;
  if (_priv::texture* tex = state->resourceContainer.Textures().Lookup(id))
    state->renderer.updateTexture(tex, data, info);
}

// Draws a primitive group by its index, while the other overload takes the element range straight
// from the caller's group.
void Gfx::Draw(int32_t primGroupIndex, int32_t numRepeats) {
  ++state->frameInfo.NumDraws;
  state->renderer.draw(primGroupIndex, numRepeats);
}

void Gfx::Draw(const PrimitiveGroup& group, int32_t numRepeats) {
  ++state->frameInfo.NumDraws;
  state->renderer.draw(group.BaseElement, group.NumElements, numRepeats);
}

// Ends a frame that is not shown: the same steps as PresentFrame, but without swapping buffers and
// without touching the busy flag.
void Gfx::CommitFrame() {
  state->renderer.commitFrame();
  state->resourceContainer.garbageCollect();
  state->frameInfo = GfxFrameInfo();
}

void Gfx::PresentFrame() {
  {
    // The lock covers just the flag and is released before the notification, so a woken waiter
    // does not at once block on the mutex again.
    std::lock_guard<std::mutex> lock(busyMutex);
    busy = false;
  }
  idleCondition.notify_all();
  state->renderer.commitFrame();
  // The swap comes after the renderer has committed the frame, and garbage is collected only after
  // the swap.
  state->displayManager.Present();
  state->resourceContainer.garbageCollect();
  state->frameInfo = GfxFrameInfo();
}

// Marks a frame as under way until the next PresentFrame. A waiter woken by this finds the flag
// set and goes on waiting.
void Gfx::SetBusy() {
  {
    std::lock_guard<std::mutex> lock(busyMutex);
    busy = true;
  }
  idleCondition.notify_all();
}

// Returns true once no frame is under way and false when the time ran out. It must run on another
// thread than the one that calls PresentFrame, which could not clear the flag while it waits here.
bool Gfx::WaitIdle(int32_t timeoutMs) {
  // A negative timeout means 36,000,000 ms, which is ten hours, and not forever. With 0 the
  // current flag is returned without waiting.
  const int64_t timeout = timeoutMs < 0 ? int64_t{36000000} : timeoutMs;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  std::unique_lock<std::mutex> lock(busyMutex);
  // The steady clock keeps the deadline free of changes to the system time, and the predicate
  // sends spurious wake-ups back to waiting.
  idleCondition.wait_until(lock, deadline, [this] { return !busy; });
  return !busy;
}

void Gfx::ResetStateCache() { state->renderer.resetStateCache(); }
void Gfx::Finish() { state->renderer.finish(); }
void Gfx::Flush() { state->renderer.flush(); }
// The setting stays on across frames and applies to every later ReadFrame until it is changed.
void Gfx::SetReadFrameFlip(bool flip) { state->flipReadFrame = flip; }

void Gfx::ReadFrame(int32_t x, int32_t y, int32_t width, int32_t height, PixelFormat::Code format,
                    void* dst, const Id& pass, int32_t attachmentIndex) {
  // GL would write through the null pointer, and the flip would exchange rows of nothing.
  if (dst == nullptr) {
    Log::Warn("ReadFrame: no destination to read into\n");
    return;
  }
  // A null pass means reading from the display, so the attachment check below applies only to a
  // pass that was found and has colour textures.
  _priv::renderPass* rp = state->resourceContainer.RenderPasses().Lookup(pass);
  // GL would leave the last read buffer selected and read that one, and a multisampled pass would
  // take a resolve framebuffer from past its table.
  if (rp != nullptr && rp->colorTextures[0] != nullptr &&
      (attachmentIndex < 0 || attachmentIndex >= GfxConfig::MaxNumColorAttachments ||
       rp->colorTextures[attachmentIndex] == nullptr)) {
    Log::Warn("ReadFrame: the pass has no colour attachment %d\n", attachmentIndex);
    return;
  }
  // When the renderer read nothing, dst holds no new rows, and flipping would only shuffle the
  // caller's old data.
  if (!state->renderer.readPixels(x, y, width, height, format, dst, rp, attachmentIndex)) return;
  // An empty region reads nothing, so there are no rows to flip.
  if (!state->flipReadFrame || width <= 0 || height <= 0) return;
  // Rows are taken as tightly packed: 100 pixels of 4 bytes give a step of 400 bytes. A format
  // whose size is 0 fails the assertion below, since it has no rows that could be exchanged.
  const int32_t byteSize = width * PixelFormat::ByteSize(format);
  QEL_ASSERT_MSG(byteSize > 0, "upside flip data format not support");
  uint8_t* rows = static_cast<uint8_t*>(dst);
  // Swaps rows from both ends towards the middle, in place. With 5 rows, 0 goes with 4 and 1 with
  // 3, and row 2 stays.
  for (int32_t i = 0; i < height / 2; ++i) {
    // The offset is computed in 64 bits: with rows of 262,144 bytes, row 8,192 starts at
    // 2,147,483,648, one more than an int32_t holds.
    uint8_t* a = rows + int64_t(i) * byteSize;
    uint8_t* b = rows + int64_t(height - 1 - i) * byteSize;
    std::swap_ranges(a, a + byteSize, b);
  }
}

void Gfx::Blit(int32_t srcX0, int32_t srcY0, int32_t srcX1, int32_t srcY1, int32_t dstX0,
               int32_t dstY0, int32_t dstX1, int32_t dstY1, const Id& srcPass, const Id& dstPass,
               BlitTransMode::Code mode, ColorChannelPolicy::Code policy) {
  // A blit may not run between BeginPass and EndPass, whose flag this checks.
  QEL_ASSERT(!state->inPass);
  // A side that does not resolve stands for the display, so a copy between a pass and the display
  // needs just one valid Id.
  _priv::renderPass* src = state->resourceContainer.RenderPasses().Lookup(srcPass);
  _priv::renderPass* dst = state->resourceContainer.RenderPasses().Lookup(dstPass);
  // Passes destroyed by their label leave stale Ids; a blit of the display onto itself is none.
  if (src == nullptr && dst == nullptr) {
    Log::Warn("Blit: neither pass resolves; nothing is copied\n");
    return;
  }
  // The source region stays in the source's own coordinates for quarter turns too: the blitter
  // maps it through the source's size, so exchanging its far corner would read other texels.
  state->renderer.blit(srcX0, srcY0, srcX1, srcY1, dstX0, dstY0, dstX1, dstY1, src, dst, mode,
                       policy);
}

// Each GpuFence owns one glFence from construction to destruction, so the methods can cast and use
// the pointer without a null test. The GL work is left to glFence.
GpuFence::GpuFence() : fence(new _priv::glFence()) {}
GpuFence::~GpuFence() { delete static_cast<_priv::glFence*>(fence); }
void GpuFence::Insert() { static_cast<_priv::glFence*>(fence)->Insert(); }
void GpuFence::Clear() { static_cast<_priv::glFence*>(fence)->Clear(); }
SyncWaitState::Code GpuFence::CpuWait(uint64_t timeout) {
  return static_cast<_priv::glFence*>(fence)->CpuWait(timeout);
}
SyncWaitState::Code GpuFence::CpuWaitKeep(uint64_t timeout) {
  return static_cast<_priv::glFence*>(fence)->CpuWaitKeep(timeout);
}
bool GpuFence::IsValid() const { return static_cast<_priv::glFence*>(fence)->IsValid(); }

}  // namespace qelengine
