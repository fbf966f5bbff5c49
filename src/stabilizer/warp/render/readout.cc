#include "stabilizer/warp/render/readout.h"

namespace calmtrack {
namespace {

using Eigen::Quaterniond;

// Neighbouring samples are nearly always less than half a degree apart. There the first two terms
// of the series of sin(t a) / sin(a) are right to 1e-11, and save four calls of trigonometry.
Quaterniond Slerp(const Quaterniond& from, const Quaterniond& to, double t) {
  constexpr double kCloseCosine = 1 - 1e-5;
  const double cosine = from.dot(to);
  if (cosine < kCloseCosine) return from.slerp(t, to);
  const double bend = (1 - cosine) * (1.0 / 3);
  const auto weight = [bend](double share) { return share * (1 + bend * (1 - share * share)); };
  return Quaterniond(weight(1 - t) * from.coeffs() + weight(t) * to.coeffs());
}

}  // namespace

Readout::Readout(const LensFrame& frame, const Eigen::Vector2d& scale, const Quaterniond& center,
                 std::span<const Quaterniond> samples)
    : frame_(frame), scale_(scale), center_rotation_(frame.ViewToLens(center)) {
  // Interpolation commutes with the two fixed rotations, so they are applied once, here.
  rotations_.reserve(samples.size());
  for (const Quaterniond& sample : samples) rotations_.push_back(frame.ViewToLens(sample));
}

Quaterniond Readout::RotationAt(const Eigen::Vector2d& position) const {
  const double place = kReadoutIntervals * frame_.FractionAt(position, scale_);
  if (!(place >= 0)) return rotations_.front();
  if (place >= std::ssize(rotations_) - 1) return rotations_.back();
  const int k = static_cast<int>(place);
  return Slerp(rotations_[k], rotations_[k + 1], place - k);
}

}  // namespace calmtrack
