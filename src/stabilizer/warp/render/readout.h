// The rolling shutter. A picture's lines are read one after another, so the orientation that is
// right for a direction depends on the line in which it lands.
#pragma once

#include <Eigen/Geometry>
#include <span>
#include <vector>

namespace calmtrack {

// A readout is sampled at both ends of this many equal intervals.
inline constexpr int kReadoutIntervals = 50;
inline constexpr int kReadoutSamples = kReadoutIntervals + 1;

// One frame of one lens. Times are seconds on the stabiliser's clock.
struct LensFrame {
  // From the stabilised view into the lens's frame, given the stabiliser's orientation.
  Eigen::Quaterniond ViewToLens(const Eigen::Quaterniond& orientation) const {
    return lens_rotation * orientation * view_rotation;
  }
  // When a fraction of the picture has been read.
  double TimeAt(double fraction) const {
    return time - 0.5 * readout_time + fraction * readout_time;
  }
  // That fraction at a position, where `readout_scale` makes the whole picture 1 x 1.
  double FractionAt(const Eigen::Vector2d& position, const Eigen::Vector2d& readout_scale) const {
    return readout_along_y ? position.y() * readout_scale.y() : position.x() * readout_scale.x();
  }

  Eigen::Quaterniond view_rotation = Eigen::Quaterniond::Identity();  // From view to world.
  Eigen::Quaterniond lens_rotation = Eigen::Quaterniond::Identity();  // From body to lens.
  double time = 0;                                                    // The middle of the readout.
  double readout_time = 0;  // 0 for no correction; negative when the last line is read first.
  bool readout_along_y = true;
};

// The view-to-lens rotation of a frame at every position of its picture.
class Readout {
 public:
  // `center` and `samples` are the stabiliser's orientations at the frame's time and at the
  // fractions k / kReadoutIntervals. The samples may go on past the end of the readout.
  Readout(const LensFrame& frame, const Eigen::Vector2d& scale, const Eigen::Quaterniond& center,
          std::span<const Eigen::Quaterniond> samples);

  const LensFrame& frame() const { return frame_; }
  const Eigen::Vector2d& scale() const { return scale_; }
  const Eigen::Quaterniond& center_rotation() const { return center_rotation_; }

  // Interpolates spherically, and holds the first and the last sample beyond them.
  Eigen::Quaterniond RotationAt(const Eigen::Vector2d& position) const;

 private:
  LensFrame frame_;
  Eigen::Vector2d scale_;
  Eigen::Quaterniond center_rotation_;
  std::vector<Eigen::Quaterniond> rotations_;
};

}  // namespace calmtrack
