// The base of every view-path filter: given the camera's orientations over a clip, where the
// virtual camera looks at any time.
//
// Orientations are unit quaternions, world to body as the stabiliser gives them; angles are
// radians and times seconds. A filter owns its view boundary and camera pose detector. The
// configuration members are written directly by the owner, in this order: the stabilisation type,
// the lens offset, the boundary's view and the flags, the readout, the stabiliser and its
// orientation source, then AttachBoundaryCheck. Not thread-safe: the owner serialises every call.
#pragma once

#include <Eigen/Geometry>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "geometry/byte_archive.h"
#include "lens/boundary/project_boundry.h"
#include "lens/offset/lens_offset.h"
#include "stabilizer/gyro_stabilizer.h"
#include "viewpath/pose/camera_pose_detector.h"
#include "viewpath/stab_type.h"

namespace tvq {

class FilterInterf {
 public:
  using Quaternion = Eigen::Quaterniond;
  // Whether the planned orientation `b` leaves the picture of the fed one `a` at a time.
  using BoundaryCheck = std::function<bool(Quaternion& a, Quaternion& b, double t)>;

  FilterInterf();
  FilterInterf(const FilterInterf&) = delete;
  FilterInterf& operator=(const FilterInterf&) = delete;
  virtual ~FilterInterf() = default;

  // False, with the boundary untouched, when the pose detector cannot read the offset; otherwise
  // what the boundary makes of it.
  virtual bool SetLensOffset(const std::string& offset, bool with_rotation_type);
  virtual bool SetLensOffset(const LensOffset& offset);

  // The planned orientation at `t`. 0 is success; the other codes are the filter's own, and `out`
  // holds an orientation whatever the code.
  virtual int32_t Filter(double t, Quaternion* out) = 0;

  // Restarts the up-vector transition.
  virtual void Reset();
  virtual void DumpToFile(const std::string& path);

  // Puts the boundary's rolling-shutter test in place. False, keeping the old test, without a
  // boundary or an orientation source.
  virtual bool AttachBoundaryCheck();

  // Tagged with the class's name. Reading is false for another tag, and for a damaged boundary or
  // pose; it throws as the reader does on a short archive, and the members read so far keep their
  // new values.
  virtual bool Serialize(ByteArchiveWriter& out) const;
  virtual bool Deserialize(ByteArchiveReader& in);
  virtual bool DeserializeFields(ByteArchiveReader& in);

  // The roll that brings the picture upright for the pose of `q`.
  double GetGravityRoll(const Quaternion& q);
  // `roll`, or a quarter turn more when the picture would lie across the output's long side.
  double AdjustAutoRoll(double roll) const;
  // GetGravityRoll of the mean of body-to-world `orientations` (conjugates of fed ones).
  double GetPathGravityRoll(const std::vector<Quaternion>& orientations);

  std::shared_ptr<ProjectBoundry> boundry_;
  Eigen::Vector3d upVector_ = Eigen::Vector3d::UnitZ();
  bool useGravityCalib_ = true;
  bool autoRoll_ = false;
  double flipBand_ = kFlipBand;
  int32_t flipSteps_ = kFlipSteps;
  Eigen::Vector3d flipStartUp_ = Eigen::Vector3d::UnitZ();
  double lastHorizontal_ = 0;
  double lastSide_ = 0;
  bool flipSide_ = false;
  int32_t flipStep_ = 0;
  bool firstSample_ = true;
  bool nightMode_ = true;
  double readoutTime_ = 0.0167;
  bool readoutAlongRows_ = true;
  int32_t stabType_ = kFreeFootage;
  CameraPoseDetector poseDetector_;
  Quaternion outputRotation_ = Quaternion::Identity();
  bool openGLMode_ = false;
  std::shared_ptr<Stabilizer::GyroStabilizer> stabilizer_;
  OrientationFunction orientationSource_;
  BoundaryCheck boundaryCheck_;

 protected:
  static constexpr double kFlipBand = 0.374606593415912;  // sin 22 degrees
  static constexpr int32_t kFlipSteps = 30;

  // Moves in the members that the archive holds from `from`, which has just read them; the
  // stabiliser, the orientation sources and the boundary test stay this filter's own.
  void TakeArchived(FilterInterf& from);

 private:
  static constexpr std::string_view kTag = "FilterInterf";
};

// Rolls the boundary's view by `angle` about its x axis. Always true.
bool SetProjectBoundryRoll(ProjectBoundry& boundary, double angle);

}  // namespace tvq
