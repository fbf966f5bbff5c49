// A fixed-size pool of resource slots of one type. Slot objects are made once at Setup and reused;
// Ids carry a unique stamp, so a handle to a freed and reused slot fails a single comparison.
// Free slots are handed out first in, first out. No locks: the thread that owns the GL context
// uses the pools.
#pragma once

#include <cstdint>

#include "engine/core/check.h"
#include "engine/core/containers/array.h"
#include "engine/core/containers/queue.h"
#include "engine/core/log.h"
#include "engine/core/resource/id.h"
#include "engine/gfx/gfx_types.h"

namespace qelengine {

template <class RESOURCE, class SETUP>
class ResourcePool {
 public:
  ResourcePool() = default;
  ResourcePool(const ResourcePool&) = delete;
  ResourcePool& operator=(const ResourcePool&) = delete;
  ~ResourcePool() {
    if (valid) Discard();
  }

  // At most 65,535 slots, indices 0 to 0xFFFE: slot indices are 16-bit.
  static constexpr int32_t MaxNumSlots = 0xFFFF;

  void Setup(GfxResourceType::Code type, int32_t size) {
    QEL_ASSERT(!this->valid);
    QEL_ASSERT((size > 0) && (size <= MaxNumSlots));
    resourceType = type;
    lastAllocSlot = 0;
    slots_.Reserve(size);
    slots_.SetGrowStrategy(0, 0);
    freeSlots.SetGrowStrategy(size, size);
    for (int32_t i = 0; i < size; ++i) {
      slots_.Add(RESOURCE());
      freeSlots.Enqueue(static_cast<uint16_t>(i));
    }
    valid = true;
  }

  // The GL objects must be gone already; no GL call is made here.
  void Discard() {
    QEL_ASSERT(this->valid);
    valid = false;
    lastAllocSlot = 0;
    slots_.Clear();
    freeSlots.Clear();
  }

  bool IsValid() const { return valid; }

  // Advanced once per frame; the age of a slot's state is counted in these frames.
  void Update() { ++frameCounter; }
  uint32_t FrameCounter() const { return frameCounter; }

  // Takes the longest free slot; there must be one (callers make room first): an exhausted pool
  // fails a check. `Assign` takes only an Id this pool handed out.
  Id AllocId() {
    const uint32_t stamp = uniqueCounter++;
    const uint16_t slot = freeSlots.Dequeue();
    if (slot > lastAllocSlot) lastAllocSlot = slot;
    return Id(stamp, resourceType, slot);
  }

  RESOURCE& Assign(const Id& id, const SETUP& setup, ResourceState::Code state) {
    RESOURCE& res = slots_[id.slot()];
    res.Id = id;
    res.State = state;
    res.StateFrame = frameCounter;
    res.Setup = setup;
    return res;
  }

  void UpdateState(const Id& id, ResourceState::Code state) {
    RESOURCE* res = holder(id);
    if (res == nullptr) {
      Log::Warn("ResourcePool::UpdateState(): id not in pool (type: '%d', slot: '%d')\n", id.type(),
                id.slot());
      return;
    }
    res->State = state;
    res->StateFrame = frameCounter;
  }

  void Unassign(const Id& id) {
    RESOURCE* res = holder(id);
    if (res == nullptr) {
      Log::Warn("ResourcePool::Unassign(): id not in pool (type: '%d', slot: '%d')\n", id.type(),
                id.slot());
      return;
    }
    res->Id = Id::InvalidId();
    res->State = ResourceState::Initial;
    res->StateFrame = 0;
    while (lastAllocSlot > 0 && !slots_[lastAllocSlot].Id.IsValid()) --lastAllocSlot;
    freeSlots.Enqueue(id.slot());
  }

  // The resource only while it is Valid.
  RESOURCE* Lookup(const Id& id) {
    RESOURCE* res = holder(id);
    return res != nullptr && res->State == ResourceState::Valid ? res : nullptr;
  }

  // The resource in any state, for its creation and destruction.
  RESOURCE* Get(const Id& id) { return holder(id); }

  // InvalidState unless the slot holds the Id.
  ResourceState::Code QueryState(const Id& id) const {
    const RESOURCE* res = const_cast<ResourcePool*>(this)->holder(id);
    return res != nullptr ? res->State : ResourceState::InvalidState;
  }

  int32_t NumSlots() const { return slots_.Size(); }
  int32_t NumFreeSlots() const { return freeSlots.Size(); }
  int32_t NumUsedSlots() const { return slots_.Size() - freeSlots.Size(); }
  uint16_t LastAllocSlot() const { return lastAllocSlot; }
  GfxResourceType::Code ResourceType() const { return resourceType; }
  RESOURCE& SlotAt(int32_t index) { return slots_[index]; }
  const RESOURCE& SlotAt(int32_t index) const { return slots_[index]; }

 private:
  RESOURCE* holder(const Id& id) {
    if (!id.IsValid() || id.slot() >= slots_.Size()) return nullptr;
    RESOURCE& res = slots_[id.slot()];
    return res.Id == id ? &res : nullptr;
  }

  uint16_t lastAllocSlot = 0;
  bool valid = false;
  uint32_t frameCounter = 0;
  uint32_t uniqueCounter = 0;
  GfxResourceType::Code resourceType = GfxResourceType::InvalidResourceType;
  // Named apart from the Qt keyword macro, which hosts include before engine headers.
  Array<RESOURCE> slots_;
  Queue<uint16_t> freeSlots;
};

}  // namespace qelengine
