// How a lens lies to gravity, from IMU samples in the sensor's axes. All functions are pure.
#pragma once

#include <Eigen/Geometry>
#include <string>
#include <vector>

#include "geometry/imu_sample.h"
#include "lens/offset/lens_offset.h"

namespace tvq {

// The roll of the first lens about its optical axis, in [0, 2 pi). It is +infinity when the cosine
// between that axis and the vertical exceeds `threshold` in size, and without a lens or a sample.
double GetMainRotationAngle2D(const std::vector<ImuSample>& samples, const std::string& offset,
                              int gyro_type, double threshold);
double GetMainRotationAngle2D(const std::vector<ImuSample>& samples, const LensOffsets& lenses,
                              int gyro_type, double threshold);

// Gravity in the frame of the first lens; zero for an offset without one.
Eigen::Vector3d GetLensGravityDirection(const std::vector<ImuSample>& samples,
                                        const std::string& offset, int gyro_type);

// The rotation that turns the densest direction of the accelerations onto (0, 0, -1). Mind that
// ComputeGravityQuaternion goes the other way.
Eigen::Quaterniond RobustGravityAlignment(const std::vector<ImuSample>& samples, int gyro_type);

// RotationMatrixToEuler of `q`, with no angle wrapped.
Eigen::Vector3d QuaternionToEuler(const Eigen::Quaterniond& q);

}  // namespace tvq
