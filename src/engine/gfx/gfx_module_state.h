// The private state of a set-up graphics module: the display manager, the renderer, the resource
// container, the frame statistics and the caches that share shaders and pipelines.
#pragma once

#include <cstdint>

#include "engine/gfx/display/qt_display_mgr.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gl/gl_renderer.h"
#include "engine/gfx/resource/resource_container.h"

namespace qelengine::_priv {

class gfxModuleState {
 public:
  static constexpr int32_t CacheCapacity = 256;

  struct shaderEntry {
    Locator locator{StringAtom(), Locator::DefaultSignature};
    Id id;
  };
  struct shaderCacheRecord {
    AppContext* appContext = nullptr;
    shaderEntry entries[CacheCapacity];
    int32_t count = 0;
    ResourceLabel label;
  };
  struct pipelineEntry {
    PipelineSetup setup;
    Id id;
  };
  struct pipelineCacheRecord {
    AppContext* appContext = nullptr;
    pipelineEntry entries[CacheCapacity];
    int32_t count = 0;
    ResourceLabel label;
  };

  GfxSetup gfxSetup;
  GfxFrameInfo frameInfo;
  int32_t runLoopId = -1;
  qtDisplayMgr displayManager;
  glRenderer renderer;
  gfxResourceContainer resourceContainer;
  bool inPass = false;
  shaderCacheRecord shaderCache;
  pipelineCacheRecord pipelineCache;
  bool flipReadFrame = false;
};

}  // namespace qelengine::_priv
