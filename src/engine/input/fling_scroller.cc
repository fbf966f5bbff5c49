/*
 * Animates a fling that slows down along a fixed curve. Constructing the first scroller fills the
 * curve tables that all scrollers share. Start turns the velocity into a duration, a distance and
 * an end point held within the bounds; each Update then reads the clock and interpolates between
 * start and end, so Start must come first. Durations are in microseconds, velocities in units per
 * second.
 */
#include "engine/input/fling_scroller.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "engine/core/memory.h"

namespace qelengine {
namespace {

constexpr float kPhysicalCoefficient = 29188.236f;
constexpr float kInflexion = 0.35f;
constexpr float kStartTension = 0.5f;
// With kP2, the inner control values of a cubic curve for time, 0.175 and 0.35; the distance curve
// uses 0.5 and 1.
constexpr float kP1 = kStartTension * kInflexion;
constexpr float kP2 = 0.35f;
constexpr int kSplineSamples = 100;
constexpr float kTolerance = 1e-5f;

// The deceleration exponent, taken once at program start.
const float kDeceleration = static_cast<float>(std::log(0.78) / std::log(0.9));

float splinePosition[kSplineSamples + 1];
float splineTime[kSplineSamples + 1];
std::once_flag splinesBuilt;

// For each hundredth, bisection finds the curve parameter at which one axis reaches it, and the
// other axis is stored. splinePosition maps time to distance, splineTime distance to time. The
// lower bounds carry over between samples because both curves only rise.
void BuildSplines() {
  float xMin = 0.0f;
  float yMin = 0.0f;
  for (int i = 0; i < kSplineSamples; ++i) {
    const float alpha = static_cast<float>(i) / kSplineSamples;

    float xMax = 1.0f;
    float x, tx, coef;
    for (;;) {
      x = xMin + (xMax - xMin) / 2.0f;
      coef = 3.0f * x * (1.0f - x);
      tx = coef * ((1.0f - x) * kP1 + x * kP2) + x * x * x;
      // The tolerance is the only way out of the loop, so it must stay well above float rounding,
      // about 6e-8 near 1.
      if (std::fabs(tx - alpha) < kTolerance) break;
      if (tx > alpha) {
        xMax = x;
      } else {
        xMin = x;
      }
    }
    splinePosition[i] = coef * ((1.0f - x) * kStartTension + x) + x * x * x;

    float yMax = 1.0f;
    float y, dy;
    for (;;) {
      y = yMin + (yMax - yMin) / 2.0f;
      coef = 3.0f * y * (1.0f - y);
      dy = coef * ((1.0f - y) * kStartTension + y) + y * y * y;
      if (std::fabs(dy - alpha) < kTolerance) break;
      if (dy > alpha) {
        yMax = y;
      } else {
        yMin = y;
      }
    }
    splineTime[i] = coef * ((1.0f - y) * kP1 + y * kP2) + y * y * y;
  }
  splinePosition[kSplineSamples] = splineTime[kSplineSamples] = 1.0f;
}

// If low exceeds high, high wins because it is tested last.
float Clamp(float value, float low, float high) {
  if (value < low) value = low;
  if (value > high) value = high;
  return value;
}

}  // namespace

FlingScroller::FlingScroller() { std::call_once(splinesBuilt, BuildSplines); }

float FlingScroller::PhysicalCoefficient() { return kPhysicalCoefficient; }

// The logarithm is shared by duration and distance. With an exponent of about 2.36, doubling the
// speed makes a fling last about 1.67 times as long and go about 3.3 times as far.
float FlingScroller::SplineDeceleration(float v) const {
  return std::log(kInflexion * std::fabs(v) / (friction * kPhysicalCoefficient));
}

int64_t FlingScroller::SplineFlingDuration(float v) const {
  const double seconds = std::exp(SplineDeceleration(v) / (kDeceleration - 1.0));
  // Speeds far past any pointer's would last longer than the clock counts.
  const double micros = seconds * 1000.0 * 1000.0;
  // The limit rounds up to 2^63 as a double, which no longer fits in int64_t, so the comparison
  // must be strict.
  constexpr double kLongest = static_cast<double>(std::numeric_limits<int64_t>::max());
  return micros < kLongest ? static_cast<int64_t>(micros) : std::numeric_limits<int64_t>::max();
}

float FlingScroller::SplineFlingDistance(float v) const {
  const double total = kDeceleration - 1.0;
  return static_cast<float>(std::exp(kDeceleration / total * SplineDeceleration(v)) * friction *
                            kPhysicalCoefficient);
}

void FlingScroller::Reset() {
  startX = startY = 0;
  minX = minY = maxX = maxY = 0;
  finalX = finalY = 0;
  currX = currY = 0;
  velocity = distance = currVelocity = 0;
  started = finished = false;
}

void FlingScroller::Start(float sx, float sy, float vx, float vy, float xLow, float xHigh,
                          float yLow, float yHigh) {
  Reset();
  started = true;
  finished = false;
  startX = currX = sx;
  startY = currY = sy;
  minX = xLow;
  maxX = xHigh;
  minY = yLow;
  maxY = yHigh;
  // A velocity that is not a number, or not finite, moves nothing, as a zero one.
  velocity = std::isfinite(vx) && std::isfinite(vy) ? std::hypot(vx, vy) : 0.0f;
  float directionX = 1.0f, directionY = 1.0f;
  if (std::isinf(velocity)) {
    // Finite components longer than the largest float: their direction comes from the length in
    // double, and the speed is held at the largest float.
    const double speed = std::hypot(double{vx}, double{vy});
    directionX = static_cast<float>(vx / speed);
    directionY = static_cast<float>(vy / speed);
    velocity = std::numeric_limits<float>::max();
  } else if (velocity > 1e-6f) {
    directionX = vx / velocity;
    directionY = vy / velocity;
  }
  // With zero speed the duration is 0, so the first Update finishes at once at the clamped start
  // point.
  duration = velocity > 0 ? SplineFlingDuration(velocity) : 0;
  startTime = Clock::Now();
  distance = velocity > 0 ? SplineFlingDistance(velocity) : 0.0f;
  // Only the end point is clamped, not the duration: from 0 with a distance of 500 and a bound of
  // 200, half the curve gives 100.
  finalX = Clamp(sx + directionX * distance, minX, maxX);
  finalY = Clamp(sy + directionY * distance, minY, maxY);
}

void FlingScroller::Update() {
  const int64_t elapsed = Clock::Now() - startTime;
  if (elapsed < duration) {
    const float t = static_cast<float>(elapsed) / static_cast<float>(duration);
    const int index = static_cast<int>(kSplineSamples * t);
    float distanceCoef = 1.0f;
    float velocityCoef = 0.0f;
    // Float rounding can make t exactly 1 although elapsed is below duration; the test then keeps
    // index + 1 inside the table. Otherwise t = 0.254 reads samples 25 and 26 and goes 40 percent
    // of the way between them.
    if (index < kSplineSamples) {
      const float tInf = static_cast<float>(index) / kSplineSamples;
      const float tSup = static_cast<float>(index + 1) / kSplineSamples;
      const float dInf = splinePosition[index];
      const float dSup = splinePosition[index + 1];
      velocityCoef = (dSup - dInf) / (tSup - tInf);
      distanceCoef = dInf + (t - tInf) * velocityCoef;
    }
    // Dividing by 1000 gives milliseconds, and the last factor makes it per second: a slope of 1
    // over 300 units in 1500000 microseconds is 200.
    currVelocity = velocityCoef * distance / (static_cast<float>(duration) / 1000.0f) * 1000.0f;
    currX = Clamp(startX + (finalX - startX) * distanceCoef, minX, maxX);
    currY = Clamp(startY + (finalY - startY) * distanceCoef, minY, maxY);
    if (std::fabs(currX - finalX) <= 1e-6f && std::fabs(currY - finalY) <= 1e-6f) finished = true;
  } else {
    currX = finalX;
    currY = finalY;
    finished = true;
  }
}

}  // namespace qelengine
