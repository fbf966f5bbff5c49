// Process-wide preparation of Qt for engines that render on threads other than the GUI thread,
// and the pool of offscreen surfaces that their display managers borrow. Each step runs at most
// once per process; a late caller waits until the step has finished. Pool operations may be
// called from any thread.
#pragma once

class QOffscreenSurface;

namespace qelengine {

// From main, before the application object exists.
void PlatformSetup();
// From main, on the GUI thread, once the application exists; `handle` must not be null. Fills the
// surface pool on the calling thread.
void PlatformSetupStage1(void* handle);
// Destroys every pooled surface, lent or not. The pool cannot be filled again afterwards.
void PlatformDiscard();

namespace _priv {

// Fills the pool unless stage one did.
void OffscreenSurfacePoolSetup();
// A free surface of the requested kind, or null. The first surfaces are kept for multisampled
// displays and the rest for plain ones; neither kind is lent for the other.
QOffscreenSurface* OffscreenSurfacePoolAlloc(bool multisample);
// Takes a lent surface back; null is ignored.
void OffscreenSurfacePoolRelease(QOffscreenSurface* surface);

}  // namespace _priv
}  // namespace qelengine
