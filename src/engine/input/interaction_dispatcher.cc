/*
 * Delivers input events to interaction areas and gives active areas a call per frame. OnInputEvent
 * drops or logs codes it does not route, broadcasts a few types, and otherwise derives a point and
 * offers the event to the rectangle areas from the back of their array, then to the default areas.
 * Subscriptions to the input module and the run loop follow the active flag, but only for a
 * dispatcher that listens. Rectangle areas are held weakly, default areas strongly.
 */
#include "engine/input/interaction_dispatcher.h"

#include <glm/gtx/string_cast.hpp>

#include <utility>
#include <vector>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/core/log.h"
#include "engine/input/input.h"

namespace qelengine {
namespace {

// Codes beyond those the input module emits: 21 is unknown, 22 is dropped without a word.
constexpr int32_t kUnknownEventCode = 21;
constexpr int32_t kSilentEventCode = 22;

// These types skip the choice by point, so an area that saw a gesture begin also hears of its
// cancellation.
bool IsBroadcast(int32_t type) {
  switch (type) {
    case InputEventType::KeyDown:
    case InputEventType::KeyUp:
    case InputEventType::KeyRepeat:
    case InputEventType::WChar:
    case InputEventType::PanningCancelled:
    case InputEventType::PinchingCancelled:
      return true;
    default:
      return false;
  }
}

// Right and bottom edges are excluded, so rectangles sharing an edge do not both claim a point:
// with x 0 and width 100, 99.5 is inside and 100 is not.
bool Contains(const glm::vec4& rect, const glm::vec2& point) {
  return rect.x <= point.x && point.x < rect.x + rect.z && rect.y <= point.y &&
         point.y < rect.y + rect.w;
}

}  // namespace

InteractionDispatcher::InteractionDispatcher(bool listenInput, AppContext* appContext)
    : listenInput(listenInput), appContext(appContext) {
  if (input()->IsValid()) {
    Activate();
  } else {
    Log::Info("InteractionDispatcher: input not setup yet, needs activate it after input setup\n");
  }
}

// The subscribed callbacks capture the dispatcher's address, so a move cannot hand over the ids:
// it drops the old subscriptions and makes new ones for this object. Clearing valid_ on the source
// turns its destructor into a no-op.
InteractionDispatcher::InteractionDispatcher(InteractionDispatcher&& rhs) noexcept
    : valid_(rhs.valid_),
      active(rhs.active),
      listenInput(rhs.listenInput),
      defaultAreas(std::move(rhs.defaultAreas)),
      areas(std::move(rhs.areas)),
      appContext(rhs.appContext) {
  const bool subscribed = rhs.inputEventId >= 0 || rhs.runLoopId != 0;
  if (subscribed) {
    rhs.unsubscribe();
    subscribe();
  }
  rhs.valid_ = rhs.active = rhs.listenInput = false;
}

InteractionDispatcher& InteractionDispatcher::operator=(InteractionDispatcher&& rhs) noexcept {
  if (this == &rhs) return *this;
  // Must run while appContext and the ids still describe the old state; once they are overwritten,
  // the old callbacks could no longer be removed.
  unsubscribe();
  valid_ = rhs.valid_;
  active = rhs.active;
  listenInput = rhs.listenInput;
  defaultAreas = std::move(rhs.defaultAreas);
  areas = std::move(rhs.areas);
  appContext = rhs.appContext;
  const bool subscribed = rhs.inputEventId >= 0 || rhs.runLoopId != 0;
  if (subscribed) {
    rhs.unsubscribe();
    subscribe();
  }
  rhs.valid_ = rhs.active = rhs.listenInput = false;
  return *this;
}

InteractionDispatcher::~InteractionDispatcher() {
  if (!valid_) return;
  DeActivate();
  defaultAreas.Clear();
  areas.Clear();
  valid_ = false;
}

Input* InteractionDispatcher::input() const {
  QEL_ASSERT(this->appContext);
  return appContext->input();
}

Core* InteractionDispatcher::core() const {
  QEL_ASSERT(this->appContext);
  return appContext->core();
}

void InteractionDispatcher::subscribe() {
  inputEventId = input()->SubscribeEvents([this](const InputEvent& event) { OnInputEvent(event); });
  runLoopId = core()->PreRunLoop()->Add([this] { OnFrame(); });
}

// Both ids are forgotten even when the module behind them is already discarded, so a second call
// finds nothing to undo. -1 and 0 mark the absence of an input and a run loop subscription.
void InteractionDispatcher::unsubscribe() {
  if (inputEventId >= 0) {
    if (input()->IsValid()) {
      input()->UnsubscribeEvents(inputEventId);
    } else {
      Log::Warn("InteractionDispatcher: DeActivate after input discarded\n");
    }
  }
  if (runLoopId != 0) {
    if (core()->IsValid()) {
      core()->PreRunLoop()->Remove(runLoopId);
    } else {
      Log::Warn("InteractionDispatcher: DeActivate after core discarded\n");
    }
  }
  inputEventId = -1;
  runLoopId = 0;
}

void InteractionDispatcher::Activate() {
  QEL_ASSERT(valid_);
  if (active) return;
  active = true;
  // A nested dispatcher only sets the flag, since its parent calls OnInputEvent and OnFrame;
  // subscribing as well would deliver events twice.
  if (listenInput) subscribe();
}

void InteractionDispatcher::DeActivate() {
  QEL_ASSERT(valid_);
  if (!active) return;
  active = false;
  if (listenInput) unsubscribe();
}

bool InteractionDispatcher::IsRepeatedArea(const std::shared_ptr<InteractionArea>& area) const {
  if (!area) return false;
  for (const auto& defaultArea : defaultAreas)
    if (defaultArea == area) return true;
  for (const AreaInfo& info : areas)
    if (info.area.lock() == area) return true;
  return false;
}

void InteractionDispatcher::AddDefaultInteractionArea(
    const std::shared_ptr<InteractionArea>& area) {
  QEL_ASSERT(valid_);
  if (!area) return;
  QEL_ASSERT(!IsRepeatedArea(area));
  defaultAreas.Add(area);
}

void InteractionDispatcher::AddInteractionArea(const std::shared_ptr<InteractionArea>& area,
                                               const glm::vec4& rect, int32_t priority) {
  QEL_ASSERT(valid_);
  if (!area) return;
  QEL_ASSERT(!IsRepeatedArea(area));
  // Inserts before the first larger priority. As the array is walked from the back, a newcomer is
  // asked ahead of older equals: adding 5 to 0, 5, 9 gives index 2.
  int32_t index = 0;
  while (index < areas.Size() && areas[index].priority <= priority) ++index;
  areas.Insert(index, AreaInfo{area, rect, priority});
}

void InteractionDispatcher::RemoveInteractionArea(const std::shared_ptr<InteractionArea>& area) {
  QEL_ASSERT(valid_);
  for (int32_t i = 0; i < defaultAreas.Size(); ++i) {
    if (defaultAreas[i] == area) {
      defaultAreas.Erase(i);
      return;
    }
  }
  for (int32_t i = 0; i < areas.Size(); ++i) {
    if (areas[i].area.lock() == area) {
      areas.Erase(i);
      return;
    }
  }
}

void InteractionDispatcher::AdjustInteractionArea(const std::shared_ptr<InteractionArea>& area,
                                                  const glm::vec4& rect, int32_t priority) {
  QEL_ASSERT(valid_);
  for (int32_t i = 0; i < defaultAreas.Size(); ++i) {
    if (defaultAreas[i] == area) {
      // The area leaves the default list first because AddInteractionArea asserts that it is not
      // registered. From then on the dispatcher holds it only weakly, so someone else must keep it
      // alive.
      defaultAreas.Erase(i);
      AddInteractionArea(area, rect, priority);
      return;
    }
  }
  for (AreaInfo& info : areas) {
    if (info.area.lock() == area) {
      info.rect = rect;
      info.priority = priority;
      return;
    }
  }
  Log::Warn("InteractionDispatcher no area: %p in dispatcher, adjust does nothing(%s, %d)\n",
            static_cast<void*>(area.get()), glm::to_string(rect).c_str(), priority);
}

namespace {

// The areas of a list as they stand before a walk, last first: an area that is called may add or
// remove areas, itself and others.
template <typename List, typename Get>
std::vector<std::shared_ptr<InteractionArea>> BackToFront(const List& list, Get get) {
  std::vector<std::shared_ptr<InteractionArea>> copy;
  copy.reserve(list.Size());
  for (int32_t i = list.Size() - 1; i >= 0; --i) copy.push_back(get(list[i]));
  return copy;
}

std::shared_ptr<InteractionArea> Held(const std::shared_ptr<InteractionArea>& area) { return area; }

}  // namespace

// An expired entry yields a null pointer here, so callers test each one before use.
std::vector<std::shared_ptr<InteractionArea>> InteractionDispatcher::rectangleAreas() const {
  return BackToFront(areas, [](const AreaInfo& info) { return info.area.lock(); });
}

void InteractionDispatcher::broadcast(const InputEvent& event) {
  for (const auto& area : rectangleAreas())
    if (area) area->OnInputEvent(event);
  toDefaultAreas(event);
}

void InteractionDispatcher::toDefaultAreas(const InputEvent& event) {
  for (const auto& area : BackToFront(defaultAreas, Held)) area->OnInputEvent(event);
}

void InteractionDispatcher::OnInputEvent(const InputEvent& event) {
  if (!active) return;
  const int32_t type = event.Type;
  if (type == kSilentEventCode) return;
  if (type < 0 || type == kUnknownEventCode || type > kSilentEventCode) {
    Log::Info("InteractionDispatcher: unknown event type: %d\n", type);
    return;
  }
  if (IsBroadcast(type)) {
    broadcast(event);
    return;
  }
  glm::vec2 point(0.0f);
  switch (type) {
    case InputEventType::MouseMove:
      // Takes the position before the move, so an area also gets the move that leaves it: at x 105
      // after a movement of 10 the point is 95, still inside a rectangle ending at 100.
      point = event.MousePosition - event.MouseMovement;
      break;
    case InputEventType::MouseButtonDown:
    case InputEventType::MouseButtonUp:
    case InputEventType::MouseScroll:
    case InputEventType::MouseDoubleClick:
      point = input()->MousePosition();
      break;
    case InputEventType::TouchBegan:
      point = event.TouchPosition[0];
      break;
    case InputEventType::Fling:
      point = event.FlingStartPosition[0];
      break;
    default:
      // Routing by the start keeps a drag that leaves a rectangle with the area it began in.
      point = event.TouchStartPosition[0];
      break;
  }
  // Only the first live, active area containing the point gets the event; inactive ones let it
  // through to those below. Returning right after the call keeps the loop off an array the area
  // may have changed.
  for (int32_t i = areas.Size() - 1; i >= 0; --i) {
    const auto area = areas[i].area.lock();
    if (area && area->IsActive() && Contains(areas[i].rect, point)) {
      area->OnInputEvent(event);
      return;
    }
  }
  toDefaultAreas(event);
}

// Each list is copied before its walk, so an area removed during it is still called this frame if
// active. The default list is copied after the rectangle areas ran and so reflects their changes.
void InteractionDispatcher::OnFrame() {
  for (const auto& area : rectangleAreas())
    if (area && area->IsActive()) area->OnFrame();
  for (const auto& area : BackToFront(defaultAreas, Held))
    if (area->IsActive()) area->OnFrame();
}

}  // namespace qelengine
