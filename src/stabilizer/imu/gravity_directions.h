// Finding gravity in a series of accelerations that have been turned into one fixed frame.
#pragma once

#include <Eigen/Core>
#include <span>
#include <string>
#include <vector>

namespace tvq {

// Replaces a series of about 33 accelerations a second by its slowly drifting gravity vector,
// without delay and discounting stretches of strong acceleration. False, with the series unchanged,
// unless it is longer than 2 * half_window and no long stretch of it averages to zero.
bool EstimateGravityDirections(std::vector<Eigen::Vector3d>& series, int half_window);

// How much `accel` looks like gravity along `direction`: 1 for a unit vector along it, and falling
// with the angle and with any other length.
double GravityAlignmentWeight(const Eigen::Vector3d& accel, const Eigen::Vector3d& direction);

// Replaces the series by the means of its blocks of `factor` vectors, without the last block even
// if it is complete. False, with the series unchanged, for fewer than two blocks.
bool DownsampleByAveraging(std::vector<Eigen::Vector3d>& series, int factor);

// Smooths vectors that lie `interval` seconds apart by way of one vector in each tenth of a second.
void SmoothDecimatedVectors(std::vector<Eigen::Vector3f>& vectors, double interval);

// Writes the components one a line, for debugging. Always true, also without a file.
bool DumpVectors(const std::string& path, const std::vector<Eigen::Vector3d>& series);

// Extends the values between the first and the last `margin` ones outwards over those. A series
// with no value between them stays as it is.
void RepeatIntoMargins(std::vector<Eigen::Vector3d>& series, size_t margin);

// The sum over the count, which is not zero.
Eigen::Vector3d MeanOf(std::span<const Eigen::Vector3d> vectors);

}  // namespace tvq
