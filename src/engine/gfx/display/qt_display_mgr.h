// The display manager on Qt: either the engine renders through the Qt OpenGL bridge into the
// framebuffer pair that a host view shows, or (offscreen mode) it makes an OpenGL 3.3 context of
// its own on a pooled offscreen surface and renders into offscreen passes only. Render thread only.
#pragma once

#include <cstdint>

#include "engine/gfx/display/display_mgr_base.h"

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLDebugLogger;
class QOpenGLFunctions_3_3_Core;

namespace qelengine::_priv {

class glDebugger;
class glQtBridge;

class qtDisplayMgr : public displayMgrBase {
 public:
  qtDisplayMgr() = default;
  ~qtDisplayMgr();

  // Leaves the display not valid when it cannot be brought up (in bridge mode also without a
  // bridge, or before the bridge has the host's context); stops the process when no offscreen
  // surface is free and the setup does not tolerate that.
  void SetupDisplay(const GfxSetup& setup, const gfxPointers& ptrs);
  void DiscardDisplay();
  // Bridge mode: follows the host's size; then reports a changed size to the subscribers.
  void UpdateDisplay();
  void Present();
  void glBindDefaultFramebuffer(uint32_t target);
  void SetClearScreen(bool clear);
  // Logs the context's API errors and portability issues as they happen; a second call keeps the
  // logger of the first.
  void setupGLDebugger();
  bool QueryDisplayFlag() const { return false; }

  QOpenGLContext* Context() const { return context; }

 private:
  bool setupOffscreen(const GfxSetup& setup);
  bool setupBridge(const GfxSetup& setup);
  void pollBridgeSize();

  glQtBridge* bridge_ = nullptr;
  int32_t runLoopId = -1;
  QOpenGLDebugLogger* debugLogger = nullptr;
  glDebugger* debugger = nullptr;
  bool ownContext = false;
  QOpenGLContext* context = nullptr;
  QOffscreenSurface* surface = nullptr;
  QOpenGLFunctions_3_3_Core* glFuncs = nullptr;
};

}  // namespace qelengine::_priv
