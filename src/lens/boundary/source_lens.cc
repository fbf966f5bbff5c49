/*
 * Maps rays to pixels of one lens and measures how those pixels lie against its valid circle and
 * picture edges. FoldAngle::Of finds where the model stops being monotonic; Project uses that
 * angle to choose between the model and an outward extension, so that the containment tests and
 * margins get pixels that keep moving out.
 */
#include "lens/boundary/source_lens.h"

#include <algorithm>
#include <cmath>

namespace tvq {
namespace {

using Eigen::Vector2d;
using Eigen::Vector3d;

constexpr double kEdgeShare = 0.01;
constexpr double kSlackPixels = 5;

// Takes the model's pixel at the fold in the ray's own direction and scales it outwards with the
// angle. The radius starts no lower than the limit of NearlyContains, so it rejects these pixels
// too. With a peak of 900, a valid radius of 950 and a fold at 100 degrees, a ray at 150 lands at
// 955 * 1.5 = 1432.5.
bool ProjectPastFold(const SourceLens& lens, const Vector3d& ray, Vector2d& pixel) {
  const double azimuth = std::atan2(ray.y(), ray.x());
  const double sine = std::sin(lens.fold.angle);
  if (!lens.model->Project({sine * std::cos(azimuth), sine * std::sin(azimuth), lens.fold.cosine},
                           pixel)) {
    return false;
  }
  const Vector2d center = lens.model->GetCenter();
  const Vector2d peak = pixel - center;
  const double radius = std::max(peak.norm(), lens.valid_radius + kSlackPixels);
  const double theta = std::atan2(ray.head<2>().norm(), ray.z());
  pixel = center + peak * (radius / peak.norm() * theta / lens.fold.angle);
  return true;
}

}  // namespace

FoldAngle FoldAngle::Of(const GeometryWrapperBase& model) {
  constexpr int kSteps = 720;
  double radius = 0;
  for (int step = 1; step < kSteps; ++step) {
    const double next = model.GetImageRadiusAt(kPi * step / kSteps);
    // Negated so that a NaN radius ends the growth as well. If step 401 is the first not to grow,
    // the fold is at step 400, or 100 degrees.
    if (!(next > radius)) {
      const double angle = kPi * (step - 1) / kSteps;
      return {angle, std::cos(angle)};
    }
    radius = next;
  }
  return {};
}

bool SourceLens::Project(const Vector3d& ray, Vector2d& pixel) const {
  if (model) {
    const bool folded = ray.z() < fold.cosine * ray.norm();
    const bool projected = folded ? ProjectPastFold(*this, ray, pixel) : model->Project(ray, pixel);
    if (projected && pixel.allFinite()) return true;
  }
  // Contains rejects this pixel, but the return value is what tells a failure.
  pixel = {-1, -1};
  return false;
}

bool SourceLens::Contains(const Vector2d& pixel) const {
  if (!model) return false;
  const Vector2d extent = size();
  // For a picture of 4000 by 3000 the edge is 40 pixels on every side.
  const double edge = kEdgeShare * extent.maxCoeff();
  return (pixel.array() >= edge).all() && (pixel.array() <= extent.array() - edge).all() &&
         (pixel - model->GetCenter()).norm() <= valid_radius;
}

bool SourceLens::NearlyContains(const Vector2d& pixel) const {
  return model && (pixel.array() > -kSlackPixels).all() &&
         (pixel.array() < size().array() + kSlackPixels).all() &&
         (pixel - model->GetCenter()).norm() < valid_radius + kSlackPixels;
}

// Negative outside. The distance to the circle caps both components, so a pixel 100 past the
// circle gets at most -100 in x and in y.
Vector2d SourceLens::MarginAt(const Vector2d& pixel) const {
  return pixel.cwiseMin(size() - pixel)
      .cwiseMin(valid_radius - (pixel - model->GetCenter()).norm());
}

}  // namespace tvq
