#pragma once

#include <Eigen/Geometry>

#include "geometry/rotation.h"

namespace tvq {

// The factor, applied from the left, that carries a world-to-body orientation across `interval`
// seconds between two gyroscope readings.
inline Eigen::Quaterniond GyroStep(const Eigen::Vector3d& rate_before,
                                   const Eigen::Vector3d& rate_after, double interval) {
  return RotationVectorToQuaternion(-(rate_before + rate_after) * 0.5 * interval);
}

}  // namespace tvq
