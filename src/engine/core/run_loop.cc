/*
 * Holds callbacks in an active map that changes only in applyPending, so Run can iterate over it
 * while callbacks queue additions and removals.
 */
#include "engine/core/run_loop.h"

#include <utility>

namespace qelengine {

int32_t RunLoop::Add(std::function<void()> func) {
  const int32_t id = ++lastId;
  pendingAdd.Add(id, item{std::move(func), false});
  return id;
}

void RunLoop::Remove(int32_t id) { pendingRemove.Add(id); }

bool RunLoop::IsRegistered(int32_t id) const {
  return active.Contains(id) || pendingAdd.Contains(id);
}

void RunLoop::applyPending() {
  // Removals go first, so an id added and removed before the same Run never starts.
  for (const int32_t id : pendingRemove) {
    if (active.Contains(id)) {
      active.Erase(id);
    } else if (pendingAdd.Contains(id)) {
      pendingAdd.Erase(id);
    }
  }
  pendingRemove.Clear();
  for (auto& pair : pendingAdd) {
    pair.value.valid = true;
    active.Add({pair.key, std::move(pair.value)});
  }
  pendingAdd.Clear();
}

void RunLoop::Run() {
  applyPending();
  for (const auto& pair : active) {
    // A callback removed by an earlier one in this pass still runs once more.
    if (pair.value.valid && pair.value.func) pair.value.func();
  }
  applyPending();
}

}  // namespace qelengine
