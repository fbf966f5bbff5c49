// The analysis of a clip in which the camera is swung round again and again: which body axis the
// swing pulls along, the plane in which that axis turns, the swings between turning points, and
// for a time inside a long swing the orientation of the virtual camera.
//
// Orientations come from the shared stabiliser, whose track must be complete first; times are
// seconds and angles radians. A swing is a pair of grid indices. Not thread-safe.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/imu_sample.h"
#include "stabilizer/gyro_stabilizer.h"

namespace tvq {

class CameraSwingMotion {
 public:
  using Swing = std::pair<int32_t, int32_t>;
  using Period = std::pair<double, double>;

  explicit CameraSwingMotion(std::shared_ptr<Stabilizer::GyroStabilizer> stabilizer);
  CameraSwingMotion(const std::vector<ImuSample>& samples, int gyro_type);
  CameraSwingMotion(const std::vector<RawImuSample>& records, int gyro_type);

  void SetSwingAxis(const Eigen::Vector3d& axis) { swingAxis_ = axis; }
  // False, leaving the axis, when the motion is too small to tell one, the filter design fails, or
  // the times or the rate give no grid (ResampleAcceleration). Once it has a grid it drops the
  // swings of an earlier CalculateSwingMotion, which index the grid that it replaces.
  bool DetectSwingAxis(const std::vector<ImuSample>& samples, bool axes_remapped);
  bool DetectSwingAxis(const std::vector<RawImuSample>& records, bool axes_remapped);
  // Follows the axis along the stabiliser's track and finds the swings; a second run starts again
  // from nothing. False, with nothing found, for a track whose times hold a gap that the 2 ms steps
  // of the following cannot cross (TrackCanBeStepped); true otherwise.
  bool CalculateSwingMotion();

  // The virtual camera at `t` inside a kept swing of that direction; the identity elsewhere.
  Eigen::Quaterniond SwingMotionRotation(double t, bool clockwise) const;
  // The largest kept swings, at most `max_count`, with a flag per swing in `clockwise` (1 for
  // clockwise), which holds nothing else.
  std::vector<Period> GetLargestSwings(std::vector<uint8_t>& clockwise, int max_count) const;
  std::vector<Period> GetClockwisePeriods() const;
  std::vector<Period> GetCounterClockwisePeriods() const;
  std::vector<Period> GetRawClockwisePeriods() const;
  std::vector<Period> GetRawCounterClockwisePeriods() const;
  std::vector<Period> GetClockwiseMergedPeriods() const;
  std::vector<Period> GetCounterClockwiseMergedPeriods() const;
  bool HasSwings() const { return !clockwiseSwings_.empty() || !counterClockwiseSwings_.empty(); }
  int FindSwing(double t, bool clockwise) const;
  double SwingAngleAt(double t) const;
  void BuildClockwiseTimeTracks();
  void BuildCounterClockwiseTimeTracks();

  // The candidate of `angle` plus whole turns nearest to `previous`.
  static double UnwrapAngle(double angle, double previous);

  std::shared_ptr<Stabilizer::GyroStabilizer> stabilizer_;
  double sampleRate_ = 50.0;
  std::vector<double> gridTimes_;
  std::vector<double> swingAngles_;
  Eigen::Vector3d swingAxis_ = Eigen::Vector3d::UnitZ();
  Eigen::Vector3d planeNormal_ = Eigen::Vector3d::UnitX();
  Eigen::Matrix3Xd accel_, linearAccel_, smoothedAccel_, directions_;
  std::vector<Eigen::Vector3d> clockwiseDirections_;
  std::vector<double> clockwiseDirectionTimes_;
  std::vector<Eigen::Vector3d> counterClockwiseDirections_;
  std::vector<double> counterClockwiseDirectionTimes_;
  std::vector<Swing> clockwiseSwings_;
  std::vector<Swing> counterClockwiseSwings_;
  std::vector<Eigen::Vector3d> counterClockwiseAxes_;
  std::vector<Eigen::Vector3d> clockwiseAxes_;

 private:
  Eigen::Quaterniond OrientationAt(double t) const;
  // Empties the swing angles, the swings and all that is built from them.
  void ClearSwings();
  std::vector<Swing> Kept(const std::vector<Swing>& swings, bool falling) const;
  Swing Trimmed(const Swing& swing, bool falling) const;
  int FirstCrossing(const Swing& swing, double target, bool falling) const;
  double CrossingTime(const Swing& swing, double target, bool falling) const;
  void BuildPaths(bool clockwise);
  std::vector<Period> Periods(const std::vector<Swing>& swings) const;
  std::vector<Period> MergedPeriods(const std::vector<Swing>& swings, bool falling) const;
  void BuildTimeTracks(const std::vector<Swing>& swings, std::vector<Eigen::Vector3d>& directions,
                       std::vector<double>& times) const;
};

}  // namespace tvq
