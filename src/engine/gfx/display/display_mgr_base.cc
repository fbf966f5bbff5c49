/*
 * Keeps the display state and passes its changes to subscribers. SetupDisplay and DiscardDisplay
 * bracket the valid period, and ModifyDisplay is allowed only within it. ModifyDisplay always
 * sends an event, while UpdateDisplay compares sizes first; both go through notifyEvent.
 */
#include "engine/gfx/display/display_mgr_base.h"

#include <utility>

#include "engine/core/app_context.h"
#include "engine/core/check.h"

namespace qelengine::_priv {

displayMgrBase::displayMgrBase() { handlers.SetGrowStrategy(16, 1 << 16); }

displayMgrBase::~displayMgrBase() { QEL_ASSERT(!this->displayValid); }

void displayMgrBase::SetupDisplay(const GfxSetup& setup, const gfxPointers& ptrs) {
  QEL_ASSERT(!this->displayValid);
  displayValid = true;
  gfxSetup = setup;
  displayInfo = setup.GetDisplayInfo();
  pointers = ptrs;
  // Starting from the initial size keeps the first UpdateDisplay silent unless the size has
  // changed since.
  lastFramebufferWidth = displayInfo.FramebufferWidth;
  lastFramebufferHeight = displayInfo.FramebufferHeight;
}

void displayMgrBase::DiscardDisplay() {
  QEL_ASSERT(this->displayValid);
  displayValid = false;
  pointers = gfxPointers();
}

void displayMgrBase::ModifyDisplay(const GfxSetup& setup) {
  QEL_ASSERT(this->displayValid);
  displayInfo = setup.GetDisplayInfo();
  // Done before the event goes out, so handlers already find the new ratio set.
  if (appContext) appContext->SetDevicePixelRatio(displayInfo.DevicePixelRatio);
  GfxEvent event;
  event.Type = GfxEvent::DisplayModified;
  event.DisplayInfo = displayInfo;
  notifyEvent(event);
}

uint32_t displayMgrBase::Subscribe(Handler handler) {
  const uint32_t id = nextHandlerId++;
  handlers.Add(id, std::move(handler));
  return id;
}

void displayMgrBase::Unsubscribe(uint32_t id) { handlers.Erase(id); }

void displayMgrBase::UpdateDisplay() {
  if (displayInfo.FramebufferWidth == lastFramebufferWidth &&
      displayInfo.FramebufferHeight == lastFramebufferHeight)
    return;
  // Stored before notifying, so a handler that calls UpdateDisplay doesn't send the same change
  // again.
  lastFramebufferWidth = displayInfo.FramebufferWidth;
  lastFramebufferHeight = displayInfo.FramebufferHeight;
  GfxEvent event;
  event.Type = GfxEvent::DisplayModified;
  event.DisplayInfo = displayInfo;
  notifyEvent(event);
}

void displayMgrBase::notifyEvent(const GfxEvent& event) {
  // A handler may subscribe or unsubscribe, so the walk goes over a copy.
  const Map<uint32_t, Handler> current = handlers;
  for (int32_t i = 0; i < current.Size(); ++i)
    if (current.ValueAtIndex(i)) current.ValueAtIndex(i)(event);
}

}  // namespace qelengine::_priv
