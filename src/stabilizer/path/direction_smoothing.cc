#include "stabilizer/path/direction_smoothing.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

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

// A direction takes a few nanoseconds, so a path shorter than some dozens of thousands is smoothed
// on the caller's thread: its hundreds of passes would spend more in waking threads than in
// smoothing.
constexpr size_t kShortestInParallel = 65536;

// A long path is smoothed in rounds of passes, each thread taking pieces of this many directions.
// A pass reads only its neighbours, so a piece with as many directions beyond each end as the
// round has passes makes them all in its own cache (the reach shrinking by one a pass), where a
// path-wide pass would go to memory and back for every pass: a direction's few nanoseconds are
// less than its bytes' time there.
constexpr size_t kPiece = 2048;
constexpr int kPassesPerRound = 32;

// `pull_back(midpoint, entry)` gives the new direction. Each direction of an open path is found
// from its neighbours (and from itself beside a neighbour left out) as the pass before left them,
// so the directions of a long path's pass are found in parallel, and a piece's in rounds, with the
// values of finding them in turn.
// (Directions, unlike orientations, keep moving by their last bits pass after pass, so a pass
// gains nothing from finding only those beside one that moved.)
template <typename PullBack>
void Smooth(Path& path, int passes, Ends ends, PullBack pull_back,
            const std::vector<LeftOutNeighbours>& leftOut = {}) {
  if (path.size() < 2) return;
  const size_t size = path.size();
  const size_t last = size - 1;
  const int total = std::max(passes, 1);
  const Path entry = path;
  Path next = path;
  if (ends == Ends::kJoined) {
    for (int pass = 0; pass < total; ++pass) {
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
  // A pass reads the directions of `from` and writes those of `to`, direction i at i - `first`.
  struct Pass {
    const Vector3d* from;
    Vector3d* to;
    size_t first;
  };
  // The directions from `begin` to `end` with no neighbour left out.
  const auto movePlain = [&](const Pass& p, size_t begin, size_t end) {
    // Direction begin - 1 on, which is inside every pass's reading.
    const Vector3d* before = p.from + (begin - 1 - p.first);
    Vector3d* after = p.to + (begin - p.first);
    const Vector3d* entries = entry.data() + begin;
    for (size_t k = 0; k < end - begin; ++k) {
      after[k] = pull_back(Midpoint(before[k], before[k + 2]), entries[k]);
    }
  };
  const auto moveBeside = [&](const Pass& p, const LeftOutNeighbours& n) {
    const Vector3d* before = p.from + (n.index - p.first);
    Vector3d midpoint;
    if (n.side == LeftOutNeighbours::kBoth) {
      // The midpoint of two unit vectors is their mean, normalised.
      midpoint = (n.turn * before[0]).normalized();
    } else if (n.side == LeftOutNeighbours::kBefore) {
      midpoint = Midpoint(n.turn * before[0], before[1]);
    } else {
      midpoint = Midpoint(before[-1], n.turn * before[0]);
    }
    p.to[n.index - p.first] = pull_back(midpoint, entry[n.index]);
  };
  // The directions from `begin` to `end`: between those beside samples left out, the path runs
  // whole.
  const auto moveRange = [&](const Pass& p, size_t begin, size_t end) {
    auto n = std::lower_bound(beside.begin(), beside.end(), begin,
                              [](const LeftOutNeighbours* e, size_t i) { return e->index < i; });
    for (; n != beside.end() && (*n)->index < end; ++n) {
      movePlain(p, begin, (*n)->index);
      moveBeside(p, **n);
      begin = (*n)->index + 1;
    }
    movePlain(p, begin, end);
  };
  if (size < kShortestInParallel) {
    for (int pass = 0; pass < total; ++pass) {
      moveRange({path.data(), next.data(), 0}, 1, last);
      path.swap(next);
    }
    return;
  }
  for (int made = 0; made < total; made += kPassesPerRound) {
    const size_t round = static_cast<size_t>(std::min(kPassesPerRound, total - made));
    tbb::parallel_for(
        tbb::blocked_range<size_t>(1, last, kPiece),
        [&](const tbb::blocked_range<size_t>& piece) {
          // The piece and its reach either side, or up to an end, which stays.
          const size_t first = piece.begin() - std::min(piece.begin(), round);
          const size_t end = std::min(size, piece.end() + round);
          Path from(path.begin() + static_cast<std::ptrdiff_t>(first),
                    path.begin() + static_cast<std::ptrdiff_t>(end));
          Path to = from;
          for (size_t reach = round; reach-- > 0;) {
            moveRange({from.data(), to.data(), first},
                      std::max<size_t>(1, piece.begin() - std::min(piece.begin(), reach)),
                      std::min(last, piece.end() + reach));
            from.swap(to);
          }
          std::copy(from.begin() + static_cast<std::ptrdiff_t>(piece.begin() - first),
                    from.begin() + static_cast<std::ptrdiff_t>(piece.end() - first),
                    next.begin() + static_cast<std::ptrdiff_t>(piece.begin()));
        },
        tbb::simple_partitioner());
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
