// Callbacks keyed by integer ids, run once per frame. Adding and removing are deferred to the
// start and end of each Run, so callbacks may change the loop while it runs. Used by the thread
// that owns the engine context.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/containers/map.h"
#include "engine/core/containers/set.h"

namespace qelengine {

class RunLoop {
 public:
  struct item {
    std::function<void()> func;
    bool valid = false;
  };

  // Ids count up from 1. An empty function takes an id and runs nothing.
  int32_t Add(std::function<void()> func);
  // Removing an id twice before a Run is fatal; an unknown id is ignored.
  void Remove(int32_t id);
  bool IsRegistered(int32_t id) const;
  void Run();

 private:
  void applyPending();

  int32_t lastId = 0;
  Map<int32_t, item> active;
  Map<int32_t, item> pendingAdd;
  Set<int32_t> pendingRemove;
};

}  // namespace qelengine
