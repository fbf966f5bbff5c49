// An engine context with its own core and graphics modules on an offscreen GL surface.
// Threads: built, used and destroyed on one thread, whose GL context it makes.
#pragma once

#include "engine/core/app_context.h"
#include "engine/gfx/gfx_setup.h"

namespace qelengine {

class Core;
class Gfx;

class OffscreenEnv {
 public:
  OffscreenEnv();
  ~OffscreenEnv();
  OffscreenEnv(const OffscreenEnv&) = delete;
  OffscreenEnv& operator=(const OffscreenEnv&) = delete;

  // Sets the graphics module of `context` up on a 1 x 1 surface, sharing GL objects with
  // `shareWith` when given. With `tolerateSurfaceFailure` a surface that cannot be made leaves the
  // module invalid instead of stopping the program. A second Setup while the module is set up, or
  // one without a context, is refused with an error line and changes nothing.
  void Setup(AppContext* context, int sampleCount, OffscreenEnv* shareWith,
             bool tolerateSurfaceFailure);

  AppContext* context() const { return appContext; }
  Gfx* gfx() const;
  Core* core() const;

 private:
  GfxSetup gfxSetup;
  AppContext* appContext;
};

}  // namespace qelengine
