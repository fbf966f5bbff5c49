// Private to the boundary: how its view's border maps into a lens, and the tests on that border.
//
// A view is called as view(lens, destination point, source pixel) and says whether there is a
// pixel.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>

#include "lens/boundary/project_boundry.h"

namespace tvq {

// The corners and the middles of the edges of a view of `size`, clockwise from the top left.
inline std::array<Eigen::Vector2d, 8> BorderPoints(const Eigen::Vector2d& size, double inset) {
  const double right = size.x() - 1 - inset;
  const double bottom = size.y() - 1 - inset;
  const Eigen::Vector2d middle = (size.array() - 1) / 2;
  return {{{inset, inset},
           {middle.x(), inset},
           {right, inset},
           {right, middle.y()},
           {right, bottom},
           {middle.x(), bottom},
           {inset, bottom},
           {inset, middle.y()}}};
}

// How far inside the view's edges the points of the readout and dense tests lie.
constexpr double kBorderInset = 1;

// The inset border points, and those halfway between them.
inline std::array<Eigen::Vector2d, 16> DensePoints(const Eigen::Vector2d& size) {
  std::array<Eigen::Vector2d, 16> points;
  auto next = std::ranges::copy(BorderPoints(size, kBorderInset), points.begin()).out;
  const Eigen::Vector2d last = size.array() - 1;
  for (const double share : {0.25, 0.75}) {
    *next++ = {share * last.x(), kBorderInset};
    *next++ = {share * last.x(), last.y() - kBorderInset};
    *next++ = {kBorderInset, share * last.y()};
    *next++ = {last.x() - kBorderInset, share * last.y()};
  }
  return points;
}

// The view under one orientation.
class ProjectBoundry::StillView {
 public:
  StillView(const ProjectBoundry& boundary, const Quaternion& q)
      : boundary_(boundary),
        view_to_body_(q * boundary.referenceOrientation * boundary.adjustOrientation *
                      boundary.snappedLensOrientation.conjugate()) {}

  Quaternion ViewToLens(const SourceLens& lens) const { return lens.orientation * view_to_body_; }

  bool operator()(const SourceLens& lens, const Point& point, Point& pixel) const {
    return lens.Project(ViewToLens(lens) * boundary_.UnprojectDestination(point), pixel);
  }

 private:
  const ProjectBoundry& boundary_;
  Quaternion view_to_body_;
};

using PointTest = bool (SourceLens::*)(const Eigen::Vector2d&) const;

template <typename View>
bool AnyPointUncovered(const View& view, std::span<const Eigen::Vector2d> points,
                       const SourceLens& first, const SourceLens& second, PointTest inside) {
  return std::ranges::any_of(points, [&](const Eigen::Vector2d& point) {
    const auto covers = [&](const SourceLens& lens) {
      Eigen::Vector2d pixel;
      return lens.model && view(lens, point, pixel) && (lens.*inside)(pixel);
    };
    return !covers(first) && !covers(second);
  });
}

// See ProjectBoundry::IsOutOfBoundryWithDrift.
struct WarpLimits {
  struct Drift {
    double max;
    double scale;
  };

  std::optional<Drift> drift = std::nullopt;
  std::optional<Eigen::Vector2d> span = std::nullopt;
};

template <typename View>
bool ExceedsLimits(const View& view, std::span<const Eigen::Vector2d> points,
                   const SourceLens& lens, PointTest inside, const BoundryState& state,
                   const WarpLimits& limits) {
  Eigen::AlignedBox2d box;
  for (const Eigen::Vector2d& point : points) {
    Eigen::Vector2d pixel;
    if (!view(lens, point, pixel) || !(lens.*inside)(pixel)) return true;
    if (limits.drift) {
      const double expected = (point.y() - state.destinationCenter.y()) / limits.drift->scale;
      if (std::abs(pixel.y() - state.sourceCenter.y() - expected) >= limits.drift->max) return true;
    }
    box.extend(pixel);
  }
  return limits.span && (box.sizes().array() > limits.span->array()).any();
}

template <typename View>
Eigen::Vector2d SmallestMargin(const View& view, std::span<const Eigen::Vector2d> points,
                               const SourceLens& lens) {
  Eigen::Vector2d margin = lens.size() / 2;
  for (const Eigen::Vector2d& point : points) {
    Eigen::Vector2d pixel;
    if (!view(lens, point, pixel)) return Eigen::Vector2d::Zero();
    margin = margin.cwiseMin(lens.MarginAt(pixel));
  }
  return margin;
}

}  // namespace tvq
