// Cleaning, thinning and aligning whole lists of IMU samples, which are in time order.
#pragma once

#include <Eigen/Core>
#include <vector>

#include "geometry/imu_sample.h"

namespace tvq {

// The rotation that takes the vectors of a second sensor into the frame of the first, from their
// gyroscopes. The second sensor is mounted half a turn about z, and only estimates close to that
// are accepted. Otherwise the result is false and `rotation` is exactly that half turn.
bool EstimateImuAlignmentRotation(const std::vector<ImuSample>& first,
                                  const std::vector<ImuSample>& second, Eigen::Matrix3d& rotation);

// For each axis that sticks at one large value, how far that value is from the end of its range;
// zero for the others.
void DetectImuSaturation(const std::vector<ImuSample>& samples, Eigen::Vector3d& gyro_offset,
                         Eigen::Vector3d& accel_offset, double accel_range, double gyro_range);

// Drops the samples whose gyroscope, with the offset added, is saturated. If that leaves pauses
// longer than `gap` seconds, keeps only the longest stretch between them.
void KeepLongestValidSegment(std::vector<ImuSample>& samples, const Eigen::Vector3d& gyro_offset,
                             double gap);

// Replaces the samples by the means of their groups, without the last group even if it is complete.
void DecimateImuSamples(std::vector<ImuSample>& samples, int group_size);

}  // namespace tvq
