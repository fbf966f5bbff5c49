/*
 * Applies and removes lens distortion, where removal has no closed form and is done by iteration.
 * The polynomial model repeats a fixed-point step on the angle a set number of times; the radial
 * and tangential model runs Newton's method on its own Distort, with the matching Jacobian, so a
 * change to one formula needs the same change in the other.
 */
#include "lens/model/distortion.h"

#include <Eigen/LU>
#include <cmath>

namespace tvq::internal {
namespace {

using Eigen::Matrix2d;
using Eigen::Vector2d;

constexpr int kFixedPointSteps = 20;
constexpr int kMaxNewtonSteps = 20;
// Compared with a squared length, so it stands for a residual of about 3.2e-8.
constexpr double kSquaredResidualGoal = 1e-15;

double RadialFactor(const RadtanDistort& d, double r2) {
  return 1 + r2 * (d.k1 + r2 * (d.k2 + r2 * d.k3));
}

Matrix2d Jacobian(const RadtanDistort& d, const Vector2d& point) {
  const double x = point.x();
  const double y = point.y();
  const double r2 = point.squaredNorm();
  const double radial = RadialFactor(d, r2);
  // Twice the derivative of the radial factor by r2; times x or y it is the derivative by that
  // coordinate.
  const double growth = 2 * d.k1 + r2 * (4 * d.k2 + r2 * 6 * d.k3);
  const double mixed = growth * x * y + 2 * d.p1 * x + 2 * d.p2 * y;
  return Matrix2d{{radial + growth * x * x + 2 * d.p1 * y + 6 * d.p2 * x, mixed},
                  {mixed, radial + growth * y * y + 6 * d.p1 * y + 2 * d.p2 * x}};
}

}  // namespace

bool PolynomialDistort::Undistort(const Vector2d& point, Vector2d& angles) const {
  const double radius = point.norm();
  double theta = radius;
  for (int step = 0; step < kFixedPointSteps; ++step) theta = radius / FactorAt(theta);
  angles = {theta, std::atan2(point.y(), point.x())};
  return true;
}

Vector2d RadtanDistort::Distort(const Vector2d& point) const {
  const double x = point.x();
  const double y = point.y();
  const double r2 = point.squaredNorm();
  const double radial = RadialFactor(*this, r2);
  return {x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x),
          y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y};
}

Vector2d RadtanDistort::Undistort(const Vector2d& distorted) const {
  Vector2d point = distorted;
  for (int step = 0; step < kMaxNewtonSteps; ++step) {
    const Vector2d residual = distorted - Distort(point);
    point += Jacobian(*this, point).inverse() * residual;
    // The residual predates the update above, so the point returned is one step better than the
    // one tested.
    if (residual.squaredNorm() < kSquaredResidualGoal) break;
  }
  return point;
}

}  // namespace tvq::internal
