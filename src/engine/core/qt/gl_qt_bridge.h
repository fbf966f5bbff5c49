// Connects the engine to a host Qt view that owns an OpenGL context on the GUI thread. The engine
// renders on its own thread, in a context that shares objects with the host's, into a pair of
// offscreen framebuffers that swap after every frame; the host locks the front one and draws its
// texture.
//
// Host side (GUI thread): setApp, notifyGLInited, notifyResized, renderFrame, the front lock, the
// listeners, the dispatch of input events and discard. Engine side (render thread, with the
// bridge's context current from makeCurrent on): createDisplay, bindFramebuffer, getSize,
// resizeDisplay, swapBuffers, discardDisplay. `mutex_` guards the sizes, the contexts while they
// are made, the framebuffers and the front index; while the host holds the front lock, swapBuffers
// waits at the flip. Between lockFrontFramebuffer and unlockFrontFramebuffer the host calls nothing
// else that takes `mutex_`.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/core/containers/ref_counted.h"

class QInputEvent;
class QKeyEvent;
class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

namespace qelengine {

class AppContext;
class PlatformData;

namespace _priv {

class glQtBridge {
 public:
  // The host's application behind the bridge.
  class RenderApp {
   public:
    virtual ~RenderApp() = default;
    virtual AppContext* appContext() = 0;
    virtual bool initialize() = 0;
    virtual int renderFrame() = 0;
  };

  // Input from the host's view. Mouse codes: 0 press, 1 release, 2 double click, 3 move, 4 wheel
  // (then the event is a QWheelEvent, otherwise a QMouseEvent). Key codes: 0 press, 1 release.
  class InputEventListener {
   public:
    virtual void onMouseEvent(int code, QInputEvent* event) = 0;
    virtual void onKeyEvent(int code, QKeyEvent* event) = 0;

   protected:
    ~InputEventListener() = default;
  };

  class FrameListener {
   public:
    virtual void onFrameSwapped() = 0;

   protected:
    ~FrameListener() = default;
  };

  struct DisplayParam {
    int32_t redBits = 8;
    int32_t greenBits = 8;
    int32_t blueBits = 8;
    int32_t alphaBits = 8;
    int32_t depthBits = 0;
    int32_t stencilBits = 0;
    int32_t samples = 0;  // 0: no multisampling
    int32_t majorVersion = 3;
    int32_t minorVersion = 3;
  };

  struct FBO {
    uint32_t texture;
    uint32_t depthStencil;
    uint32_t msaaColor;
    uint32_t framebuffer;
    uint32_t resolveFramebuffer;
    int32_t width;
    int32_t height;
    bool valid;
    bool hasFrame;
    bool locked;
  };

  struct FrontFrame {
    uint32_t framebuffer;  // the one with the texture attached
    uint32_t texture;
    int32_t width;
    int32_t height;
  };

  glQtBridge() = default;
  glQtBridge(const glQtBridge&) = delete;
  glQtBridge& operator=(const glQtBridge&) = delete;
  ~glQtBridge();

  // Host side.
  PlatformData* setApp(RenderApp* app);
  // A null context is ignored, sizes included.
  void notifyGLInited(QOpenGLContext* context, int32_t width, int32_t height,
                      double devicePixelRatio);
  void notifyResized(int32_t width, int32_t height, double devicePixelRatio);
  // The app's frame code; -1, rendering nothing, before setApp and after discard.
  int renderFrame();
  // On success `mutex_` stays locked until unlockFrontFramebuffer. False before the first swap.
  bool lockFrontFramebuffer(FrontFrame& out);
  void unlockFrontFramebuffer();
  // Also from a listener's own call; a listener removed then is not called again, and the others
  // of the walk still are.
  void addFrameListener(FrameListener* listener);
  void removeFrameListener(FrameListener* listener);
  void dispatchMouseEvent(int code, QInputEvent* event);
  void dispatchKeyEvent(int code, QKeyEvent* event);
  bool isClearScreen() const { return clearScreen_; }
  void discard();

  // Engine side.
  bool isGLInited();
  // False when the bridge has no context of its own (before notifyGLInited, or after discard) or
  // that context cannot be used. The framebuffers keep within GL's limits: a side below 1 or past
  // GL's largest, and more samples than GL takes, are brought within them (the front frame gives
  // the size made). A second call replaces the pair: the host has no frame until the next swap.
  bool createDisplay(const DisplayParam& param);
  void makeCurrent();
  // bindFramebuffer, resizeDisplay and swapBuffers do nothing without a display: before
  // createDisplay or after discardDisplay.
  void bindFramebuffer(uint32_t target);
  void getSize(int32_t& width, int32_t& height, double& devicePixelRatio);
  void resizeDisplay(int32_t width, int32_t height);
  void swapBuffers();
  // Waits while the host holds the front lock.
  void discardDisplay();
  void setClearScreen(bool clear) { clearScreen_ = clear; }
  // Withdrawing the listener (null) waits for a dispatch in progress on the GUI thread.
  void setInputEventListener(InputEventListener* listener);

  QOpenGLContext* context() const { return context_; }

 private:
  void createFBO(const DisplayParam& param, int32_t width, int32_t height, FBO& fbo);
  void destroyFBO(FBO& fbo);
  void resolveFBO(FBO& fbo);

  RenderApp* app_ = nullptr;
  QOpenGLContext* sharedContext_ = nullptr;
  QOpenGLContext* context_ = nullptr;
  QOffscreenSurface* surface_ = nullptr;
  DisplayParam param_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  double devicePixelRatio_ = 0;
  std::mutex mutex_;
  FBO fbos_[2] = {};
  int32_t frontIndex_ = 0;
  QOpenGLFunctions_3_3_Core* gl_ = nullptr;
  bool appInited_ = false;
  // Recursive: a listener may add or remove listeners while it is called.
  std::recursive_mutex listenerMutex_;
  std::vector<FrameListener*> frameListeners_;
  std::mutex inputListenerMutex_;
  InputEventListener* inputListener_ = nullptr;
  bool clearScreen_ = false;
};

}  // namespace _priv
}  // namespace qelengine
