/*
 * Gives its owner a private engine context to draw with off screen. The constructor brings the
 * core up at once, Setup adds graphics on an offscreen surface, and the destructor takes graphics
 * down before the core and deletes the context last, since both modules are reached through it.
 */
#include "render/model/offscreen_env.h"

#include "base/log.h"
#include "engine/core/check.h"
#include "engine/core/core.h"
#include "engine/core/platform_data.h"
#include "engine/core/qt/gl_qt_bridge.h"
#include "engine/gfx/gfx.h"

namespace qelengine {

OffscreenEnv::OffscreenEnv() : appContext(new AppContext()) {
  appContext->SetPlatformData(Ptr<PlatformData>(new PlatformData()));
  appContext->core()->Setup();
}

OffscreenEnv::~OffscreenEnv() {
  // Graphics may never have been set up, so it is tested first; the core was set up by the
  // constructor.
  if (gfx()->IsValid()) gfx()->Discard();
  core()->Discard();
  delete appContext;
}

void OffscreenEnv::Setup(AppContext* context, int sampleCount, OffscreenEnv* shareWith,
                         bool tolerateSurfaceFailure) {
  if (gfx()->IsValid()) {
    LOG(E) << "offscreen environment is set up already";
    return;
  }
  if (context == nullptr) {
    LOG(E) << "offscreen environment without a context";
    return;
  }
  gfx()->SetAppContext(context);
  QOpenGLContext* share = nullptr;
  if (shareWith != nullptr) {
    PlatformData* data = shareWith->context()->platformData();
    // Without a bridge `share` stays null, and no error line tells the caller.
    if (data != nullptr && data->bridge != nullptr) share = data->bridge->context();
  }
  gfxSetup = GfxSetup::Offscreen(share);
  gfxSetup.ColorFormat = PixelFormat::RGBA8;
  gfxSetup.DepthFormat = PixelFormat::DEPTH;
  gfxSetup.SampleCount = sampleCount;
  gfxSetup.TolerateNoSurface = tolerateSurfaceFailure;
  gfx()->Setup(gfxSetup);
}

Gfx* OffscreenEnv::gfx() const {
  QEL_ASSERT(this->appContext);
  return appContext->gfx();
}

Core* OffscreenEnv::core() const {
  QEL_ASSERT(this->appContext);
  return appContext->core();
}

}  // namespace qelengine
