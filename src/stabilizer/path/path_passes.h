// The loops that the smoothing and limiting functions of this folder share.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <utility>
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

// The samples from `first` to `last` that a pass must compute after the one that computed `due`
// (all of them within those bounds, with `first` at least 1), where `moved(k)` tells whether sample
// due[k] moved: each that moved and its neighbours, ascending.
template <typename Moved>
void NextDue(const std::vector<size_t>& due, size_t first, size_t last, const Moved& moved,
             std::vector<size_t>& next) {
  next.clear();
  for (size_t k = 0; k < due.size(); ++k) {
    if (!moved(k)) continue;
    const size_t i = due[k];
    size_t j = std::max({i - 1, first, next.empty() ? 0 : next.back() + 1});
    for (; j <= i + 1 && j <= last; ++j) next.push_back(j);
  }
}

// Fewer samples than this are computed on the caller's thread: handing them out costs more than
// they do, above all inside a task that runs beside many others.
inline constexpr size_t kLeastParallelCount = 512;

// `steps(begin, end)` over the counts below `count`, in ranges on many threads or whole on one.
template <typename Steps>
void ForEachDue(size_t count, bool parallel, const Steps& steps) {
  if (parallel && count >= kLeastParallelCount) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count),
                      [&](const auto& range) { steps(range.begin(), range.end()); });
  } else {
    steps(0, count);
  }
}

// A pass's new sample is a function of the sample and its two neighbours as the pass before left
// them, so a sample none of whose three changed in the last pass keeps its value: after the first
// pass only the neighbourhoods of samples that moved are computed again, and the passes end early
// once none moved. The values are those of computing every sample in every pass, bit for bit.
//
// `make_next()` gives a function `next(path, i)`, which a thread calls for samples in ascending
// order, giving the new interior sample from path[i - 1], path[i] and path[i + 1] alone (and i).
// `buffer` starts as a copy of the path; afterwards it holds no particular pass.
template <typename MakeNext>
void RunWith(QuaternionPath& path, QuaternionPath& buffer, const Options& options,
             const MakeNext& make_next) {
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
  const auto step = [&](size_t k, auto& next) {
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
    ForEachDue(due.size(), options.parallel, [&](size_t begin, size_t end) {
      auto next = make_next();
      for (size_t k = begin; k < end; ++k) step(k, next);
    });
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
        due, 1, size - 2, [&](size_t k) { return (outcome[k] & kMoved) != 0; }, next_due);
    due.swap(next_due);
    if (options.stop_early && !unsettled && stuck_computed == stuck_count) return;
  }
}

template <typename Next>
void Run(QuaternionPath& path, QuaternionPath& buffer, const Options& options, const Next& next) {
  RunWith(path, buffer, options, [&] { return std::cref(next); });
}

// A piece of a path is worked by one thread when it is shorter than this.
inline constexpr size_t kLeastParallelPiece = 16384;

// `passes` passes over samples `first` to `last` alone, as RunWith makes them without the early
// stop, where the samples just outside never move and hold the same values in `path` and `buffer`,
// as do the samples of the piece. Each pass reads one of the two and writes the other; afterwards
// `path` holds the piece's result.
template <typename MakeNext>
void RunPiece(QuaternionPath& path, QuaternionPath& buffer, size_t first, size_t last, int passes,
              bool parallel, const MakeNext& make_next) {
  QuaternionPath* from = &path;
  QuaternionPath* to = &buffer;
  std::vector<size_t> due(last - first + 1), next_due;
  for (size_t i = first; i <= last; ++i) due[i - first] = i;
  std::vector<uint8_t> moved;
  for (int pass = 0; pass < passes && !due.empty(); ++pass) {
    moved.assign(due.size(), 0);
    ForEachDue(due.size(), parallel, [&](size_t begin, size_t end) {
      auto next = make_next();
      for (size_t k = begin; k < end; ++k) {
        const size_t i = due[k];
        (*to)[i] = next(*from, i);
        moved[k] = SameBits((*to)[i], (*from)[i]) ? 0 : 1;
      }
    });
    // A sample left out of the pass did not move in the pass before, so both hold its value.
    std::swap(from, to);
    NextDue(
        due, first, last, [&](size_t k) { return moved[k] != 0; }, next_due);
    due.swap(next_due);
  }
  if (from != &path) {
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(first),
              buffer.begin() + static_cast<std::ptrdiff_t>(last) + 1,
              path.begin() + static_cast<std::ptrdiff_t>(first));
  }
}

// RunWith, where the caller knows that every sample marked in `fixed` takes the same value in every
// pass. After the first pass the samples between two fixed ones, or an end, move apart from the
// rest, so each such piece makes the other passes on its own, in parallel with the other pieces and
// with no wait between passes. The early stop weighs every sample of a pass together, so with it
// the passes run over the whole path. The values are those of RunWith, bit for bit.
template <typename MakeNext>
void RunWithFixed(QuaternionPath& path, QuaternionPath& buffer, const Options& options,
                  const std::vector<bool>& fixed, const MakeNext& make_next) {
  const size_t size = path.size();
  if (options.stop_early || options.passes < 2 || size < 3 || fixed.size() != size) {
    RunWith(path, buffer, options, make_next);
    return;
  }
  RunWith(path, buffer, {.passes = 1, .parallel = options.parallel}, make_next);
  std::copy(path.begin(), path.end(), buffer.begin());
  std::vector<std::pair<size_t, size_t>> pieces;
  for (size_t i = 1; i + 1 < size; ++i) {
    if (fixed[i]) continue;
    const size_t first = i;
    while (i + 2 < size && !fixed[i + 1]) ++i;
    pieces.emplace_back(first, i);
  }
  const auto run = [&](size_t k) {
    const auto [first, last] = pieces[k];
    RunPiece(path, buffer, first, last, options.passes - 1,
             options.parallel && last - first + 1 >= kLeastParallelPiece, make_next);
  };
  if (options.parallel) {
    tbb::parallel_for(size_t{0}, pieces.size(), run);
  } else {
    for (size_t k = 0; k < pieces.size(); ++k) run(k);
  }
}

inline constexpr double kNearlyOne = 1 - std::numeric_limits<double>::epsilon();

// Eigen's slerp halfway, whose two weights are one sine.
inline Eigen::Quaterniond Halfway(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  const double d = a.dot(b);
  const double abs_d = std::abs(d);
  double scale0 = 0.5, scale1 = 0.5;
  if (!(abs_d >= kNearlyOne)) {
    const double theta = std::acos(abs_d);
    scale0 = scale1 = std::sin(0.5 * theta) / std::sin(theta);
  }
  if (d < 0) scale1 = -scale1;
  return Eigen::Quaterniond(scale0 * a.coeffs() + scale1 * b.coeffs());
}

// The half kernel of samples taken in ascending order: the slerp halfway from path[i] towards
// path[i + 1] is the second of sample i and the first of sample i + 1, so a sample after the one
// before finds two slerps of its own; the values are those of QuaternionHalfKernel, bit for bit.
class HalfKernels {
 public:
  Eigen::Quaterniond operator()(const QuaternionPath& path, size_t i) {
    const Eigen::Quaterniond before = held_ == i ? half_ : Halfway(path[i - 1], path[i]);
    half_ = Halfway(path[i], path[i + 1]);
    held_ = i + 1;
    return Halfway(before, half_);
  }

 private:
  size_t held_ = 0;  // The sample whose first slerp is held in `half_`; none is sample 0.
  Eigen::Quaterniond half_ = Eigen::Quaterniond::Identity();
};

// The third kernel of samples taken in ascending order. The slerps from path[i] towards
// path[i + 1] by a third, for sample i + 1, and by two thirds, for sample i, take the same angle
// and one of the same sines, so a sample after the one before finds only one slerp of its own;
// the values are those of QuaternionThirdKernel, bit for bit.
class ThirdKernels {
 public:
  Eigen::Quaterniond operator()(const QuaternionPath& path, size_t i) {
    const Eigen::Quaterniond before = held_ == i ? third_ : Slerps(path[i - 1], path[i]).first;
    const auto [third, two_thirds] = Slerps(path[i], path[i + 1]);
    held_ = i + 1;
    third_ = third;
    return Halfway(before, two_thirds);
  }

 private:
  static constexpr double kThird = 1.0 / 3;
  static constexpr double kTwoThirds = 1 - kThird;  // As the kernel takes it.

  // Eigen's slerp from `a` towards `b` by a third and by two thirds.
  static std::pair<Eigen::Quaterniond, Eigen::Quaterniond> Slerps(const Eigen::Quaterniond& a,
                                                                  const Eigen::Quaterniond& b) {
    const double d = a.dot(b);
    const double abs_d = std::abs(d);
    double third0 = 1 - kThird, third1 = kThird, two_thirds0 = 1 - kTwoThirds,
           two_thirds1 = kTwoThirds;
    if (!(abs_d >= kNearlyOne)) {
      const double theta = std::acos(abs_d);
      const double sin_theta = std::sin(theta);
      // 1 - kThird is kTwoThirds exactly, so the two slerps share this sine.
      const double shared = std::sin((1 - kThird) * theta) / sin_theta;
      third0 = shared;
      third1 = std::sin(kThird * theta) / sin_theta;
      two_thirds0 = std::sin((1 - kTwoThirds) * theta) / sin_theta;
      two_thirds1 = shared;
    }
    if (d < 0) {
      third1 = -third1;
      two_thirds1 = -two_thirds1;
    }
    return {Eigen::Quaterniond(third0 * a.coeffs() + third1 * b.coeffs()),
            Eigen::Quaterniond(two_thirds0 * a.coeffs() + two_thirds1 * b.coeffs())};
  }

  size_t held_ = 0;  // The sample whose first slerp is held in `third_`; none is sample 0.
  Eigen::Quaterniond third_ = Eigen::Quaterniond::Identity();
};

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
  RunWith(path, buffer, options, [&] {
    return [&clamp, kernels = ThirdKernels()](const QuaternionPath& before, size_t i) mutable {
      return clamp(kernels(before, i), i);
    };
  });
}

// SmoothAndClamp, with each sample marked in `pinned`, when it has one mark per sample, at its
// reference in every pass.
template <typename Clamp>
void SmoothAndClampPinnedToReference(QuaternionPath& path, const Options& options,
                                     const std::vector<bool>& pinned,
                                     const QuaternionPath& reference, const Clamp& clamp) {
  if (pinned.size() != path.size()) {
    SmoothAndClamp(path, options, clamp);
    return;
  }
  QuaternionPath buffer;
  if (!TryCopy(path, buffer)) return;
  RunWithFixed(path, buffer, options, pinned, [&] {
    return [&, kernels = ThirdKernels()](const QuaternionPath& before, size_t i) mutable {
      return pinned[i] ? reference[i] : clamp(kernels(before, i), i);
    };
  });
}

// The windowed mean, with `clamp(q, i)` applied to every sample in parallel, as the passes call it.
// The clamp of a sample marked in `unwanted`, when it has one mark per sample, does not read its
// mean, which is not found.
template <typename Clamp>
void AverageAndClamp(QuaternionPath& path, int window, const Clamp& clamp,
                     const std::vector<bool>& unwanted = {}) {
  WindowedQuaternionMean(path, path, window, unwanted);
  tbb::parallel_for(size_t{0}, path.size(), [&](size_t i) { path[i] = clamp(path[i], i); });
}

}  // namespace tvq::path_passes
