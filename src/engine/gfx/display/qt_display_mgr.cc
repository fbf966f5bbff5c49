/*
 * Brings up, follows, presents and tears down the display in one of two modes that the setup
 * picks: an own context on a pooled offscreen surface, or the framebuffer of the host's Qt bridge.
 * Set-up starts with the base class, and a step that fails undoes the earlier ones, so the display
 * is left not valid. In bridge mode a run loop callback polls the host's size into displayInfo,
 * and UpdateDisplay compares that with the last size and resizes the bridge. The other methods
 * branch on ownContext or bridge_.
 */
#include "engine/gfx/display/qt_display_mgr.h"

#include <QMetaType>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLDebugLogger>
#include <QOpenGLFunctions_3_3_Core>
#include <csignal>
#include <string>

#include "engine/core/app_context.h"
#include "engine/core/check.h"
#include "engine/core/core.h"
#include "engine/core/log.h"
#include "engine/core/platform_data.h"
#include "engine/core/qt/gl_qt_bridge.h"
#include "engine/core/qt/platform_setup.h"
#include "engine/gfx/display/gl_debugger.h"
#include "engine/gfx/gl/gl_caps.h"
#include "engine/gfx/gl/gl_loader.h"
#include "engine/gfx/gl/gl_renderer.h"

namespace qelengine::_priv {
namespace {

const char* yesNo(bool value) { return value ? "yes" : "no"; }

const char* profileName(QSurfaceFormat::OpenGLContextProfile profile) {
  switch (profile) {
    case QSurfaceFormat::CoreProfile:
      return "CoreProfile";
    case QSurfaceFormat::CompatibilityProfile:
      return "CompatibilityProfile";
    default:
      return "NoProfile";
  }
}

// glGetString returns null on an error, and a std::string must not be built from null, so that
// case gives an empty text.
std::string glText(QOpenGLFunctions_3_3_Core* funcs, GLenum name) {
  const GLubyte* text = funcs->glGetString(name);
  return text ? reinterpret_cast<const char*>(text) : std::string();
}

}  // namespace

// The test matters because DiscardDisplay asserts a valid display in bridge mode.
qtDisplayMgr::~qtDisplayMgr() {
  if (IsDisplayValid()) DiscardDisplay();
}

void qtDisplayMgr::SetupDisplay(const GfxSetup& setup, const gfxPointers& ptrs) {
  QEL_ASSERT(!this->IsDisplayValid());
  QEL_ASSERT(this->bridge_ == nullptr);
  displayMgrBase::SetupDisplay(setup, ptrs);
  const bool up = setup.Offscreen_ ? setupOffscreen(setup) : setupBridge(setup);
  // The ratio is passed on only after a successful set-up; in bridge mode setupBridge has already
  // polled it from the host.
  if (up && appContext) appContext->SetDevicePixelRatio(displayInfo.DevicePixelRatio);
}

bool qtDisplayMgr::setupOffscreen(const GfxSetup& setup) {
  surface = OffscreenSurfacePoolAlloc(setup.SampleCount > 1);
  if (surface == nullptr) {
    // QEL_ERROR stops the process, so the lines below run only for a setup that tolerates having
    // no surface.
    if (!setup.TolerateNoSurface) QEL_ERROR("Offscreen surface resource insufficient!\n");
    Log::Warn("Offscreen surface resource insufficient!\n");
    // The base class was set up before this method ran, so only its part is undone. The class's
    // own DiscardDisplay would assert on the bridge that offscreen mode does not have.
    displayMgrBase::DiscardDisplay();
    return false;
  }

  context = new QOpenGLContext();
  if (setup.ShareContext) {
    Log::Info("offscreen context create with shared context: %p\n",
              static_cast<void*>(setup.ShareContext));
    // Share context and format take effect in create(), so both must be set before it.
    context->setShareContext(setup.ShareContext);
  }
  context->setFormat(surface->format());
  bool created = context->create();
  if (!created) {
    Log::Info("offscreen context create failed, recreate with default format: %p\n",
              static_cast<void*>(context));
    // The second try starts from a fresh object, with neither the surface's format nor a share
    // context set.
    delete context;
    context = new QOpenGLContext();
    created = context->create();
  }
  Log::Info("is offscreen context valid: %s, surface valid: %s\n", yesNo(context->isValid()),
            yesNo(surface->isValid()));

  // Stays null when no context could be created, which skips both the start-up and the log of the
  // GL strings below.
  QOpenGLFunctions_3_3_Core* funcs = nullptr;
  if (created) {
    if (!context->makeCurrent(surface)) Log::Warn("context make current failed\n");
    funcs = context->versionFunctions<QOpenGLFunctions_3_3_Core>();
    if (funcs == nullptr) Log::Warn("context not support opengl 3.3\n");
  }
  if (funcs != nullptr && funcs->initializeOpenGLFunctions()) {
    // A context older than 3.3, or one without every core entry point, is not used.
    if (loadEntryPoints()) {
      glFuncs = funcs;
      glCaps::Setup(glCaps::GL_3_3_CORE);
      // Set only once every step has succeeded; from then on Present, glBindDefaultFramebuffer and
      // DiscardDisplay take their offscreen branch.
      ownContext = true;
      return true;
    }
  }

  if (funcs != nullptr) {
    // The strings can be queried only while the context is still current, so they are logged
    // before the clean-up.
    const QSurfaceFormat format = context->format();
    Log::Info("opengl vendor: %s, version: %s, profile: %s, renderer: %s\n",
              glText(funcs, GL_VENDOR).c_str(), glText(funcs, GL_VERSION).c_str(),
              profileName(format.profile()), glText(funcs, GL_RENDERER).c_str());
  }
  Log::Warn("opengl context init failed!\n");
  // The context lets go of the surface and is deleted before the surface returns to the pool.
  context->doneCurrent();
  delete context;
  context = nullptr;
  OffscreenSurfacePoolRelease(surface);
  surface = nullptr;
  displayMgrBase::DiscardDisplay();
  return false;
}

bool qtDisplayMgr::setupBridge(const GfxSetup& setup) {
  // Without a host view whose context the bridge holds there is no display to render into.
  PlatformData* platformData = appContext ? appContext->platformData() : nullptr;
  glQtBridge* bridge = platformData ? platformData->bridge : nullptr;
  if (bridge == nullptr || !bridge->isGLInited()) {
    Log::Warn(bridge == nullptr ? "no Qt bridge to display through\n"
                                : "the Qt bridge has no host context yet\n");
    displayMgrBase::DiscardDisplay();
    return false;
  }
  // Borrowed from the platform data and never deleted here. A bridge_ that is not null also tells
  // UpdateDisplay and SetClearScreen that there is a host to follow.
  bridge_ = bridge;

  glQtBridge::DisplayParam param;
  param.redBits = PixelFormat::NumBits(setup.ColorFormat, PixelChannel::Red);
  param.greenBits = PixelFormat::NumBits(setup.ColorFormat, PixelChannel::Green);
  param.blueBits = PixelFormat::NumBits(setup.ColorFormat, PixelChannel::Blue);
  param.alphaBits = PixelFormat::NumBits(setup.ColorFormat, PixelChannel::Alpha);
  param.depthBits = PixelFormat::NumBits(setup.DepthFormat, PixelChannel::Depth);
  param.stencilBits = PixelFormat::NumBits(setup.DepthFormat, PixelChannel::Stencil);
  // Sample counts of 0 and 1 both mean no multisampling and become 0, while 4 stays 4.
  param.samples = setup.SampleCount < 2 ? 0 : setup.SampleCount;
  param.majorVersion = 3;
  param.minorVersion = 3;
  if (!bridge_->createDisplay(param)) {
    bridge_ = nullptr;
    displayMgrBase::DiscardDisplay();
    return false;
  }

  // The callback captures this and uses bridge_, so it must be removed before either goes away;
  // runLoopId is kept for that. It is added before the UpdateDisplay callback of Gfx::Setup.
  runLoopId = appContext->core()->PreRunLoop()->Add([this] { pollBridgeSize(); });
  // GL entry points are loaded for a current context, so the bridge's context comes first.
  bridge_->makeCurrent();
  bridge_->bindFramebuffer(GL_FRAMEBUFFER);
  if (!loadEntryPoints()) {
    // Undoes the steps above in reverse, the callback first because it would call into the bridge.
    appContext->core()->PreRunLoop()->Remove(runLoopId);
    runLoopId = -1;
    bridge_->discardDisplay();
    bridge_ = nullptr;
    displayMgrBase::DiscardDisplay();
    return false;
  }
  // Fills displayInfo at once instead of waiting for the run loop, so that the log line and the
  // pixel ratio passed on by SetupDisplay hold the host's values.
  pollBridgeSize();
  Log::Info("framebuffer size: %dx%d, devicePixelRatio: %.2f\n", displayInfo.FramebufferWidth,
            displayInfo.FramebufferHeight, displayInfo.DevicePixelRatio);
  glCaps::Setup(glCaps::GL_3_3_CORE);
  return true;
}

// Copies the host's size into displayInfo and nothing more; UpdateDisplay acts on a change. Window
// and framebuffer get the same size, and the position is always 0, 0.
void qtDisplayMgr::pollBridgeSize() {
  int32_t width = 0, height = 0;
  double ratio = 1.0;
  bridge_->getSize(width, height, ratio);
  displayInfo.WindowWidth = displayInfo.FramebufferWidth = width;
  displayInfo.WindowHeight = displayInfo.FramebufferHeight = height;
  displayInfo.WindowPosX = displayInfo.WindowPosY = 0;
  displayInfo.DevicePixelRatio = ratio;
}

void qtDisplayMgr::UpdateDisplay() {
  if (bridge_ != nullptr && (displayInfo.FramebufferWidth != lastFramebufferWidth ||
                             displayInfo.FramebufferHeight != lastFramebufferHeight)) {
    Log::Info("size changed, %dx%d => %dx%d\n", lastFramebufferWidth, lastFramebufferHeight,
              displayInfo.FramebufferWidth, displayInfo.FramebufferHeight);
    bridge_->resizeDisplay(displayInfo.FramebufferWidth, displayInfo.FramebufferHeight);
    // The renderer caches GL state, which the resize may have changed without its knowledge.
    if (pointers.renderer) pointers.renderer->resetStateCache();
  }
  // Copied because the base class may move the last size on to the new one. A difference after its
  // call means that it did, and only then is the pixel ratio passed on again.
  const int32_t lastWidth = lastFramebufferWidth, lastHeight = lastFramebufferHeight;
  displayMgrBase::UpdateDisplay();
  if ((lastWidth != lastFramebufferWidth || lastHeight != lastFramebufferHeight) && appContext)
    appContext->SetDevicePixelRatio(displayInfo.DevicePixelRatio);
}

// An own context has nothing to show, so it only flushes its commands; the base class's Present
// runs in bridge mode alone.
void qtDisplayMgr::Present() {
  if (ownContext) {
    if (glFuncs) glFuncs->glFlush();
    return;
  }
  QEL_ASSERT(this->IsDisplayValid());
  bridge_->swapBuffers();
  displayMgrBase::Present();
}

// Framebuffer 0 is the default one of an own context; in bridge mode the bridge binds the
// framebuffer that it renders to.
void qtDisplayMgr::glBindDefaultFramebuffer(uint32_t target) {
  if (ownContext) {
    glFuncs->glBindFramebuffer(target, 0);
    return;
  }
  QEL_ASSERT(this->IsDisplayValid());
  bridge_->bindFramebuffer(target);
}

void qtDisplayMgr::SetClearScreen(bool clear) {
  if (bridge_ == nullptr) {
    Log::Warn("qt-brdiget is null, clear screen failed!");
    return;
  }
  bridge_->setClearScreen(clear);
}

void qtDisplayMgr::setupGLDebugger() {
  // A second logger would report every message again, and the first would never be freed.
  if (debugLogger != nullptr) return;
  debugLogger = new QOpenGLDebugLogger();
  // Fails when the current context offers no debug logging. The pointer goes back to null, so a
  // later call tries again.
  if (!debugLogger->initialize()) {
    Log::Info("can't init opengl debug logger\n");
    delete debugLogger;
    debugLogger = nullptr;
    return;
  }
  qRegisterMetaType<QOpenGLDebugMessage>("QOpenGLDebugMessage");
  debugger = new glDebugger();
  glDebugger* target = debugger;
  // With debugger as the context object, the connection ends when debugger is deleted.
  QObject::connect(
      debugLogger, &QOpenGLDebugLogger::messageLogged, debugger,
      [target](const QOpenGLDebugMessage& message) { target->onMessageLogged(message); });
  // Synchronous logging delivers a message inside the GL call that caused it, so the trap raised
  // by glDebugger stops with that call on the stack.
  debugLogger->startLogging(QOpenGLDebugLogger::SynchronousLogging);
}

void qtDisplayMgr::DiscardDisplay() {
  // Logger and receiver go first, while the context they were made for still exists. The messages
  // still held in GL's own log are written out before the logger is deleted.
  if (debugLogger) {
    const QList<QOpenGLDebugMessage> messages = debugLogger->loggedMessages();
    Log::Info("==== start dump gl message ===\n");
    for (const QOpenGLDebugMessage& message : messages)
      Log::Info("%s\n", message.message().toStdString().c_str());
    Log::Info("==== end dump gl message finish ===\n");
    delete debugLogger;
    debugLogger = nullptr;
  }
  delete debugger;
  debugger = nullptr;
  if (ownContext) {
    OffscreenSurfacePoolRelease(surface);
    surface = nullptr;
    if (context) context->doneCurrent();
    delete context;
    context = nullptr;
    glFuncs = nullptr;
  } else {
    QEL_ASSERT(this->IsDisplayValid());
    QEL_ASSERT(nullptr != this->bridge_);
    // The callback goes before bridge_ is cleared, since pollBridgeSize uses bridge_ without a
    // test.
    appContext->core()->PreRunLoop()->Remove(runLoopId);
    runLoopId = -1;
    bridge_->discardDisplay();
    bridge_ = nullptr;
  }
  displayMgrBase::DiscardDisplay();
}

}  // namespace qelengine::_priv
