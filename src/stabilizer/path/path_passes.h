// The loops that the smoothing and limiting functions of this folder share.
#pragma once

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "stabilizer/path/quaternion_smoothing.h"

namespace tvq::path_passes {

// No clamp is asked for less than this, in radians.
inline constexpr double kSmallestLimit = 1e-5;

inline double LimitAt(const std::vector<double>& limits, size_t i, double general) {
  return i < limits.size() ? std::min(limits[i], general) : general;
}

struct Options {
  int passes = 0;
  bool parallel = true;
  bool stop_early = false;  // Once a pass turns no sample by 0.2 degrees.
};

inline bool HasSettled(const QuaternionPath& path, const QuaternionPath& before) {
  constexpr double kHalfAngle = 0.001745;
  double cosine = 1;
  for (size_t i = 0; i < path.size(); ++i) {
    cosine = std::min(cosine, std::abs((path[i].conjugate() * before[i]).normalized().w()));
  }
  return std::acos(cosine) < kHalfAngle;
}

// `next(path, i)` gives the new interior sample. `buffer` starts as a copy of the path.
template <typename Next>
void Run(QuaternionPath& path, QuaternionPath& buffer, const Options& options, const Next& next) {
  if (path.size() < 3) return;
  const auto step = [&](size_t i) { buffer[i] = next(path, i); };
  for (int pass = 0; pass < options.passes; ++pass) {
    if (options.parallel) {
      tbb::parallel_for(size_t{1}, path.size() - 1, step);
    } else {
      for (size_t i = 1; i + 1 < path.size(); ++i) step(i);
    }
    path.swap(buffer);
    if (options.stop_early && HasSettled(path, buffer)) return;
  }
}

// Smoothing is optional to its callers, so running out of memory only leaves a path as it is.
inline bool TryCopy(const QuaternionPath& path, QuaternionPath& copy) {
  try {
    copy = path;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Passes of the third kernel, with `clamp(q, i)` applied to each result.
template <typename Clamp>
void SmoothAndClamp(QuaternionPath& path, const Options& options, const Clamp& clamp) {
  QuaternionPath buffer;
  if (!TryCopy(path, buffer)) return;
  Run(path, buffer, options, [&](const QuaternionPath& before, size_t i) {
    return clamp(QuaternionThirdKernel(before, i), i);
  });
}

// The windowed mean, with `clamp(q, i)` applied to every sample.
template <typename Clamp>
void AverageAndClamp(QuaternionPath& path, int window, const Clamp& clamp) {
  WindowedQuaternionMean(path, path, window);
  for (size_t i = 0; i < path.size(); ++i) path[i] = clamp(path[i], i);
}

}  // namespace tvq::path_passes
