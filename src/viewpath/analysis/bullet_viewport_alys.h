// The analysis of a bullet-time clip, in which the camera is swung round a centre: it finds the
// plane and axis of the swing, the camera axis along which the swing pulls, the steady stretch of
// the clip, and a smoothed track of where that camera axis points, and then answers for any time
// which orientation the virtual camera should take.
//
// Orientations are world to body, as the owned stabiliser gives them; times are seconds and
// angles radians. A 3 x N matrix holds one column per time of the analysis grid. Not thread-safe.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/imu_sample.h"
#include "stabilizer/gyro_stabilizer.h"

namespace tvq {

class BulletViewportAlys {
 public:
  enum Mode : int32_t { kPlain = 0, kPitchOverHorizon = 1, kPitchOutOfSwingPlane = 2 };
  static constexpr int32_t kVersion = 0x00020001;
  // Its sensor looks along the camera's z axis, so the swing is read from the orientation alone.
  static constexpr int kAlongAxisGyroType = 145;

  BulletViewportAlys(int gyro_type, int per_sample_axis);

  // 0, or -1: with too few samples, times or a rate that no grid can follow (ResampleAcceleration),
  // or a stabiliser's track with a gap that the direction track cannot cross (TrackCanBeStepped),
  // nothing is written, the stabiliser included; with a clip that is not swung in a plane every
  // result is written all the same. With `axes_remapped` 0 the samples are in the sensor's axes.
  //
  // A stabiliser that holds a track which an analysis did not make, as its owner fed it, is used
  // as it stands. Otherwise the samples are fed to a new stabiliser, which replaces `stabilizer`
  // once the analysis writes its results, so that each clip is analysed on its own track.
  int Calculate(const std::vector<ImuSample>& samples, int axes_remapped);
  // The same on the longest stretch that no saturated gyroscope reading interrupts for longer than
  // `largest_gap`; -2 when that is shorter than `shortest`.
  int CalculateTrimmed(std::vector<ImuSample>& samples, double shortest, double largest_gap,
                       int axes_remapped);
  int CalculateRaw(const std::vector<RawImuSample>& records, int axes_remapped);
  Eigen::Matrix3Xd GetSmoothedAcceleration() const { return smoothed_accel; }
  // The times inside the segment at which the swing angle passes `target`.
  std::vector<double> FindAngleCrossings(double target) const;

  // The virtual camera at `t`; the identity before an analysis.
  Eigen::Quaterniond BulletRotation(double t) const;
  Eigen::Vector3d AxisAt(double t) const;
  Eigen::Vector3d DirectionAt(double t) const;
  Eigen::Vector3d UpVectorAt(double t) const;
  Eigen::Quaterniond GetOrientation(double t) const;
  double GetSwingAngle(double t) const;
  double GetSwingAngleOf(const Eigen::Quaterniond& q, double t) const;
  std::pair<double, double> GetSegmentTimes() const;
  // 0 when no more than `fraction` of the swings between crossings last longer than 1 / `rate`;
  // -1 when more do; -2 with fewer than two swings.
  int8_t CheckCrossingPeriod(double rate, double fraction) const;
  Eigen::Vector3d CycleUpVectorAt(double t) const;

  // The result, as a cache keeps it. Deserialize is false, with nothing changed, for another
  // version or a buffer whose counts or indices do not fit; it throws as the archive reader does
  // on a short buffer, also with nothing changed.
  bool Serialize(std::vector<char>& out) const;
  bool Deserialize(const std::vector<char>& in);

  double sample_rate = 50.0;
  Eigen::Matrix3Xd accel;
  Eigen::Matrix3Xd linear_accel;
  Eigen::Matrix3Xd smoothed_accel;
  Eigen::Matrix3Xd directions;
  Eigen::Matrix3Xd plane_normals;
  Eigen::Matrix3Xd singular_values;
  std::vector<double> grid_times;
  Eigen::Vector3d axis = Eigen::Vector3d::Zero();
  Eigen::Vector3d camera_axis = Eigen::Vector3d::Zero();
  std::vector<Eigen::Vector3d> track_directions;
  std::vector<double> track_times;
  bool vertical = false;
  int32_t segment_start = 0;
  int32_t segment_end = 0;
  std::shared_ptr<Stabilizer::GyroStabilizer> stabilizer;
  std::vector<std::pair<double, double>> angle_series;
  double pitch = 0;
  int32_t mode = kPlain;
  int32_t per_sample_axis = 0;

 private:
  int AnalyseOnTrack(const std::vector<ImuSample>& samples, int axes_remapped,
                     const std::function<void(Stabilizer::GyroStabilizer&)>& feed);
  // `written` tells whether the results were written, as they are from the first grid on.
  int Analyse(const std::vector<ImuSample>& samples, int axes_remapped, bool& written);
  Eigen::Quaterniond OrientationAt(double t) const;
  void FitSwingPlanes(int length);
  bool DetectPlanarSamples(std::vector<uint8_t>& flags) const;
  std::vector<double> ComputeSwingAngles(double threshold, int window,
                                         std::vector<uint8_t>& flags) const;
  void SelectSwingSegment(const std::vector<uint8_t>& flags);
  void BuildDirectionTrack();
  double GridTime(int index) const;

  // The stabiliser that the last analysis fed itself.
  std::weak_ptr<Stabilizer::GyroStabilizer> fed_;
};

}  // namespace tvq
