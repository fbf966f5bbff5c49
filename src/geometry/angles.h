/*
 * Converts between degrees and radians at compile time or run time; 180 degrees is kPi.
 */
#pragma once

#include <numbers>

namespace tvq {

inline constexpr double kPi = std::numbers::pi;

constexpr double ToRadians(double degrees) { return degrees * kPi / 180; }
constexpr double ToDegrees(double radians) { return radians * 180 / kPi; }

}  // namespace tvq
