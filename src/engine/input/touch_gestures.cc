/*
 * Turns raw touch events into taps, pans and pinches. Each detector is a small state machine that
 * keeps the event a gesture started from, compares later events with it and answers with a gesture
 * code; the positions it stores can be read after that code. A cancellation or an unsuitable set
 * of touches resets the detector and answers none, so a broken pan or pinch yields no end code.
 */
#include "engine/input/touch_gestures.h"

#include <algorithm>

#include "engine/core/check.h"

namespace qelengine::_priv {
namespace {

// These limits are exclusive. A press counts as a tap when it ends in under 250 ms and less than
// 40 from where it began; the next must begin in under 750 ms and less than 90 from where the
// previous tap ended.
constexpr double kTapMaxMs = 250.0;
constexpr double kDoubleTapMaxMs = 750.0;
constexpr float kTapRadius = 40.0f;
constexpr float kDoubleTapRadius = 90.0f;
constexpr float kPanThreshold = 10.0f;

float SquaredDistance(const glm::vec2& a, const glm::vec2& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// The points a count names, within those the record holds.
int32_t HeldPoints(int32_t count) { return std::clamp(count, 0, touchEvent::kMaxPoints); }

}  // namespace

bool touchEvent::sameTouches(const touchEvent& other) const {
  if (numTouches != other.numTouches) return false;
  for (int32_t i = 0; i < HeldPoints(other.numTouches); ++i)
    if (findPoint(other.points[i].identifier) == nullptr) return false;
  return true;
}

const touchEvent::point* touchEvent::findPoint(uint64_t identifier) const {
  for (int32_t i = 0; i < HeldPoints(numTouches); ++i)
    if (points[i].identifier == identifier) return &points[i];
  return nullptr;
}

// Compares squares to avoid a root. The limit itself is outside: an offset of (6, 8) gives 100,
// not below 10 squared, so a pan starts there.
bool touchEvent::withinDistance(const glm::vec2& a, const glm::vec2& b, float radius) {
  return radius * radius > SquaredDistance(a, b);
}

bool touchEvent::withinDistance(const touchEvent& a, const touchEvent& b, float radius) {
  return withinDistance(a.points[0].pos, b.points[0].pos, radius);
}

bool touchEvent::withinTime(const touchEvent& earlier, const touchEvent& later, double ms) {
  // Apart in double: the difference of two times far apart does not count in 64 bits, and times
  // within 2^53 microseconds of each other subtract exactly.
  return ms > (static_cast<double>(later.time) - static_cast<double>(earlier.time)) / 1000.0;
}

gestureState::Code tapDetector::detect(const touchEvent& event) {
  if (event.numTouches > 1) {
    reset();
    return gestureState::none;
  }
  switch (event.type) {
    case touchEvent::cancelled:
      reset();
      break;
    case touchEvent::began:
      // After a counted tap, tapEvent holds that tap's end. A press 800 ms later resets the count
      // and becomes a first tap.
      if (tapCount > 0 && (!touchEvent::withinTime(tapEvent, event, kDoubleTapMaxMs) ||
                           !touchEvent::withinDistance(tapEvent, event, kDoubleTapRadius)))
        reset();
      tapEvent = event;
      break;
    case touchEvent::ended:
      if (touchEvent::withinTime(tapEvent, event, kTapMaxMs) &&
          touchEvent::withinDistance(tapEvent, event, kTapRadius)) {
        ++tapCount;
        tapEvent = event;
        // Resetting on the final tap makes the next press start a new sequence instead of
        // extending this one.
        if (tapCount == numRequiredTaps) {
          reset();
          position = event.points[0].pos;
          return gestureState::action;
        }
      }
      break;
    default:
      break;
  }
  return gestureState::none;
}

void tapDetector::reset() {
  tapEvent = touchEvent();
  tapCount = 0;
}

gestureState::Code panDetector::detect(const touchEvent& event) {
  if (event.type == touchEvent::cancelled || event.numTouches != 1 ||
      (tracking() && !startEvent.sameTouches(event))) {
    reset();
    return gestureState::none;
  }
  switch (event.type) {
    case touchEvent::began:
      startEvent = event;
      position = startPosition = event.points[0].pos;
      panning = false;
      break;
    case touchEvent::moved:
      if (tracking()) {
        // The sameTouches test above guarantees the identifier is present, so findPoint is not
        // null.
        position = event.findPoint(startEvent.points[0].identifier)->pos;
        if (panning) return gestureState::move;
        if (!touchEvent::withinDistance(position, startPosition, kPanThreshold)) {
          panning = true;
          return gestureState::start;
        }
      }
      break;
    case touchEvent::ended:
      if (panning) {
        position = event.findPoint(startEvent.points[0].identifier)->pos;
        reset();
        return gestureState::end;
      }
      reset();
      break;
    default:
      break;
  }
  return gestureState::none;
}

void panDetector::reset() {
  startEvent = touchEvent();
  panning = false;
}

gestureState::Code pinchDetector::detect(const touchEvent& newEvent) {
  QEL_ASSERT(newEvent.numTouches > 0);
  const bool tracking = startEvent.type != touchEvent::invalid;
  // An end is exempt from the count test, but once a pinch is tracked it must still name both
  // starting touches.
  if (newEvent.type == touchEvent::cancelled ||
      (newEvent.type != touchEvent::ended && newEvent.numTouches != 2) ||
      (tracking && !startEvent.sameTouches(newEvent))) {
    reset();
    return gestureState::none;
  }
  switch (newEvent.type) {
    case touchEvent::began:
      startEvent = newEvent;
      startPosition0 = position0 = newEvent.points[0].pos;
      startPosition1 = position1 = newEvent.points[1].pos;
      return gestureState::start;
    case touchEvent::moved:
    case touchEvent::ended:
      if (tracking) {
        // Matches by identifier, since the points may change order: if a pinch began with 7 and 9
        // and the next event lists 9 first, position0 still follows 7.
        position0 = newEvent.findPoint(startEvent.points[0].identifier)->pos;
        position1 = newEvent.findPoint(startEvent.points[1].identifier)->pos;
        if (newEvent.type == touchEvent::moved) return gestureState::move;
        reset();
        return gestureState::end;
      }
      break;
    default:
      break;
  }
  return gestureState::none;
}

void pinchDetector::reset() { startEvent = touchEvent(); }

}  // namespace qelengine::_priv
