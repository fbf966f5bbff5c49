/*
 * Keeps the graphics resources in one pool per type and moves each through its states. Create
 * takes a slot, registers its Id under the locator and the current label, and lets the factory
 * build the GL objects, which ends in Valid or Failed. Asynchronous meshes and textures get a
 * Pending slot from prepareAsync first and finish in initAsync or failedAsync, while update keeps
 * their loaders going from the post run loop. Resources are destroyed by label, either at once or
 * through a queue that garbageCollect empties. The calls need setup before them, and discard ends
 * the container's use.
 */
#include "engine/gfx/resource/resource_container.h"

#include <algorithm>

#include "engine/core/app_context.h"
#include "engine/core/check.h"
#include "engine/core/core.h"
#include "engine/core/log.h"

namespace qelengine::_priv {

void gfxResourceContainer::setup(const GfxSetup& setup, const gfxPointers& ptrs) {
  QEL_ASSERT(!this->IsValid());
  pointers = ptrs;
  pendingLoaders.Reserve(128);
  destroyQueue.Reserve(128);
  meshPool.Setup(GfxResourceType::Mesh, setup.ResourcePoolSize[GfxResourceType::Mesh]);
  shaderPool.Setup(GfxResourceType::Shader, setup.ResourcePoolSize[GfxResourceType::Shader]);
  texturePool.Setup(GfxResourceType::Texture, setup.ResourcePoolSize[GfxResourceType::Texture]);
  pipelinePool.Setup(GfxResourceType::Pipeline, setup.ResourcePoolSize[GfxResourceType::Pipeline]);
  renderPassPool.Setup(GfxResourceType::RenderPass,
                       setup.ResourcePoolSize[GfxResourceType::RenderPass]);
  factory.setup(pointers);
  if (appContext && appContext->core())
    runLoopId = appContext->core()->PostRunLoop()->Add([this] { update(); });
  // Both capacities are what is reserved at the start, and both grow on demand. The registry never
  // holds more Ids than the pools have slots, and the label stack is reserved no deeper: a larger
  // reservation asked the allocator for more bytes than it counts, which stopped the process.
  int32_t slots = 0;
  for (const int32_t size : setup.ResourcePoolSize) slots += size;
  // With pool sizes that add up to 640, a requested capacity of 1000 becomes 640 and a negative
  // one becomes 0.
  ResourceContainerBase::setup(std::clamp(setup.ResourceLabelStackCapacity, 0, slots),
                               std::clamp(setup.ResourceRegistryCapacity, 0, slots));
}

void gfxResourceContainer::discard() {
  QEL_ASSERT(this->IsValid());
  // The callback goes first, so that the run loop cannot call update on pools that are already
  // discarded.
  if (runLoopId >= 0 && appContext && appContext->core())
    appContext->core()->PostRunLoop()->Remove(runLoopId);
  runLoopId = -1;
  // Dropping the reference is not enough: a loader that someone else still holds would carry on,
  // so each is cancelled before the list is cleared.
  for (Ptr<ResourceLoader>& loader : pendingLoaders) loader->Cancel();
  pendingLoaders.Clear();
  ResourceContainerBase::discard();
  // The reverse of the order in setup: passes and pipelines, which refer to textures and shaders
  // by Id, go before these.
  renderPassPool.Discard();
  pipelinePool.Discard();
  texturePool.Discard();
  shaderPool.Discard();
  meshPool.Discard();
  factory.discard();
  pointers = gfxPointers();
}

// Tries to free a slot when the pool is full, by running the deferred destructions early. That
// empties the whole queue, not just the Ids of this type, so any call that creates a resource can
// end the life of resources queued by destroyDeferred.
template <class POOL>
bool gfxResourceContainer::makeRoom(POOL& pool, GfxResourceType::Code type) {
  if (pool.NumFreeSlots() > 0) return true;
  Log::Warn("Auto garbageCollect: %s pool was full, check app for performance problem\n",
            GfxResourceType::ToString(type));
  garbageCollect();
  if (pool.NumFreeSlots() > 0) return true;
  Log::Error("%s pool is full, resource not created\n", GfxResourceType::ToString(type));
  return false;
}

// The common path of all types but shaders. When the registry knows the locator, the existing Id
// comes back and the new setup and data are ignored; looking first also lets this succeed with a
// full pool. A resource whose init fails keeps its slot and its registration in state Failed, so
// the same locator gives the failed Id until its label is destroyed.
template <class POOL, class SETUP, class INIT>
Id gfxResourceContainer::create(POOL& pool, const SETUP& setup, const INIT& init) {
  const Id existing = registry.Lookup(setup.Locator);
  if (existing.IsValid()) return existing;
  if (!makeRoom(pool, pool.ResourceType())) return Id::InvalidId();
  const Id id = pool.AllocId();
  // The label on top of the stack at this moment decides which destroy call will take the
  // resource.
  registry.Add(setup.Locator, id, PeekLabel());
  auto& res = pool.Assign(id, setup, ResourceState::Setup);
  const ResourceState::Code newState = init(res);
  // init has to finish the job here: Pending is not an accepted answer on this path.
  QEL_ASSERT((newState == ResourceState::Valid) || (newState == ResourceState::Failed));
  pool.UpdateState(id, newState);
  return id;
}

Id gfxResourceContainer::Create(const TextureSetup& setup, const void* data, int32_t size) {
  return create(texturePool, setup,
                [&](texture& tex) { return factory.initTexture(tex, data, size); });
}

Id gfxResourceContainer::Create(const MeshSetup& setup, const void* data, int32_t size) {
  return create(meshPool, setup, [&](mesh& msh) { return factory.initMesh(msh, data, size); });
}

// The data block is ignored, as for passes and shaders, which are built from their setup alone.
Id gfxResourceContainer::Create(const PipelineSetup& setup, const void*, int32_t) {
  return create(pipelinePool, setup, [&](pipeline& pip) { return factory.initPipeline(pip); });
}

Id gfxResourceContainer::Create(const PassSetup& setup, const void*, int32_t) {
  return create(renderPassPool, setup,
                [&](renderPass& pass) { return factory.initRenderPass(pass); });
}

// Unlike the other types, a shader is registered after it has been built. A failure therefore
// leaves no trace under the locator: the caller gets the invalid Id, and the next Create with that
// locator builds again.
Id gfxResourceContainer::Create(const ShaderSetup& setup, const void*, int32_t) {
  const Id existing = registry.Lookup(setup.Locator);
  if (existing.IsValid()) return existing;
  if (!makeRoom(shaderPool, GfxResourceType::Shader)) return Id::InvalidId();
  const Id id = shaderPool.AllocId();
  shader& shd = shaderPool.Assign(id, setup, ResourceState::Setup);
  const ResourceState::Code newState = factory.initShader(shd);
  if (newState == ResourceState::Failed) {
    Log::Warn("initShader failed..");
    shd.Clear();
    shaderPool.Unassign(id);
    return Id::InvalidId();
  }
  registry.Add(setup.Locator, id, PeekLabel());
  QEL_ASSERT(newState == ResourceState::Valid);
  shaderPool.UpdateState(id, newState);
  return id;
}

// Reserves an Id that can be handed out while the data is still on its way. The locator is not
// looked up here; load does that before it starts a loader.
template <class POOL, class SETUP>
Id gfxResourceContainer::prepareIn(POOL& pool, const SETUP& setup) {
  if (!makeRoom(pool, pool.ResourceType())) return Id::InvalidId();
  const Id id = pool.AllocId();
  registry.Add(setup.Locator, id, PeekLabel());
  pool.Assign(id, setup, ResourceState::Pending);
  return id;
}

Id gfxResourceContainer::prepareAsync(const MeshSetup& setup) { return prepareIn(meshPool, setup); }
Id gfxResourceContainer::prepareAsync(const TextureSetup& setup) {
  return prepareIn(texturePool, setup);
}

// Completes a slot made by prepareIn. The resource may have been destroyed while its data was
// loading, so a stale Id is an expected case, answered with InvalidState and without calling the
// factory.
template <class POOL, class SETUP, class INIT>
ResourceState::Code gfxResourceContainer::initAsyncIn(POOL& pool, const Id& id, const SETUP& setup,
                                                      const INIT& init) {
  auto* res = pool.Get(id);
  if (res == nullptr) {
    Log::Warn(
        "gfxResourceContainer::initAsync(): resource destroyed before initAsync (type: %d, slot: "
        "%d!)\n",
        id.type(), id.slot());
    return ResourceState::InvalidState;
  }
  // A Valid slot holds its GL objects already: creating them again lost those.
  if (res->State == ResourceState::Valid) {
    Log::Warn("gfxResourceContainer::initAsync(): resource is valid already\n");
    return ResourceState::InvalidState;
  }
  // Replaces the setup stored by prepareAsync, and must precede init, because the factory is
  // handed the resource and not the setup. The registry entry stays under the locator given at
  // preparation.
  res->Setup = setup;
  const ResourceState::Code newState = init(*res);
  QEL_ASSERT((newState == ResourceState::Valid) || (newState == ResourceState::Failed));
  pool.UpdateState(id, newState);
  return newState;
}

ResourceState::Code gfxResourceContainer::initAsync(const Id& id, const MeshSetup& setup,
                                                    const void* data, int32_t size) {
  return initAsyncIn(meshPool, id, setup,
                     [&](mesh& msh) { return factory.initMesh(msh, data, size); });
}

ResourceState::Code gfxResourceContainer::initAsync(const Id& id, const TextureSetup& setup,
                                                    const void* data, int32_t size) {
  return initAsyncIn(texturePool, id, setup,
                     [&](texture& tex) { return factory.initTexture(tex, data, size); });
}

// Ends a load that got no usable data. The Id stays registered and its slot taken until its label
// is destroyed. Types other than mesh and texture are a programming error.
ResourceState::Code gfxResourceContainer::failedAsync(const Id& id) {
  // A Valid resource marked Failed would never release its GL objects.
  auto mark = [&](auto& pool) {
    const auto* res = pool.Get(id);
    if (res == nullptr) return ResourceState::InvalidState;
    if (res->State == ResourceState::Valid) {
      Log::Warn("gfxResourceContainer::failedAsync(): resource is valid already\n");
      return ResourceState::InvalidState;
    }
    pool.UpdateState(id, ResourceState::Failed);
    return ResourceState::Failed;
  };
  if (id.type() == GfxResourceType::Mesh) return mark(meshPool);
  if (id.type() == GfxResourceType::Texture) return mark(texturePool);
  QEL_ERROR("Invalid resource type for async creation!");
}

// Returns the Id of a resource already registered under the loader's locator without starting the
// loader. Otherwise the Id comes from Start, and the loader stays in the list until update sees it
// leave Pending.
Id gfxResourceContainer::load(const Ptr<ResourceLoader>& loader) {
  if (!loader) {
    Log::Warn("gfxResourceContainer::load(): no loader\n");
    return Id::InvalidId();
  }
  const Id existing = registry.Lookup(loader->Locator());
  if (existing.IsValid()) return existing;
  pendingLoaders.Add(loader);
  return loader->Start();
}

void gfxResourceContainer::update() {
  meshPool.Update();
  shaderPool.Update();
  texturePool.Update();
  pipelinePool.Update();
  // Runs from the end, so that erasing entry i disturbs just the entries already visited; counting
  // up would skip the one that moves into its place.
  for (int32_t i = pendingLoaders.Size() - 1; i >= 0; --i)
    if (pendingLoaders[i]->Continue() != ResourceState::Pending) pendingLoaders.Erase(i);
}

// The factory is called for Valid resources alone, as a Pending or Failed one has nothing for it
// to release. The slot is given back in either case.
void gfxResourceContainer::destroyResource(const Id& id) {
  auto destroyIn = [&](auto& pool, auto&& destroy) {
    auto* res = pool.Get(id);
    if (res != nullptr && res->State == ResourceState::Valid) destroy(*res);
    pool.Unassign(id);
  };
  switch (id.type()) {
    case GfxResourceType::Texture:
      destroyIn(texturePool, [&](texture& tex) { factory.destroyTexture(tex); });
      break;
    case GfxResourceType::Mesh:
      destroyIn(meshPool, [&](mesh& msh) { factory.destroyMesh(msh); });
      break;
    case GfxResourceType::Shader:
      destroyIn(shaderPool, [&](shader& shd) { factory.destroyShader(shd); });
      break;
    case GfxResourceType::Pipeline:
      destroyIn(pipelinePool, [&](pipeline& pip) { factory.destroyPipeline(pip); });
      break;
    case GfxResourceType::RenderPass:
      destroyIn(renderPassPool, [&](renderPass& pass) { factory.destroyRenderPass(pass); });
      break;
    default:
      QEL_ASSERT(false);
  }
}

void gfxResourceContainer::destroyResources(ResourceLabel label) {
  // The registry forgets the Ids before the first one is destroyed, so a lookup can no longer
  // return an Id that is about to go.
  const Array<Id> ids = registry.Remove(label);
  for (const Id& id : ids) destroyResource(id);
}

// Unregisters at once but leaves the resources usable until garbageCollect, for draws that still
// refer to them. A Create with the same locator in between makes a new resource, and the old one
// occupies its slot until then.
void gfxResourceContainer::destroyDeferred(ResourceLabel label) {
  const Array<Id> ids = registry.Remove(label);
  for (const Id& id : ids) destroyQueue.Add(id);
}

void gfxResourceContainer::garbageCollect() {
  for (const Id& id : destroyQueue) destroyResource(id);
  destroyQueue.Clear();
}

namespace {

// Visits every slot, so the cost grows with the pool's size and not with its use.
template <class POOL>
ResourcePoolInfo poolInfo(const POOL& pool) {
  ResourcePoolInfo info;
  info.ResourceType = pool.ResourceType();
  info.NumSlots = pool.NumSlots();
  info.NumFreeSlots = pool.NumFreeSlots();
  info.NumUsedSlots = pool.NumSlots() - pool.NumFreeSlots();
  for (int32_t i = 0; i < pool.NumSlots(); ++i) {
    const ResourceState::Code state = pool.SlotAt(i).State;
    // The range test guards the array index. A slot in a state outside the range is left out of
    // the counts by state.
    if (state >= ResourceState::Initial && state <= ResourceState::Failed)
      ++info.NumSlotsByState[state];
  }
  return info;
}

template <class POOL>
ResourceInfo resourceInfo(const POOL& pool, const Id& id) {
  ResourceInfo info;
  if (!id.IsValid() || id.slot() >= pool.NumSlots()) return info;
  const auto& res = pool.SlotAt(id.slot());
  // The slot may have been reused since the Id was given out; its present Id then differs, and the
  // caller gets the default info instead of another resource's state.
  if (res.Id != id) return info;
  info.State = res.State;
  // An age in frames: a state entered at frame 100 has age 20 when the counter stands at 120.
  info.StateAge = pool.FrameCounter() - res.StateFrame;
  return info;
}

}  // namespace

// Supplies the rest of a function's body: it picks the pool by type, and the expression must refer
// to it by the name pool. A macro fits because each pool has its own type, and the expression is
// compiled once for each. Each case returns, and the default promises the compiler that no other
// type arrives, so callers must rule that out beforehand.
#define QEL_BY_POOL_TYPE(type, expression) \
  switch (type) {                          \
    case GfxResourceType::Texture: {       \
      const auto& pool = texturePool;      \
      return expression;                   \
    }                                      \
    case GfxResourceType::Mesh: {          \
      const auto& pool = meshPool;         \
      return expression;                   \
    }                                      \
    case GfxResourceType::Shader: {        \
      const auto& pool = shaderPool;       \
      return expression;                   \
    }                                      \
    case GfxResourceType::Pipeline: {      \
      const auto& pool = pipelinePool;     \
      return expression;                   \
    }                                      \
    case GfxResourceType::RenderPass: {    \
      const auto& pool = renderPassPool;   \
      return expression;                   \
    }                                      \
    default:                               \
      QEL_ASSERT(false);                   \
      __builtin_unreachable();             \
  }

int32_t gfxResourceContainer::QueryFreeSlots(GfxResourceType::Code type) const {
    QEL_BY_POOL_TYPE(type, pool.NumFreeSlots())}

// An Id whose type names no pool (the invalid Id among them) resolves to nothing, as a stale one.
ResourceInfo gfxResourceContainer::QueryResourceInfo(const Id& id) const {
  // Has to precede the macro, whose default case does not allow for such a type.
  if (id.type() >= GfxResourceType::NumResourceTypes) return ResourceInfo();
  QEL_BY_POOL_TYPE(id.type(), resourceInfo(pool, id))
}

ResourcePoolInfo gfxResourceContainer::QueryPoolInfo(GfxResourceType::Code type) const {
  QEL_BY_POOL_TYPE(type, poolInfo(pool))
}

#undef QEL_BY_POOL_TYPE

}  // namespace qelengine::_priv
