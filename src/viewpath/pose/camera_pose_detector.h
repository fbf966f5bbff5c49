#pragma once

#include <Eigen/Geometry>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/imu_sample.h"
#include "lens/offset/lens_offset.h"
#include "viewpath/pose/pose_class.h"

namespace tvq {

// From the camera body into the view's frame when the view is drawn by OpenGL's conventions.
inline Eigen::Quaterniond OpenGLViewOrientation() { return {0.5, 0.5, 0.5, -0.5}; }

// Tells how a camera is held, with hysteresis so that the answer does not flicker at the borders.
// Orientations are world-to-body, and samples are in the sensor's axes. Not thread-safe: every
// operation that is not const remembers the pose it found.
class CameraPoseDetector {
 public:
  using Samples = std::vector<ImuSample>;

  // Takes the first lens, turned half round about z if it is one of a pair. False, with nothing
  // changed, for an offset without a lens. Both forms keep the last pose.
  bool SetLensOffset(const std::string& offset);
  void SetLensOffset(const LensOffset& lens) { lens_ = lens; }

  // A pose is kept while the axis stays within this angle of it. An angle that is not finite is
  // ignored.
  void SetHysteresisAngle(double angle) {
    if (std::isfinite(angle)) hysteresisAngle_ = angle;
  }
  // Up and down last only within this angle of the vertical. The same.
  void SetSidePoseAngle(double angle) {
    if (std::isfinite(angle)) sidePoseAngle_ = angle;
  }

  // A CameraPose. kNoPose, remembering nothing, without a lens, for an orientation that is not
  // finite or has no length, and from no samples.
  int Classify(const Eigen::Quaterniond& q);
  int ClassifyFromImu(const Samples& samples, int gyro_type);
  // kPoseUp or kPoseDown; kNoPose without a lens.
  int ClassifyUpDown(const Eigen::Quaterniond& q) const;

  // PoseDominantClass and PoseHoldsFor in the frame of the lens.
  int DominantPose(const Eigen::Matrix3d& rotation) const;
  bool PoseHolds(int pose, const Eigen::Matrix3d& rotation) const;

  // The quarter turns, 0 to 3, by which to turn the picture for display.
  int MainRotationIndex(const Eigen::Quaterniond& q, const Eigen::Vector2i& render_scale,
                        bool add_lens_roll, bool fit_render_scale);
  int MainRotationIndexFromImu(const Samples& samples, int gyro_type,
                               const Eigen::Vector2i& render_scale, bool add_lens_roll,
                               bool fit_render_scale);
  // `angle`, or a quarter turn more if that lays the picture's long side along the output's.
  double FitRenderScale(const Eigen::Vector2i& render_scale, double angle,
                        bool add_lens_roll) const;

  // The pose angle of the body-to-world orientation `q`, less the roll of `view` against the lens.
  // 0 without a lens.
  double RollCorrectionAngle(const Eigen::Quaterniond& q, const Eigen::Quaterniond& view);
  double RollCorrectionAngleFromImu(const Samples& samples, int gyro_type,
                                    const Eigen::Quaterniond& view);

  // From the frame of the lens into a level one.
  Eigen::Quaterniond LensGravityAlignment(const Samples& samples, int gyro_type) const;
  // The lens's roll in [0, 2 pi); 0 when it looks within 15 degrees of the vertical.
  double LensRollAngleFromImu(const Samples& samples, int gyro_type) const;

  // Both return true. Reading throws as the reader does.
  bool Serialize(ByteArchiveWriter& writer) const;
  bool Deserialize(ByteArchiveReader& reader);

 private:
  bool HasLens() const { return lens_.lensType != -1; }
  Eigen::Quaterniond SnappedLensOrientation() const;

  int32_t pose_ = kNoPose;
  LensOffset lens_;
  double hysteresisAngle_ = 1.0471870792210858;  // Just under 60 degrees.
  double sidePoseAngle_ = 0.5236092475738109;    // Just over 30 degrees.
};

}  // namespace tvq
