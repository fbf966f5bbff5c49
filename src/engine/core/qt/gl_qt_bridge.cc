/*
 * Runs a front and a back framebuffer between the host's thread and the render thread.
 * notifyGLInited makes a context that shares with the host's; createDisplay takes its GL functions
 * into gl_ and fills both slots of fbos_, and a null gl_ then means that there is no display.
 * Frames are drawn into slot 1 - frontIndex_; swapBuffers finishes them and flips the index under
 * mutex_, which lockFrontFramebuffer keeps held while the host reads the other slot.
 * discardDisplay has to come before discard, since it deletes GL objects through the context that
 * discard destroys.
 */
#include "engine/core/qt/gl_qt_bridge.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>

#include "engine/core/app_context.h"
#include "engine/core/log.h"

namespace qelengine::_priv {

glQtBridge::~glQtBridge() {
  delete context_;
  if (surface_) surface_->destroy();
  delete surface_;
}

PlatformData* glQtBridge::setApp(RenderApp* app) {
  app_ = app;
  AppContext* context = app->appContext();
  // Platform data the application already has is kept, and only its bridge pointer is replaced.
  if (context->platformData() == nullptr)
    context->SetPlatformData(Ptr<PlatformData>(new PlatformData()));
  PlatformData* data = context->platformData();
  data->bridge = this;
  return data;
}

void glQtBridge::notifyGLInited(QOpenGLContext* context, int32_t width, int32_t height,
                                double devicePixelRatio) {
  QEL_ASSERT(app_ != nullptr);
  // A view without a context has nothing to share: its share group was asked for through null,
  // or a context of the bridge's own was made that shared with nothing.
  if (context == nullptr) {
    Log::Warn("notifyGLInited without a context; ignored\n");
    return;
  }
  std::lock_guard lock(mutex_);
  width_ = width;
  height_ = height;
  devicePixelRatio_ = devicePixelRatio;
  if (sharedContext_ != nullptr) {
    const auto shares = context->shareGroup()->shares();
    if (std::count(shares.begin(), shares.end(), sharedContext_) == 0) {
      QEL_ERROR("can't set renderer app to a view which its parent is not the same window!");
    }
    Log::Info("reuse opengl context as it share in the same context group\n");
    return;
  }
  // The host still owns this context; the bridge deletes only context_ and surface_.
  sharedContext_ = context;
  // Made here because Qt wants an offscreen surface created and destroyed on the GUI thread.
  surface_ = new QOffscreenSurface(nullptr);
  surface_->create();
  Log::Info("create shared context...\n");
  context_ = new QOpenGLContext();
  // Sharing takes effect in create, so it has to be set first. A failed create is only logged
  // here; createDisplay notices it through isValid.
  context_->setShareContext(sharedContext_);
  Log::Info(context_->create() ? "create shared context OK\n" : "create shared context FAIL\n");
}

// Only records the size. The framebuffers belong to the render thread, which reads the size with
// getSize and applies one through resizeDisplay.
void glQtBridge::notifyResized(int32_t width, int32_t height, double devicePixelRatio) {
  std::lock_guard lock(mutex_);
  width_ = width;
  height_ = height;
  devicePixelRatio_ = devicePixelRatio;
}

int glQtBridge::renderFrame() {
  // A view may still paint before setApp or after discard: there is nothing to render then.
  if (app_ == nullptr) {
    Log::Warn("glQtBridge: renderFrame without a render app\n");
    return -1;
  }
  QOpenGLContext* shared = nullptr;
  {
    std::lock_guard lock(mutex_);
    shared = sharedContext_;
  }
  // initialize waits for the host's context and is tried again on each frame until it succeeds.
  // mutex_ is already free here, so the app's code may call bridge methods that take it.
  if (shared && !appInited_ && app_->initialize()) appInited_ = true;
  return app_->renderFrame();
}

bool glQtBridge::lockFrontFramebuffer(FrontFrame& out) {
  // Locked by hand rather than by a guard, because on success the lock outlives this call.
  mutex_.lock();
  FBO& front = fbos_[frontIndex_];
  if (!front.hasFrame) {
    mutex_.unlock();
    return false;
  }
  out.framebuffer = front.resolveFramebuffer ? front.resolveFramebuffer : front.framebuffer;
  out.texture = front.texture;
  out.width = front.width;
  out.height = front.height;
  front.locked = true;
  return true;
}

void glQtBridge::unlockFrontFramebuffer() {
  // The index cannot flip while the host holds mutex_, so this is still the slot it locked.
  FBO& front = fbos_[frontIndex_];
  if (!front.locked) {
    Log::Warn("front framebuffer not locked, no need unlock!\n");
    return;
  }
  front.locked = false;
  mutex_.unlock();
}

void glQtBridge::addFrameListener(FrameListener* listener) {
  std::lock_guard lock(listenerMutex_);
  if (std::find(frameListeners_.begin(), frameListeners_.end(), listener) == frameListeners_.end())
    frameListeners_.push_back(listener);
}

void glQtBridge::removeFrameListener(FrameListener* listener) {
  std::lock_guard lock(listenerMutex_);
  const auto found = std::find(frameListeners_.begin(), frameListeners_.end(), listener);
  if (found != frameListeners_.end()) frameListeners_.erase(found);
}

void glQtBridge::dispatchMouseEvent(int code, QInputEvent* event) {
  // Held through the call, so a listener must not call setInputEventListener from it: this mutex
  // is not recursive.
  std::lock_guard lock(inputListenerMutex_);
  if (inputListener_) inputListener_->onMouseEvent(code, event);
}

void glQtBridge::dispatchKeyEvent(int code, QKeyEvent* event) {
  std::lock_guard lock(inputListenerMutex_);
  if (inputListener_) inputListener_->onKeyEvent(code, event);
}

void glQtBridge::setInputEventListener(InputEventListener* listener) {
  std::lock_guard lock(inputListenerMutex_);
  inputListener_ = listener;
}

void glQtBridge::discard() {
  Log::Info("glQtBridge discard\n");
  app_ = nullptr;
  delete context_;
  context_ = nullptr;
  if (surface_) surface_->destroy();
  delete surface_;
  surface_ = nullptr;
}

bool glQtBridge::isGLInited() {
  std::lock_guard lock(mutex_);
  return sharedContext_ != nullptr;
}

bool glQtBridge::createDisplay(const DisplayParam& param) {
  Log::Info("createDisplay\n");
  std::lock_guard lock(mutex_);
  // After discard the host's context is still known, but the bridge's own is gone.
  if (context_ == nullptr) {
    Log::Info("createDisplay without a context of the bridge\n");
    return false;
  }
  if (!context_->isValid()) {
    Log::Info("createDisplay context_ is invaild");
    return false;
  }
  param_ = param;
  if (!context_->makeCurrent(surface_)) {
    Log::Info("createDisplay makeCurrent failed");
    return false;
  }
  gl_ = context_->versionFunctions<QOpenGLFunctions_3_3_Core>();
  if (gl_ == nullptr || !gl_->initializeOpenGLFunctions()) {
    gl_ = nullptr;
    Log::Info("createDisplay init opengl functions failed");
    return false;
  }
  // A second display takes the place of the first: its pair goes, where its GL objects stayed
  // and the host was lent the new front framebuffer as a presented frame before any swap.
  destroyFBO(fbos_[0]);
  destroyFBO(fbos_[1]);
  createFBO(param, width_, height_, fbos_[0]);
  createFBO(param, width_, height_, fbos_[1]);
  return true;
}

void glQtBridge::makeCurrent() {
  QEL_ASSERT(context_ != nullptr && surface_ != nullptr);
  context_->makeCurrent(surface_);
}

void glQtBridge::bindFramebuffer(uint32_t target) {
  // Without a display (before createDisplay, after discardDisplay) there is no pair to bind.
  if (gl_ == nullptr) return;
  // The back slot: fbos_[1] while frontIndex_ is 0. It is read without the lock because only
  // swapBuffers, on this same thread, changes it.
  gl_->glBindFramebuffer(target, fbos_[1 - frontIndex_].framebuffer);
}

void glQtBridge::getSize(int32_t& width, int32_t& height, double& devicePixelRatio) {
  std::lock_guard lock(mutex_);
  width = width_;
  height = height_;
  devicePixelRatio = devicePixelRatio_;
}

// Builds one slot in the current context. Old object names are overwritten, not deleted, so the
// caller must first destroy the slot or keep a copy of it. hasFrame and locked are left as they
// were. Framebuffer 0 is bound at the end, so bindFramebuffer has to follow before drawing.
void glQtBridge::createFBO(const DisplayParam& param, int32_t w, int32_t h, FBO& fbo) {
  QOpenGLFunctions_3_3_Core* gl = gl_;
  // A view of no width (collapsed, minimised) or one past what GL stores, and more samples than
  // GL takes, would leave the framebuffers incomplete: the pair keeps within GL's limits.
  GLint maxTexture = 0, maxRenderbuffer = 0, maxSamples = 0;
  gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  gl->glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
  gl->glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  // At least 1, since std::clamp needs a lower bound no greater than the upper. With a limit of
  // 16384, a width of 0 becomes 1 and 20000 becomes 16384.
  const int32_t maxSide = std::max(1, std::min(maxTexture, maxRenderbuffer));
  w = std::clamp(w, 1, maxSide);
  h = std::clamp(h, 1, maxSide);
  // Asking for 16 samples where GL takes 8 gives 8; a count below 2 draws straight into the
  // texture.
  const int32_t samples = std::min(param.samples, std::max<int32_t>(maxSamples, 0));
  const bool multisampled = samples >= 2;
  gl->glActiveTexture(GL_TEXTURE0);
  gl->glGenTextures(1, &fbo.texture);
  gl->glBindTexture(GL_TEXTURE_2D, fbo.texture);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);

  fbo.depthStencil = 0;
  if (param.depthBits > 0) {
    // The requested bit counts only choose between two formats. When a stencil is wanted, one
    // packed buffer serves both attachments.
    const GLenum format = param.stencilBits > 0 ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT16;
    gl->glGenRenderbuffers(1, &fbo.depthStencil);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, fbo.depthStencil);
    // A framebuffer is complete only if its attachments agree on the sample count, so depth
    // follows colour.
    if (multisampled) {
      gl->glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, w, h);
    } else {
      gl->glRenderbufferStorage(GL_RENDERBUFFER, format, w, h);
    }
  }

  fbo.msaaColor = 0;
  fbo.resolveFramebuffer = 0;
  // Drawing goes to msaaColor, which cannot be sampled as a texture. The second framebuffer
  // carries the texture that resolveFBO copies into.
  if (multisampled) {
    gl->glGenRenderbuffers(1, &fbo.msaaColor);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, fbo.msaaColor);
    gl->glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
    gl->glGenFramebuffers(1, &fbo.resolveFramebuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo.resolveFramebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fbo.texture, 0);
    QEL_ASSERT(gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE);
  }

  gl->glGenFramebuffers(1, &fbo.framebuffer);
  gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo.framebuffer);
  if (multisampled) {
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  fbo.msaaColor);
  } else {
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fbo.texture, 0);
  }
  if (param.depthBits > 0) {
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                  fbo.depthStencil);
    if (param.stencilBits > 0)
      gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                    fbo.depthStencil);
  }

  Log::Info("before check framebuffer, check glGetError = %d", static_cast<int>(gl->glGetError()));
  const GLenum status = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    Log::Info("assert failed,check FramebufferStatus code is: %d", static_cast<int>(status));
    Log::Info("after check framebuffer, check glGetError = %d", static_cast<int>(gl->glGetError()));
    QEL_ASSERT(status == GL_FRAMEBUFFER_COMPLETE);
  }
  gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  fbo.width = w;
  fbo.height = h;
  fbo.valid = true;
}

// Deletes through gl_, so the bridge's context must be current. The reset also clears hasFrame,
// and valid lets an empty or already destroyed slot pass untouched.
void glQtBridge::destroyFBO(FBO& fbo) {
  if (!fbo.valid) return;
  QOpenGLFunctions_3_3_Core* gl = gl_;
  gl->glDeleteFramebuffers(1, &fbo.framebuffer);
  if (fbo.msaaColor) {
    gl->glDeleteFramebuffers(1, &fbo.resolveFramebuffer);
    gl->glDeleteRenderbuffers(1, &fbo.msaaColor);
  }
  if (fbo.depthStencil) gl->glDeleteRenderbuffers(1, &fbo.depthStencil);
  gl->glDeleteTextures(1, &fbo.texture);
  fbo = FBO{};
}

void glQtBridge::resolveFBO(FBO& fbo) {
  if (!fbo.msaaColor) return;
  QOpenGLFunctions_3_3_Core* gl = gl_;
  gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo.framebuffer);
  gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo.resolveFramebuffer);
  // GL resolves samples only between rectangles of equal size, which createFBO ensures by giving
  // both framebuffers the same w and h.
  gl->glBlitFramebuffer(0, 0, fbo.width, fbo.height, 0, 0, fbo.width, fbo.height,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
  gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo.framebuffer);
}

// Keeps the last presented frame visible by stretching it into the new front texture. No more than
// two sets of buffers exist at once: the old back goes, the new front is made, the old front is
// copied and goes, then the new back is made. The lock is held throughout, so the host cannot lock
// a half-built slot.
void glQtBridge::resizeDisplay(int32_t width, int32_t height) {
  std::lock_guard lock(mutex_);
  if (gl_ == nullptr) return;
  FBO& frontSlot = fbos_[frontIndex_];
  FBO& backSlot = fbos_[1 - frontIndex_];
  // Copies of the object names: createFBO overwrites the slots, and destroyFBO then resets only
  // these copies.
  FBO oldFront = frontSlot;
  FBO oldBack = backSlot;
  destroyFBO(oldBack);
  createFBO(param_, width, height, frontSlot);
  if (oldFront.hasFrame) {
    QOpenGLFunctions_3_3_Core* gl = gl_;
    // Picks the single-sampled image, because GL does not scale a multisampled one in a blit.
    const auto textureFramebuffer = [](const FBO& fbo) {
      return fbo.resolveFramebuffer ? fbo.resolveFramebuffer : fbo.framebuffer;
    };
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, textureFramebuffer(oldFront));
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, textureFramebuffer(frontSlot));
    gl->glBlitFramebuffer(0, 0, oldFront.width, oldFront.height, 0, 0, frontSlot.width,
                          frontSlot.height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, frontSlot.framebuffer);
    // The host reads this texture from another context, so the copy must be complete before mutex_
    // is released.
    gl->glFinish();
    frontSlot.hasFrame = true;
  }
  destroyFBO(oldFront);
  createFBO(param_, width, height, backSlot);
}

void glQtBridge::swapBuffers() {
  // Without a display no frame exists: the host must not be lent a framebuffer of nothing.
  if (gl_ == nullptr) return;
  FBO& back = fbos_[1 - frontIndex_];
  // Resolving and finishing come before the flip, since the host may draw this texture as soon as
  // the index changes. They also stay outside mutex_, so the host is held up only by the flip
  // itself.
  resolveFBO(back);
  back.hasFrame = true;
  gl_->glFinish();
  {
    std::lock_guard lock(mutex_);
    frontIndex_ = 1 - frontIndex_;
  }
  // A listener may add or remove listeners, itself among them, from its call: the lock is taken
  // again on this thread, and the walk goes on after the listener wherever it now stands.
  std::lock_guard lock(listenerMutex_);
  for (size_t i = 0; i < frameListeners_.size();) {
    FrameListener* listener = frameListeners_[i];
    listener->onFrameSwapped();
    // With listeners A, B and C, if A removes itself during its call, slot 0 now holds B, so i
    // stays 0 and B is next. If B removes A instead, slot 1 holds C and i stays 1.
    if (i < frameListeners_.size() && frameListeners_[i] == listener) ++i;
  }
}

void glQtBridge::discardDisplay() {
  // The host may be reading the front framebuffer under its lock.
  std::lock_guard lock(mutex_);
  destroyFBO(fbos_[0]);
  destroyFBO(fbos_[1]);
  // Cleared last, as the deletions above go through it.
  gl_ = nullptr;
}

}  // namespace qelengine::_priv
