#include "stabilizer/path/direction_smoothing.h"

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

// `pull_back(midpoint, entry)` gives the new direction.
template <typename PullBack>
void Smooth(Path& path, int passes, Ends ends, PullBack pull_back,
            const std::vector<LeftOutNeighbours>& leftOut = {}) {
  if (path.size() < 2) return;
  const size_t last = path.size() - 1;
  const Path entry = path;
  Path next = path;
  const auto move = [&](size_t i, size_t before, size_t after) {
    next[i] = pull_back(Midpoint(path[before], path[after]), entry[i]);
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
  for (int pass = 0; pass < std::max(passes, 1); ++pass) {
    // Between the directions beside samples left out, and after the last, the path runs whole.
    size_t from = 1;
    for (const LeftOutNeighbours& beside : leftOut) {
      if (beside.index < from || beside.index >= last) continue;
      for (size_t i = from; i < beside.index; ++i) move(i, i - 1, i + 1);
      moveBeside(beside);
      from = beside.index + 1;
    }
    for (size_t i = from; i < last; ++i) move(i, i - 1, i + 1);
    if (ends == Ends::kJoined) {
      move(0, last, 1);
      move(last, last - 1, 0);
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
