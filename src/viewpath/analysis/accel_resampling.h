// The first step of the swing analyses: the sensor's accelerations, on a regular time grid.
#pragma once

#include <Eigen/Core>
#include <vector>

#include "geometry/imu_sample.h"

namespace tvq {

// The samples whose times rise strictly: each one later than the last kept, from the first on.
// `input` must not be empty.
std::vector<ImuSample> StrictlyRisingSamples(const std::vector<ImuSample>& input);

// Resamples the accelerations of `samples` (strictly rising, at least two) onto the times from
// the first sample's in steps of 1 / `sample_rate`, each before the last sample's, through a cubic
// spline per axis with a flat slope at both ends. `accel` has a column for each grid time.
void ResampleAcceleration(const std::vector<ImuSample>& samples, double sample_rate,
                          std::vector<double>& grid_times, Eigen::Matrix3Xd& accel);

}  // namespace tvq
