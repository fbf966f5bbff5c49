// Routes input events to interaction areas: rectangle-bound areas by priority where the event
// happens, default areas when none takes it; keyboard events and gesture cancellations go to every
// area. Once per frame every active area updates itself. A dispatcher is itself an area, so one can
// serve inside another; only the outermost listens to the input module. Used on the engine thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec4.hpp>

#include "engine/core/containers/array.h"
#include "engine/input/input_event.h"

namespace qelengine {

class AppContext;
class Core;
class Input;

class InteractionArea {
 public:
  virtual void OnInputEvent(const InputEvent& event) = 0;
  virtual void Activate() = 0;
  virtual void DeActivate() = 0;
  virtual bool IsActive() = 0;
  virtual void OnFrame() = 0;
  virtual ~InteractionArea() = default;
};

class InteractionDispatcher : public InteractionArea {
 public:
  struct AreaInfo {
    std::weak_ptr<InteractionArea> area;  // not kept alive
    glm::vec4 rect{0.0f};                 // x, y, width, height
    int32_t priority = 0;                 // larger is asked first
  };

  // Activates at once when the input module is set up already.
  InteractionDispatcher(bool listenInput, AppContext* appContext);
  InteractionDispatcher(InteractionDispatcher&& rhs) noexcept;
  InteractionDispatcher& operator=(InteractionDispatcher&& rhs) noexcept;
  ~InteractionDispatcher() override;

  // Adding an area twice is fatal; a null area is not added.
  void AddDefaultInteractionArea(const std::shared_ptr<InteractionArea>& area);
  void AddInteractionArea(const std::shared_ptr<InteractionArea>& area, const glm::vec4& rect,
                          int32_t priority);
  void RemoveInteractionArea(const std::shared_ptr<InteractionArea>& area);
  // Keeps the area's place among the others even when its priority changes.
  void AdjustInteractionArea(const std::shared_ptr<InteractionArea>& area, const glm::vec4& rect,
                             int32_t priority);
  // False for a null area, which is never registered.
  bool IsRepeatedArea(const std::shared_ptr<InteractionArea>& area) const;

  void OnInputEvent(const InputEvent& event) override;
  void Activate() override;
  void DeActivate() override;
  bool IsActive() override { return active; }
  void OnFrame() override;

  Input* input() const;
  Core* core() const;

 private:
  void subscribe();
  void unsubscribe();
  void broadcast(const InputEvent& event);
  void toDefaultAreas(const InputEvent& event);
  // The rectangle-bound areas that are still alive, highest priority first.
  std::vector<std::shared_ptr<InteractionArea>> rectangleAreas() const;

  bool valid_ = true;
  bool active = false;
  bool listenInput = false;
  int32_t inputEventId = -1;
  int32_t runLoopId = 0;
  Array<std::shared_ptr<InteractionArea>> defaultAreas;
  Array<AreaInfo> areas;
  AppContext* appContext = nullptr;
};

}  // namespace qelengine
