// Raw touch events and the detectors that recognise taps, double taps, pans and pinches in them,
// and the record of a gesture that the host recognised itself. Times are microseconds; distances
// are in event units.
#pragma once

#include <cstdint>

#include <glm/vec2.hpp>

namespace qelengine::_priv {

struct touchEvent {
  enum Type : int32_t { began = 0, moved = 1, ended = 2, cancelled = 3, invalid = 4 };
  static constexpr int32_t kMaxPoints = 8;

  struct point {
    uint64_t identifier = 0;  // equal identifiers: the same finger
    glm::vec2 pos{0.0f};
    uint64_t extra = 0;  // carried along, read by no detector
  };

  int32_t type = invalid;
  int64_t time = 0;
  int32_t numTouches = 0;
  point points[kMaxPoints] = {};

  // Both have the same touches, by identifier. Both read at most the points the record holds,
  // whatever numTouches says.
  bool sameTouches(const touchEvent& other) const;
  const point* findPoint(uint64_t identifier) const;
  static bool withinDistance(const glm::vec2& a, const glm::vec2& b, float radius);
  static bool withinDistance(const touchEvent& a, const touchEvent& b, float radius);
  // `later` follows `earlier` by less than `ms` milliseconds.
  static bool withinTime(const touchEvent& earlier, const touchEvent& later, double ms);
};

struct gestureState {
  enum Code : int32_t { none = 0, start = 1, move = 2, end = 4, action = 5 };
};

// Recognises a sequence of `numRequiredTaps` taps: a press and release within 250 ms and 40 units,
// each next press within 750 ms and 90 units of the previous release.
class tapDetector {
 public:
  gestureState::Code detect(const touchEvent& event);
  void reset();

  int32_t numRequiredTaps = 1;
  glm::vec2 position{0.0f};  // where the last recognised sequence ended

 private:
  touchEvent tapEvent;
  int32_t tapCount = 0;
};

// One finger that moves 10 units or more.
class panDetector {
 public:
  gestureState::Code detect(const touchEvent& event);
  void reset();
  bool tracking() const { return startEvent.type != touchEvent::invalid; }

  glm::vec2 position{0.0f};
  glm::vec2 startPosition{0.0f};

 private:
  touchEvent startEvent;
  bool panning = false;
};

// Two fingers from touch-down to release. An event without touches is fatal.
class pinchDetector {
 public:
  gestureState::Code detect(const touchEvent& newEvent);
  void reset();

  glm::vec2 position0{0.0f};
  glm::vec2 position1{0.0f};
  glm::vec2 startPosition0{0.0f};
  glm::vec2 startPosition1{0.0f};

 private:
  touchEvent startEvent;
};

struct hostGesture {
  enum Kind : int32_t { pan = 1, pinch = 2, touchDown = 4 };

  int32_t kind = 0;
  int32_t phase = gestureState::none;  // start, move or end
  glm::vec2 position{0.0f};
  glm::vec2 delta{0.0f};
  glm::vec2 velocity{0.0f};
  uint64_t value = 0;  // carried into the events
  float scale = 1.0f;
};

}  // namespace qelengine::_priv
