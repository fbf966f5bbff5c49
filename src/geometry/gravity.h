// Where gravity points in the camera's frame, and the rotations that level a view by it. A level
// camera's accelerometer reads (0, 0, -1) in the body frame. `axes_remapped` says that readings are
// in that frame already; otherwise `gyro_type` takes them there. All functions are pure.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <vector>

#include "geometry/imu_sample.h"

namespace tvq {

// The mean of the vectors that point mostly along the most common half axis; zero for none.
Eigen::Vector3d DominantAxisMean(const std::vector<Eigen::Vector3d>& vectors);

// The densest direction among unit vectors, found by mean shift from the most common half axis;
// (0, 0, -1) when nothing lies near that.
Eigen::Vector3d DominantDirectionMeanShift(const std::vector<Eigen::Vector3d>& vectors);

// The rotation that turns (0, 0, -1) onto the samples' dominant acceleration; the identity when
// there is none.
Eigen::Quaterniond ComputeGravityQuaternion(const std::vector<ImuSample>& samples, int gyro_type,
                                            bool axes_remapped);
Eigen::Quaterniond ComputeGravityQuaternion(const std::vector<RawImuSample>& records, int gyro_type,
                                            bool axes_remapped);

// The same for one reading.
Eigen::Matrix3d GravityRotationMatrix(const Eigen::Vector3d& accel, int gyro_type,
                                      bool axes_remapped);

// The gravity rotation of one sample, then the look-at frame of its forward axis, then `base`.
Eigen::Quaterniond GravityHeadingQuaternion(const ImuSample& sample, int gyro_type,
                                            const Eigen::Quaterniond& base, bool axes_remapped);

// The look-at frame, with z up, of `direction` as the orientation `q` sees it. Multiplying `q` by
// it keeps that direction ahead and levels the horizon.
Eigen::Quaterniond ComputeGravityCorrection(const Eigen::Quaterniond& q,
                                            const Eigen::Vector3d& direction);

// The rotation about z that turns +x to the heading of `direction` as `q` sees it; the identity
// when that is vertical.
Eigen::Quaterniond HeadingQuaternion(const Eigen::Quaterniond& q, const Eigen::Vector3d& direction);

// The affine matrix that turns a picture about its centre to undo the roll of `q`.
Eigen::Matrix<double, 2, 3> Get2DImageRotationFixMatrix(const Eigen::Quaterniond& q, int width,
                                                        int height);

// For TVQ_VARN2_CALMTRACK, subtracts from `accel` the offset and the forward axis of `q` in that
// camera's sensor axes; other gyro types leave it. Returns the resulting z.
double SubtractRotatedOffset(Eigen::Vector3d& accel, const Eigen::Vector3d& offset,
                             const Eigen::Quaterniond& q, int gyro_type);

}  // namespace tvq
