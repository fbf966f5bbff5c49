// The loops that the smoothing and limiting functions of this folder share.
#pragma once

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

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

// The early stop of the passes.
namespace settling {

// The half angle below which a pass counts as having turned no sample.
inline constexpr double kHalfAngle = 0.001745;

// What a pass's turn of sample `now` from `before` contributes to the test that it settled: the
// cosine of its half angle, or a number that is not one (which the test passes over).
inline double Cosine(const Eigen::Quaterniond& now, const Eigen::Quaterniond& before) {
  return std::abs((now.conjugate() * before).normalized().w());
}

// The least cosine of a pass settles it when its angle is below the mark; an angle is monotonic
// in its cosine, so the least settles exactly when every one does.
inline bool Settles(double cosine) { return std::acos(std::min(1.0, cosine)) < kHalfAngle; }

}  // namespace settling

// Whether two values of a fixed size hold the same bits.
template <typename T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The interior samples of a path of `size` that a pass must compute after the one that computed
// `due`, where `moved(k)` tells whether sample due[k] moved: each that moved and its neighbours,
// ascending.
template <typename Moved>
void NextDue(const std::vector<size_t>& due, size_t size, const Moved& moved,
             std::vector<size_t>& next) {
  next.clear();
  for (size_t k = 0; k < due.size(); ++k) {
    if (!moved(k)) continue;
    const size_t i = due[k];
    size_t j = std::max({i - 1, size_t{1}, next.empty() ? 0 : next.back() + 1});
    for (; j <= i + 1 && j + 1 < size; ++j) next.push_back(j);
  }
}

// `step(k)` for k below `count`, on many threads or one.
template <typename Step>
void ForEachDue(size_t count, bool parallel, const Step& step) {
  if (parallel) {
    tbb::parallel_for(size_t{0}, count, step);
  } else {
    for (size_t k = 0; k < count; ++k) step(k);
  }
}

// A pass's new sample is a function of the sample and its two neighbours as the pass before left
// them, so a sample none of whose three changed in the last pass keeps its value: after the first
// pass only the neighbourhoods of samples that moved are computed again, and the passes end early
// once none moved. The values are those of computing every sample in every pass, bit for bit.
//
// `next(path, i)` gives the new interior sample from path[i - 1], path[i] and path[i + 1] alone
// (and i). `buffer` starts as a copy of the path; afterwards it holds no particular pass.
template <typename Next>
void Run(QuaternionPath& path, QuaternionPath& buffer, const Options& options, const Next& next) {
  using settling::Cosine;
  using settling::Settles;
  if (path.size() < 3) return;
  const size_t size = path.size();
  // The samples to compute in the coming pass, ascending.
  std::vector<size_t> due(size - 2), next_due;
  for (size_t i = 1; i + 1 < size; ++i) due[i - 1] = i;
  // What each did in the pass: moved, turned too far to settle the pass, and (for one that moved)
  // whether its old value held against itself did not settle a pass.
  enum : uint8_t { kMoved = 1, kUnsettled = 2, kWasStuck = 4 };
  std::vector<uint8_t> outcome;
  // With the early stop, a sample left out of a pass counts as its value held against itself,
  // which settles unless the value is degenerate (a zero quaternion): `stuck` marks those values.
  std::vector<uint8_t> stuck;
  size_t stuck_count = 0;
  if (options.stop_early) {
    stuck.resize(size);
    for (size_t i = 0; i < size; ++i) {
      stuck[i] = Settles(Cosine(path[i], path[i])) ? 0 : 1;
      stuck_count += stuck[i];
    }
  }
  const auto step = [&](size_t k) {
    const size_t i = due[k];
    buffer[i] = next(path, i);
    uint8_t out = SameBits(buffer[i], path[i]) ? 0 : kMoved;
    if (options.stop_early) {
      if (!Settles(Cosine(buffer[i], path[i]))) out |= kUnsettled;
      if (out & kMoved) {
        if (stuck[i] != 0) out |= kWasStuck;
        stuck[i] = Settles(Cosine(buffer[i], buffer[i])) ? 0 : 1;
      }
    }
    outcome[k] = out;
  };
  for (int pass = 0; pass < options.passes && !due.empty(); ++pass) {
    outcome.assign(due.size(), 0);
    ForEachDue(due.size(), options.parallel, step);
    // A sample left out of the pass did not move in the pass before, so `buffer` holds its value.
    path.swap(buffer);
    bool unsettled = false;
    size_t stuck_computed = 0;
    if (options.stop_early) {
      for (size_t k = 0; k < due.size(); ++k) {
        const size_t i = due[k];
        const uint8_t out = outcome[k];
        unsettled |= (out & kUnsettled) != 0;
        stuck_computed += stuck[i];
        if (out & kMoved) stuck_count = stuck_count + stuck[i] - ((out & kWasStuck) ? 1 : 0);
      }
    }
    NextDue(
        due, size, [&](size_t k) { return (outcome[k] & kMoved) != 0; }, next_due);
    due.swap(next_due);
    if (options.stop_early && !unsettled && stuck_computed == stuck_count) return;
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

// The windowed mean, with `clamp(q, i)` applied to every sample in parallel, as the passes call it.
template <typename Clamp>
void AverageAndClamp(QuaternionPath& path, int window, const Clamp& clamp) {
  WindowedQuaternionMean(path, path, window);
  tbb::parallel_for(size_t{0}, path.size(), [&](size_t i) { path[i] = clamp(path[i], i); });
}

}  // namespace tvq::path_passes
