/*
 * Maps a grid node to the one to look up instead: the constructor fixes the two sizes, and each
 * call shifts the node within the rectangle, then scales it about the centre.
 */
#include "stabilizer/warp/render/stretch.h"

#include <cmath>

#include "geometry/angles.h"

namespace calmtrack {
namespace {

constexpr double kSineAmplitude = 0.065971654343409;
constexpr double kCubicGrowth = 0.07823718750361;
constexpr double kCubicAmplitude = 0.058085490344373;

// The shift along and across the longer side, in units that put the edges at -1 and 1.
Eigen::Array2d Shift(const Eigen::Array2d& place) {
  const double along = place[0];
  const double across = place[1];
  return {kSineAmplitude * std::sin(tvq::kPi * along),
          (across + 1) * across * (across - 1) * (kCubicGrowth * along * along + kCubicAmplitude)};
}

}  // namespace

Stretch::Stretch(const Rectangle& rectangle, const Eigen::Vector2d& center, double base_ratio,
                 double target_ratio)
    : center_(center),
      size_(rectangle.x1 - rectangle.x0, rectangle.y1 - rectangle.y0),
      stretched_size_(size_) {
  if (target_ratio < 1) {
    stretched_size_.y() = size_.y() * base_ratio / target_ratio;
  } else {
    stretched_size_.x() = size_.x() * target_ratio / base_ratio;
  }
}

Eigen::Vector2d Stretch::operator()(const Eigen::Vector2d& node) const {
  const Eigen::Array2d from_center = node.array() - center_;
  const Eigen::Array2d place = from_center / (0.5 * size_);
  const bool wide = stretched_size_.x() > stretched_size_.y();
  // Shift expects the longer stretched side first, so otherwise the axes are swapped on the way in
  // and back on the way out. The eval copies the result while the temporary it refers to still
  // lives.
  const Eigen::Array2d shift = wide ? Shift(place) : Shift(place.reverse()).reverse().eval();
  // For a width of 40 stretched to 60 about x = 20, the edge node 40 has no shift and goes to 1.5
  // * 20 + 20 = 50.
  return stretched_size_ / size_ * (0.5 * size_ * shift + from_center) + center_;
}

}  // namespace calmtrack
