#include "engine/core/app_context.h"

#include <new>

#include "engine/core/core.h"

namespace qelengine {

AppContext::AppContext() {
  void* block = Memory::Alloc(sizeof(Core));
  Memory::Clear(block, sizeof(Core));
  core_ = new (block) Core();
}

AppContext::~AppContext() {
  core_->~Core();
  Memory::Free(core_);
  core_ = nullptr;
  gfx_.reset();
  input_.reset();
  platformData_ = nullptr;
}

}  // namespace qelengine
