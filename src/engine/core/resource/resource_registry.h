// Every live resource's locator, id and label: whether a shared name exists already, and which
// resources a label tags. Used by the thread that owns the graphics module only.
#pragma once

#include <cstdint>

#include "engine/core/containers/array.h"
#include "engine/core/containers/map.h"
#include "engine/core/resource/id.h"

namespace qelengine {

// The resource type of shaders, which a removal by their own label keeps when they are shared.
inline constexpr uint16_t kShaderResourceType = 2;

class ResourceRegistry {
 public:
  struct Entry {
    Locator locator;
    Id id;
    ResourceLabel label;
  };

  void Setup(int32_t capacity);
  void Discard();
  bool IsValid() const { return valid; }

  // The id must not be registered yet. Whether a shared locator exists is the caller's question.
  void Add(const Locator& locator, Id id, ResourceLabel label);
  // The id under a shared locator, or the invalid id.
  Id Lookup(const Locator& locator) const;
  // Removes and returns the ids with `label` (or every id, for ResourceLabel::All). A shared
  // shader stays until everything is removed.
  Array<Id> Remove(ResourceLabel label);
  bool Contains(Id id) const { return idIndexMap.Contains(id); }
  // For an id that is not registered, a stale one too, the non-shared locator and the invalid
  // label.
  const Locator& GetLocator(Id id) const;
  ResourceLabel GetLabel(Id id) const;
  int32_t GetNumResources() const { return entries.Size(); }
  Id GetIdByIndex(int32_t index) const { return entries[index].id; }

  const Entry* findEntry(const Locator& locator) const;
  const Entry* findEntry(Id id) const;

  // For checks of the two index maps.
  const Map<Locator, int32_t>& LocatorIndexMap() const { return locatorIndexMap; }
  const Map<Id, int32_t>& IdIndexMap() const { return idIndexMap; }

 private:
  bool valid = false;
  Array<Entry> entries;
  Map<Locator, int32_t> locatorIndexMap;
  Map<Id, int32_t> idIndexMap;
};

// The base of the graphics resource container: the registry and the stack of open labels.
class ResourceContainerBase {
 public:
  void setup(int32_t labelStackCapacity, int32_t registryCapacity);
  void discard();
  bool isValid() const { return valid; }

  ResourceLabel PushLabel();
  void PushLabel(ResourceLabel label);
  ResourceLabel PopLabel();
  // The label that new resources are tagged with.
  ResourceLabel PeekLabel() const;
  Id Lookup(const Locator& locator) const { return registry.Lookup(locator); }

 protected:
  Array<ResourceLabel> labelStack;
  ResourceRegistry registry;
  uint32_t nextLabel = 0;
  bool valid = false;
};

}  // namespace qelengine
