/*
 * Finds how far a view can turn before its border leaves the source picture, and cuts rotations
 * back to what fits. Turns are handled as an axis and an angle, so that a search has one number to
 * vary. Yes-or-no tests through IsOutOfBoundry go to Bisect, with the end that is in bounds passed
 * first. Searches on GetBorderMargin go to FindZeroMargin, which can stop early once the margin is
 * small enough.
 */
#include <algorithm>
#include <cmath>

#include "geometry/rotation.h"
#include "lens/boundary/bisect.h"
#include "lens/boundary/project_boundry.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;

constexpr int kBisections = 8;
constexpr int kScanSteps = 8;
constexpr int kClampMidpoints = 12;
constexpr int kMarginMidpoints = 20;

// Turns whose vector part is shorter have no reliable axis.
constexpr double kMinClampedTurn = 1e-7;
constexpr double kMinAlignedTurn = 1e-9;

Quaterniond Turn(double angle, const Vector3d& axis) {
  return Quaterniond(Eigen::AngleAxisd(angle, axis));
}

// A rotation taken the short way round.
struct Arc {
  // Members are initialised in the order they are declared, so `whole` must stay ahead of `angle`
  // and `axis`, which are computed from it. Rounding can leave w just above 1, where acos would
  // give NaN.
  explicit Arc(const Quaterniond& q)
      : whole(WithSignOf(Quaterniond::Identity(), q)),
        angle(2 * std::acos(std::min(whole.w(), 1.0))),
        axis(whole.vec().normalized()) {}

  // The sine of half the angle, so a limit of 1e-7 stands for a turn of about 2e-7 radians.
  double sine() const { return whole.vec().norm(); }
  Quaterniond By(double part) const { return Turn(part, axis); }

  Quaterniond whole;
  double angle;
  Vector3d axis;
};

// The angle in [0, hi] at which `spare`, positive at 0, comes within `tolerance` of 0.
template <typename Spare>
double FindZeroMargin(double hi, int midpoints, double tolerance, Spare spare) {
  double lo = 0;
  double middle = 0;
  double margin = 0;
  for (int i = 0; i < midpoints; ++i) {
    middle = (lo + hi) / 2;
    margin = spare(middle);
    (margin > 0 ? lo : hi) = middle;
    if (std::abs(margin) <= tolerance) break;
  }
  // The last midpoint is accepted slightly past zero, by less than `tolerance`. Otherwise the
  // result is the last angle with a positive margin, or 0 if none had one.
  return margin > -tolerance ? middle : lo;
}

}  // namespace

// Scans down from `hi` without testing either end: from 0 to 80 degrees it tries 70, 60 and so on
// to 10. An excursion that fits between two samples goes unnoticed. The result is `hi` when no
// sample is out.
double ProjectBoundry::FindOutAngleByEighths(double lo, double hi, const Vector3d& axis) const {
  for (int step = 1; step < kScanSteps && lo < hi; ++step) {
    const double angle = hi - step * (hi - lo) / kScanSteps;
    if (IsOutOfBoundry(Turn(angle, axis))) return angle;
  }
  return hi;
}

double ProjectBoundry::GetMaxRotateAngle(const Vector3d& axis, double lo, double hi) const {
  constexpr double kSameAngle = 1e-4;
  const auto is_out = [&](double angle) { return IsOutOfBoundry(Turn(angle, axis)); };
  if (lo >= hi) return hi;
  if (is_out(lo)) return lo;
  if (!is_out(hi)) {
    // A rolling view can leave the picture and come back.
    const double out = FindOutAngleByEighths(lo, hi, axis);
    // Also covers a scan that found nothing, since `out` is then `hi` itself.
    if (hi - out < kSameAngle) return hi;
    hi = out;
  }
  return Bisect(lo, hi, kBisections, is_out);
}

double ProjectBoundry::FindMarginAngle(const Quaternion& base, const Vector3d& axis) const {
  constexpr double kMaxHalfAngle = ToRadians(40);
  const auto spare = [&](double angle) {
    return GetBorderMargin(base * Turn(angle, axis)).minCoeff();
  };
  if (spare(0) < 0) return 0;
  // Caps the total turn about `axis` at 80 degrees, counting what `base` already has. If `base` is
  // turned by 20 degrees, atan2 gives the half angle of 10, and 2 * (40 - 10) leaves 60. Past 80
  // the result is negative. `axis` must be a unit vector.
  const double most = 2 * (kMaxHalfAngle - std::atan2(base.vec().dot(axis), base.w()));
  if (most < 0 || spare(most) > 0) return most;
  return FindZeroMargin(most, kMarginMidpoints, tolerance, spare);
}

Quaterniond ProjectBoundry::ClampRotationWithMargin(const Quaternion& q, double margin) const {
  if (GetBorderMargin(q).minCoeff() > margin || q.vec().norm() < kMinClampedTurn) return q;
  const Arc arc(q);
  // Searches along the arc from no rotation to `q`. If even the smallest angles tried fall short
  // of the margin, the angle found is 0 and the result is the identity.
  return arc.By(FindZeroMargin(arc.angle, kClampMidpoints, tolerance, [&](double angle) {
    return GetBorderMargin(arc.By(angle)).minCoeff() - margin;
  }));
}

Quaterniond ProjectBoundry::LimitRotation(const Quaternion& from, const Quaternion& base,
                                          const Quaternion& to, double lo, double max_angle) const {
  // The turn is expressed in the frame of `from`, so `from` times the whole arc gives `to`. The
  // test applies the same turn to `base` instead, and `lo` is taken as in bounds without being
  // tested.
  const Arc arc(from.conjugate() * to);
  if (arc.sine() <= kMinClampedTurn) return to;
  const auto is_out = [&](double angle) { return IsOutOfBoundry(base * arc.By(angle)); };
  const double angle = std::min(max_angle, arc.angle);
  return from * arc.By(is_out(angle) ? Bisect(lo, angle, kBisections, is_out) : angle);
}

Quaterniond ProjectBoundry::LimitSnappedRotation(const Quaternion& from,
                                                 const Quaternion& to) const {
  const Arc arc(to.conjugate() * from);
  if (arc.sine() <= kMinAlignedTurn) return to * arc.whole;
  const auto is_out = [&](double angle) {
    return IsOutOfBoundry(from.conjugate() * to * arc.By(angle));
  };
  // The signed distance to the nearest multiple of `unit`. For an arc of 100 degrees it is 10 over
  // a quarter turn and -80 over a half turn. Turning `to` by it gives `from` rotated by a whole
  // number of units about the arc's axis.
  const auto excess_over = [&arc](double unit) {
    return arc.angle - std::round(arc.angle / unit) * unit;
  };
  const double excess = is_out(excess_over(kPi / 2)) ? excess_over(kPi) : excess_over(kPi / 2);
  // Starts next to `to` and backs away by eighths of the excess, so the first angle that fits is
  // the closest one tried. For an excess of 10 degrees these are 1.25, 2.5 and so on to 10. If
  // none fits, the whole arc leads back to `from`.
  for (int step = 1; step <= kScanSteps; ++step) {
    const double angle = excess * step / kScanSteps;
    if (!is_out(angle)) return to * arc.By(angle);
  }
  return to * arc.whole;
}

Quaterniond ProjectBoundry::AlignDirection(const Quaternion& camera, const Quaternion& src,
                                           const Vector3d& target,
                                           const Vector3d& direction) const {
  const Arc arc(QuaternionBetweenVectors(src * direction, target));
  if (arc.sine() <= kMinAlignedTurn) return arc.whole * src;
  const auto is_out = [&](double angle) {
    return IsOutOfBoundry(camera.conjugate() * arc.By(angle) * src);
  };
  if (is_out(arc.angle)) return LimitSnappedRotation(camera, arc.whole * src);
  // Reached when the full turn fits. A `src` that fits as well is returned unturned; otherwise the
  // bisection runs backwards, from the full turn that is in towards 0 that is out, for a smaller
  // turn that fits.
  if (!is_out(0)) return src;
  return arc.By(Bisect(arc.angle, 0, kBisections, is_out)) * src;
}

bool ProjectBoundry::Is360GravityCalibAvailable() const {
  constexpr int kSteps = 360;
  const Vector3d axis = ViewAxis(Vector3d::UnitZ());
  // Tries 361 angles, from 0 to 90 degrees inclusive in quarter-degree steps, and stops at the
  // first that is out.
  for (int step = 0; step <= kSteps; ++step) {
    if (IsOutOfBoundry(Turn(kPi / 2 * step / kSteps, axis))) return false;
  }
  return true;
}

bool ProjectBoundry::CanTurnQuarterAboutLensAxis() const {
  constexpr double kSameAngle = 1e-5;
  // Asks for 45 degrees, in the positive direction.
  return kPi / 4 - GetMaxRotateAngle(ViewAxis(Vector3d::UnitZ()), 0, kPi / 4) < kSameAngle;
}

}  // namespace tvq
