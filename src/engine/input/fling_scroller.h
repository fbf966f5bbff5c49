// Inertial scroll of a 2-D position after a pan ends with some velocity: the position moves from
// its start towards a final position within bounds, along a fixed spline deceleration, over a
// duration that grows with the velocity. Times are engine-clock microseconds; velocities are
// units per second. A velocity that is not finite starts a fling of distance 0; one whose finite
// components are longer than the largest float flings into the bounds along their direction. One
// scroller is used by one thread.
#pragma once

#include <cstdint>

namespace qelengine {

class FlingScroller {
 public:
  static constexpr float kDefaultFriction = 0.015f;

  FlingScroller();

  void Start(float startX, float startY, float velocityX, float velocityY, float minX, float maxX,
             float minY, float maxY);
  void Update();
  bool IsRunning() const { return started && !finished; }
  // Clears the fling; friction, duration and start time stay.
  void Reset();

  float StartX() const { return startX; }
  float StartY() const { return startY; }
  float CurrX() const { return currX; }
  float CurrY() const { return currY; }
  float FinalX() const { return finalX; }
  float FinalY() const { return finalY; }
  float CurrVelocity() const { return currVelocity; }
  int64_t Duration() const { return duration; }

  static float PhysicalCoefficient();
  float SplineDeceleration(float velocity) const;
  int64_t SplineFlingDuration(float velocity) const;
  float SplineFlingDistance(float velocity) const;

 private:
  float friction = kDefaultFriction;
  float startX = 0, startY = 0;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  float finalX = 0, finalY = 0;
  float currX = 0, currY = 0;
  float velocity = 0;
  float distance = 0;
  float currVelocity = 0;
  bool started = false;
  bool finished = false;
  int64_t duration = 0;
  int64_t startTime = 0;
};

}  // namespace qelengine
