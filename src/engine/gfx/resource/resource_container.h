// Owns every graphics resource: one fixed pool per type, stamped Ids, sharing by locator and
// grouping under labels through the registry, the GL factory behind each slot, and the queue of
// destructions deferred to the next collection. Used only by the graphics module, on the thread
// that owns the GL context; no locks.
#pragma once

#include <cstdint>

#include "engine/core/containers/array.h"
#include "engine/core/containers/ref_counted.h"
#include "engine/core/resource/resource_registry.h"
#include "engine/gfx/gfx_setup.h"
#include "engine/gfx/gl/gl_factory.h"
#include "engine/gfx/resource/resources.h"

namespace qelengine {

class AppContext;

struct ResourceInfo {
  ResourceState::Code State = ResourceState::InvalidState;
  // Frames since the state was last set.
  uint32_t StateAge = 0;
};

struct ResourcePoolInfo {
  int32_t NumSlotsByState[ResourceState::Failed + 1] = {};
  uint16_t ResourceType = 0xFFFF;
  int32_t NumSlots = 0;
  int32_t NumUsedSlots = 0;
  int32_t NumFreeSlots = 0;
};

// An asynchronous loader that a caller supplies: Start prepares the resource and returns its Id,
// Continue runs once per frame and answers Pending while it works, Cancel stops it at discard.
class ResourceLoader : public RefCounted {
 public:
  virtual const qelengine::Locator& Locator() const = 0;
  virtual Id Start() = 0;
  virtual ResourceState::Code Continue() = 0;
  virtual void Cancel() = 0;
};

namespace _priv {

class gfxResourceContainer : public ResourceContainerBase {
 public:
  gfxResourceContainer() = default;
  gfxResourceContainer(const gfxResourceContainer&) = delete;
  gfxResourceContainer& operator=(const gfxResourceContainer&) = delete;

  void SetAppContext(AppContext* context) { appContext = context; }
  void setup(const GfxSetup& setup, const gfxPointers& ptrs);
  void discard();
  bool IsValid() const { return isValid(); }

  // A registered locator gives the existing Id. A failed texture, mesh, pipeline or pass keeps
  // its Id (in state Failed); a failed shader gives the invalid Id and no slot.
  Id Create(const TextureSetup& setup, const void* data, int32_t size);
  Id Create(const MeshSetup& setup, const void* data, int32_t size);
  Id Create(const ShaderSetup& setup, const void* data = nullptr, int32_t size = 0);
  Id Create(const PipelineSetup& setup, const void* data = nullptr, int32_t size = 0);
  Id Create(const PassSetup& setup, const void* data = nullptr, int32_t size = 0);

  // initAsync and failedAsync leave a Valid resource as it is and answer InvalidState: it holds
  // its GL objects already.
  Id prepareAsync(const MeshSetup& setup);
  Id prepareAsync(const TextureSetup& setup);
  ResourceState::Code initAsync(const Id& id, const MeshSetup& setup, const void* data,
                                int32_t size);
  ResourceState::Code initAsync(const Id& id, const TextureSetup& setup, const void* data,
                                int32_t size);
  ResourceState::Code failedAsync(const Id& id);
  Id load(const Ptr<ResourceLoader>& loader);

  void destroyResource(const Id& id);
  void destroyResources(ResourceLabel label);
  void destroyDeferred(ResourceLabel label);
  void garbageCollect();

  int32_t QueryFreeSlots(GfxResourceType::Code type) const;
  ResourceInfo QueryResourceInfo(const Id& id) const;
  ResourcePoolInfo QueryPoolInfo(GfxResourceType::Code type) const;

  // The per-frame update: advances the pool frames and drives pending loaders.
  void update();

  _priv::texturePool& Textures() { return texturePool; }
  _priv::meshPool& Meshes() { return meshPool; }
  _priv::shaderPool& Shaders() { return shaderPool; }
  _priv::pipelinePool& Pipelines() { return pipelinePool; }
  _priv::renderPassPool& RenderPasses() { return renderPassPool; }
  int32_t NumDeferred() const { return destroyQueue.Size(); }

 private:
  template <class POOL, class SETUP, class INIT>
  Id create(POOL& pool, const SETUP& setup, const INIT& init);
  template <class POOL, class SETUP, class INIT>
  ResourceState::Code initAsyncIn(POOL& pool, const Id& id, const SETUP& setup, const INIT& init);
  template <class POOL, class SETUP>
  Id prepareIn(POOL& pool, const SETUP& setup);
  // Makes room in a full pool; false when there is still none.
  template <class POOL>
  bool makeRoom(POOL& pool, GfxResourceType::Code type);

  gfxPointers pointers;
  glFactory factory;
  _priv::meshPool meshPool;
  _priv::shaderPool shaderPool;
  _priv::texturePool texturePool;
  _priv::pipelinePool pipelinePool;
  _priv::renderPassPool renderPassPool;
  int32_t runLoopId = -1;
  Array<Ptr<ResourceLoader>> pendingLoaders;
  Array<Id> destroyQueue;
  AppContext* appContext = nullptr;
};

}  // namespace _priv
}  // namespace qelengine
