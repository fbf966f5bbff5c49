/*
 * Keeps resource entries in one dense array, with two maps that turn an id or a shared locator
 * into an array index. Add appends an entry and records its index, lookups go through the maps,
 * and Remove fills each hole with the last entry and then repoints both maps. The container base
 * pairs a registry with a stack of labels, which setup starts with the default label.
 */
#include "engine/core/resource/resource_registry.h"

namespace qelengine {
namespace {

constexpr int32_t kRemoveReserve = 256;

// The first pair whose value is `index`; maps hold each index once.
template <typename K>
void RepointIndex(Map<K, int32_t>& map, int32_t from, int32_t to) {
  for (int32_t i = 0; i < map.Size(); ++i) {
    if (map.ValueAtIndex(i) == from) {
      map.ValueAtIndex(i) = to;
      return;
    }
  }
}

}  // namespace

const char* ResourceState::ToString(Code code) {
  switch (code) {
    case Initial:
      return "Initial";
    case Setup:
      return "Setup";
    case Pending:
      return "Pending";
    case Valid:
      return "Valid";
    case Failed:
      return "Failed";
    case InvalidState:
      return "InvalidState";
  }
  // Reached for a value outside the enumerators, such as 5.
  return "InvalidState";
}

void ResourceRegistry::Setup(int32_t capacity) {
  valid = true;
  entries.Reserve(capacity);
  locatorIndexMap.Reserve(capacity);
  idIndexMap.Reserve(capacity);
}

void ResourceRegistry::Discard() {
  entries.Clear();
  locatorIndexMap.Clear();
  idIndexMap.Clear();
  valid = false;
}

void ResourceRegistry::Add(const Locator& locator, Id id, ResourceLabel label) {
  QEL_ASSERT(!this->idIndexMap.Contains(id));
  entries.Add(Entry{locator, id, label});
  const int32_t index = entries.Size() - 1;
  // Non-shared locators stay out of this map, so several entries may carry the same one and Lookup
  // does not find them.
  if (locator.IsShared()) locatorIndexMap.Add(locator, index);
  idIndexMap.Add(id, index);
}

Id ResourceRegistry::Lookup(const Locator& locator) const {
  if (!locator.IsShared()) return Id::InvalidId();
  const int32_t index = locatorIndexMap.FindIndex(locator);
  if (index < 0) return Id::InvalidId();
  return entries[locatorIndexMap.ValueAtIndex(index)].id;
}

Array<Id> ResourceRegistry::Remove(ResourceLabel label) {
  Array<Id> removed;
  removed.Reserve(entries.Size() < kRemoveReserve ? entries.Size() : kRemoveReserve);
  // Backwards, so the entry that fills a hole from the end has been visited already.
  for (int32_t i = entries.Size() - 1; i >= 0; --i) {
    const Entry& entry = entries[i];
    // Removing label 7 keeps a shared shader tagged 7, but takes an unshared shader or a shared
    // resource of another type with that tag.
    const bool matches = label.Value() == ResourceLabel::All ||
                         (entry.label == label &&
                          (!entry.locator.IsShared() || entry.id.type() != kShaderResourceType));
    if (!matches) continue;

    removed.Add(entry.id);
    // Copied because the swap below puts another entry where the reference points; the id is used
    // up before the swap for the same reason.
    const Locator locator = entry.locator;
    idIndexMap.Erase(entry.id);
    const int32_t moved = entries.Size() - 1;
    entries.EraseSwapBack(i);
    if (locator.IsShared()) locatorIndexMap.Erase(locator);
    // With 5 entries and i = 1, entry 4 moves to 1, so a 4 in either map becomes 1. The removed
    // entry's own pairs are erased first, or two keys would hold index 1. If the moved entry is
    // unshared, the locator scan finds nothing to change. When i was the last index, nothing
    // moved.
    if (i != entries.Size()) {
      RepointIndex(idIndexMap, moved, i);
      RepointIndex(locatorIndexMap, moved, i);
    }
  }
  return removed;
}

const Locator& ResourceRegistry::GetLocator(Id id) const {
  // Static, so the reference returned for an unknown id outlives the call.
  static const Locator kNoLocator;
  const Entry* entry = findEntry(id);
  return entry ? entry->locator : kNoLocator;
}

ResourceLabel ResourceRegistry::GetLabel(Id id) const {
  const Entry* entry = findEntry(id);
  return entry ? entry->label : ResourceLabel();
}

const ResourceRegistry::Entry* ResourceRegistry::findEntry(const Locator& locator) const {
  if (!locator.IsShared()) return nullptr;
  const int32_t index = locatorIndexMap.FindIndex(locator);
  return index < 0 ? nullptr : &entries[locatorIndexMap.ValueAtIndex(index)];
}

// The result points into the array, so a later Remove may leave it on another resource's entry.
const ResourceRegistry::Entry* ResourceRegistry::findEntry(Id id) const {
  const int32_t index = idIndexMap.FindIndex(id);
  return index < 0 ? nullptr : &entries[idIndexMap.ValueAtIndex(index)];
}

void ResourceContainerBase::setup(int32_t labelStackCapacity, int32_t registryCapacity) {
  labelStack.Reserve(labelStackCapacity);
  registry.Setup(registryCapacity);
  valid = true;
  labelStack.Add(ResourceLabel(ResourceLabel::Default));
}

void ResourceContainerBase::discard() {
  labelStack.PopBack();
  registry.Discard();
  valid = false;
}

ResourceLabel ResourceContainerBase::PushLabel() {
  // Counts up from 0, away from the reserved labels at the top of the range; setup and discard do
  // not reset it.
  labelStack.Add(ResourceLabel(nextLabel++));
  return labelStack.Back();
}

void ResourceContainerBase::PushLabel(ResourceLabel label) { labelStack.Add(label); }

ResourceLabel ResourceContainerBase::PopLabel() {
  const ResourceLabel label = labelStack.Back();
  labelStack.PopBack();
  return label;
}

ResourceLabel ResourceContainerBase::PeekLabel() const { return labelStack.Back(); }

}  // namespace qelengine
