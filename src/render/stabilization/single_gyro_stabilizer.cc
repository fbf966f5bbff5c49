/*
 * Works out one rotation from a single accelerometer reading and keeps it as a quaternion and a
 * matching matrix, which the getters return for whatever time is asked. LoadData does the work
 * from the sample, the offset and the public settings, and SetStabType runs it again when the type
 * differs. revision_ counts those type changes for IsDataDirty.
 */
#include "render/stabilization/single_gyro_stabilizer.h"

#include <Eigen/Geometry>
#include <cmath>

#include "asset/calibration/gyro_type.h"
#include "asset/calibration/offset_util.h"
#include "base/log.h"
#include "geometry/gravity.h"
#include "geometry/gyro_type.h"
#include "geometry/imu_sample.h"
#include "lens/model/lens_orientation.h"
#include "media/playlist/time/sample_time.h"

namespace qelrender {

using Eigen::Quaterniond;
using Eigen::Vector3d;

SingleGyroStabilizer::SingleGyroStabilizer(RawGyroItem sample, const CameraModelName* camera,
                                           std::string offset)
    : sample_(sample), camera_(camera), offset_(std::move(offset)), rawFormat_(false) {}

SingleGyroStabilizer::SingleGyroStabilizer(RawImuItem sample, const CameraModelName* camera,
                                           std::string offset)
    : rawSample_(sample), camera_(camera), offset_(std::move(offset)), rawFormat_(true) {}

int SingleGyroStabilizer::LoadData() {
  if (offset_.empty()) {
    LOG(W) << "offset is empty, can not create SingleGyroStabilizer";
    return kNotLoaded;
  }
  int type = gyroType;
  if (type == -1) {
    LOG(W) << "gyro type not set, guess from offset, this may cause bug";
    type = OffsetUtil::ResolveGyroTypeFromLensConfig(offset_, false);
  }
  if (type == -1) {
    LOG(W) << "no gyro type for offset " << offset_ << ", can not create SingleGyroStabilizer";
    return kNotLoaded;
  }

  tvq::ImuSample sample;
  if (rawFormat_) {
    for (int i = 0; i < 3; ++i) {
      sample.accel[i] = ConvertRawAccel(rawSample_.acc[i], accRange);
      sample.gyro[i] = ConvertRawGyro(rawSample_.gyro[i], gyroRange);
    }
  } else {
    sample.accel = {sample_.acc[0], sample_.acc[1], sample_.acc[2]};
  }
  tvq::RemapImuAxes(sample, type);
  // A reading too small to square, or not a number, gives no direction to level by: the rotation
  // onto it would not be one.
  const bool levels = stabType_ != kFreeFootage && stabType_ != kStabOff;
  if (levels && !(sample.accel.allFinite() && sample.accel.squaredNorm() > 0)) {
    LOG(W) << "the IMU sample has no direction of gravity, can not create SingleGyroStabilizer";
    return kNotLoaded;
  }

  // The camera is compared by address, so a copy of kCameraMott would get the other sign. With (0,
  // 0, -1), a remapped reading of (0, 0, -1) already matches and q is the identity.
  const Vector3d up = camera_ == &kCameraMott ? Vector3d(0, 0, 1) : Vector3d(0, 0, -1);
  // Only directions count here, not lengths. Free footage and stabilisation off may arrive with a
  // sample that has no direction; their cases below overwrite q.
  Quaterniond q = Quaterniond::FromTwoVectors(up, sample.accel);
  switch (stabType_) {
    case kZDirectional:
    case kFullDirectional:
      q = q * tvq::ComputeGravityCorrection(q, Vector3d(-1, 0, 0));
      break;
    case kFreeFootage:
      // Turning -X onto -Z is 90 degrees about -Y.
      q = quarterTurn ? Quaterniond::FromTwoVectors(Vector3d(-1, 0, 0), Vector3d(0, 0, -1))
                      : Quaterniond::Identity();
      break;
    case kStill:
      break;
    case kStabOff:
      if (OffsetUtil::HasLensConfig(offset_)) {
        // Eigen takes w first, so (0, 0, 0, 1) is a half turn about Z; as the right-hand factor it
        // acts before the lens orientation.
        q = tvq::LensOrientationFromOffset(offset_) * Quaterniond(0, 0, 0, 1);
      } else {
        LOG(W) << "offset is invalid or not supported. offset:" << offset_;
        q = Quaterniond::Identity();
      }
      break;
    default:
      LOG(W) << "StabType:" << stabType_ << " not supported. use still.";
      break;
  }
  const glm::quat single(static_cast<float>(q.w()), static_cast<float>(q.x()),
                         static_cast<float>(q.y()), static_cast<float>(q.z()));
  // For the levelling types q carries the up axis onto the measured acceleration, so its inverse
  // is what takes the tilt out.
  result_.quaternion = glm::inverse(ConvertQuatToRenderSpace(single));
  result_.matrix = glm::mat4_cast(result_.quaternion);
  return kLoaded;
}

double SingleGyroStabilizer::ToGyroTimeMs(tvq::ClipTime time, int) {
  return time.segmentSrcTime.ToMs();
}

void SingleGyroStabilizer::SetStabType(int type) {
  // A new object already holds kFullDirectional, so asking for that type returns here without
  // loading; LoadData has to be called directly.
  if (type == stabType_) return;
  stabType_ = type;
  // Counted even when LoadData then refuses, in which case the earlier rotation stays.
  ++revision_;
  LoadData();
}

bool SingleGyroStabilizer::IsDataDirty(int lastRevision, int* revision) {
  // One read, so the number written and the number compared agree even if the counter changes in
  // between.
  const int current = revision_;
  if (revision) *revision = current;
  return current != lastRevision;
}

}  // namespace qelrender
