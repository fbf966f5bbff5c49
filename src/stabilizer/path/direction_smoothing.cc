#include "stabilizer/path/direction_smoothing.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "geometry/angles.h"
#include "geometry/rotation.h"

namespace tvq {
namespace {

using Eigen::Vector3d;
using Path = std::vector<Vector3d>;

enum class Ends { kFixed, kJoined };

Vector3d Midpoint(const Vector3d& a, const Vector3d& b) {
  return (a + b) * (0.5 / std::sqrt((a.dot(b) + 1) * 0.5));
}

// A direction takes a few nanoseconds, so threads take them in thousands, and a path shorter
// than some dozens of thousands is smoothed on the caller's thread: its hundreds of passes would
// spend more in waking threads than in smoothing.
constexpr size_t kGrain = 4096;
constexpr size_t kShortestInParallel = 16 * kGrain;

// `pull_back(midpoint, entry)` gives the new direction. Each direction of an open path is found
// from its neighbours (and from itself beside a neighbour left out) as the pass before left them,
// so the directions of a long path's pass are found in parallel, with the values of finding them
// in turn.
// (Directions, unlike orientations, keep moving by their last bits pass after pass, so a pass
// gains nothing from finding only those beside one that moved.)
template <typename PullBack>
void Smooth(Path& path, int passes, Ends ends, PullBack pull_back,
            const std::vector<LeftOutNeighbours>& leftOut = {}) {
  if (path.size() < 2) return;
  const size_t size = path.size();
  const size_t last = size - 1;
  const Path entry = path;
  Path next = path;
  if (ends == Ends::kJoined) {
    for (int pass = 0; pass < std::max(passes, 1); ++pass) {
      for (size_t i = 1; i < last; ++i) {
        next[i] = pull_back(Midpoint(path[i - 1], path[i + 1]), entry[i]);
      }
      next[0] = pull_back(Midpoint(path[last], path[1]), entry[0]);
      next[last] = pull_back(Midpoint(path[last - 1], path[0]), entry[last]);
      path.swap(next);
    }
    return;
  }
  if (size < 3) return;
  // The entries of `leftOut` that the passes take: by ascending index, inside the ends.
  std::vector<const LeftOutNeighbours*> beside;
  for (const LeftOutNeighbours& n : leftOut) {
    if (n.index >= (beside.empty() ? 1 : beside.back()->index + 1) && n.index < last) {
      beside.push_back(&n);
    }
  }
  // The directions from `begin` to `end` with no neighbour left out.
  const auto movePlain = [&](size_t begin, size_t end) {
    const Vector3d* before = path.data();
    Vector3d* after = next.data();
    for (size_t i = begin; i < end; ++i) {
      after[i] = pull_back(Midpoint(before[i - 1], before[i + 1]), entry[i]);
    }
  };
  const auto moveBeside = [&](const LeftOutNeighbours& n) {
    const size_t i = n.index;
    Vector3d midpoint;
    if (n.side == LeftOutNeighbours::kBoth) {
      // The midpoint of two unit vectors is their mean, normalised.
      midpoint = (n.turn * path[i]).normalized();
    } else if (n.side == LeftOutNeighbours::kBefore) {
      midpoint = Midpoint(n.turn * path[i], path[i + 1]);
    } else {
      midpoint = Midpoint(path[i - 1], n.turn * path[i]);
    }
    next[i] = pull_back(midpoint, entry[i]);
  };
  // The directions from `begin` to `end`: between those beside samples left out, the path runs
  // whole.
  const auto moveRange = [&](size_t begin, size_t end) {
    auto n = std::lower_bound(beside.begin(), beside.end(), begin,
                              [](const LeftOutNeighbours* e, size_t i) { return e->index < i; });
    for (; n != beside.end() && (*n)->index < end; ++n) {
      movePlain(begin, (*n)->index);
      moveBeside(**n);
      begin = (*n)->index + 1;
    }
    movePlain(begin, end);
  };
  for (int pass = 0; pass < std::max(passes, 1); ++pass) {
    if (size < kShortestInParallel) {
      moveRange(1, last);
    } else {
      tbb::parallel_for(tbb::blocked_range<size_t>(1, last, kGrain),
                        [&](const auto& range) { moveRange(range.begin(), range.end()); });
    }
    path.swap(next);
  }
}

auto PullBackBeyond(double limit_degrees) {
  return [cosine = std::cos(ToRadians(limit_degrees))](const Vector3d& midpoint,
                                                       const Vector3d& entry) {
    const double excess = cosine - midpoint.dot(entry);
    return excess > 0 ? SlerpVector3(midpoint, entry, excess * 0.5) : midpoint;
  };
}

}  // namespace

void SmoothDirectionPathPlain(Path& path, int passes) {
  Smooth(path, passes, Ends::kFixed,
         [](const Vector3d& midpoint, const Vector3d&) { return midpoint; });
}

void SmoothDirectionPathWeighted(Path& path, float weight, int passes) {
  Smooth(path, passes, Ends::kFixed, [weight](const Vector3d& midpoint, const Vector3d& entry) {
    return SlerpVector3(midpoint, entry, weight);
  });
}

void SmoothDirectionPath(Path& path, double limit_degrees, int passes,
                         const std::vector<LeftOutNeighbours>& leftOut) {
  Smooth(path, passes, Ends::kFixed, PullBackBeyond(limit_degrees), leftOut);
}

void SmoothClosedDirectionPath(Path& path, double limit_degrees, int passes) {
  Smooth(path, passes, Ends::kJoined, PullBackBeyond(limit_degrees));
}

}  // namespace tvq
