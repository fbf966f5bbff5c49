// What every display manager shares: the setup, the display attributes, the display event
// handlers and the pointer record of the graphics back end. Render thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/containers/map.h"
#include "engine/gfx/gfx_setup.h"
#include "engine/gfx/resource/resources.h"

namespace qelengine {

class AppContext;

struct GfxEvent {
  enum Code : int32_t { DisplayModified = 0 };
  Code Type = DisplayModified;
  qelengine::DisplayInfo DisplayInfo;
};

namespace _priv {

class displayMgrBase {
 public:
  using Handler = std::function<void(const GfxEvent&)>;

  displayMgrBase();
  ~displayMgrBase();
  displayMgrBase(const displayMgrBase&) = delete;
  displayMgrBase& operator=(const displayMgrBase&) = delete;

  void SetAppContext(AppContext* context) { appContext = context; }
  void SetupDisplay(const GfxSetup& setup, const gfxPointers& ptrs);
  void DiscardDisplay();
  // Replaces the display attributes by those of `setup` and tells the subscribers.
  void ModifyDisplay(const GfxSetup& setup);
  bool IsDisplayValid() const { return displayValid; }
  const DisplayInfo& GetDisplayInfo() const { return displayInfo; }

  // Ids count up from 0. Handlers run in id order on the render thread; an empty one is skipped.
  uint32_t Subscribe(Handler handler);
  void Unsubscribe(uint32_t id);
  // Sends DisplayModified when the framebuffer size changed since it was last reported.
  void UpdateDisplay();
  void Present() {}
  bool QueryDisplayFlag() const { return false; }

 protected:
  void notifyEvent(const GfxEvent& event);

  GfxSetup gfxSetup;
  DisplayInfo displayInfo;
  uint32_t nextHandlerId = 0;
  Map<uint32_t, Handler> handlers;
  gfxPointers pointers;
  bool displayValid = false;
  int32_t lastFramebufferWidth = 0;
  int32_t lastFramebufferHeight = 0;
  AppContext* appContext = nullptr;
};

}  // namespace _priv
}  // namespace qelengine
