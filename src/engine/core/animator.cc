#include "engine/core/animator.h"

#include <numbers>

namespace qelengine {

float AccelerateDecelerateInterpolator::GetInterpolation(float t) {
  return static_cast<float>(std::cos((t + 1.0) * std::numbers::pi) / 2.0 + 0.5);
}

float DecelerateInterpolator::GetInterpolation(float t) {
  const float rest = 1.0f - t;
  if (factor == 1.0f) return 1.0f - rest * rest;
  return 1.0f - std::pow(rest, 2.0f * factor);
}

}  // namespace qelengine
