// The first steps of the swing analyses: the sensor's accelerations on a regular time grid, and
// the directions of the swing they show.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <vector>

#include "geometry/imu_sample.h"
#include "stabilizer/gyro_stabilizer.h"

namespace tvq {

// The samples whose times rise strictly: each one later than the last kept, from the first on.
// A sample whose time or acceleration is not finite is passed over, as the stabiliser passes over
// it, since one such value would spread through the spline of its axis. The list may be empty.
std::vector<ImuSample> StrictlyRisingSamples(const std::vector<ImuSample>& input);

// Resamples the accelerations of `samples` (strictly rising, at least two) onto the times from
// the first sample's in steps of 1 / `sample_rate`, each before the last sample's, through a cubic
// spline per axis with a flat slope at both ends. `accel` has a column for each grid time.
// False, with both outputs as they were, for fewer than two samples or times that do not rise
// strictly, for a rate that is not positive and finite, or for more than kGridTimesPerSample grid
// times a sample, which only a damaged time or a long gap gives.
inline constexpr int kGridTimesPerSample = 4;
[[nodiscard]] bool ResampleAcceleration(const std::vector<ImuSample>& samples, double sample_rate,
                                        std::vector<double>& grid_times, Eigen::Matrix3Xd& accel);

// Whether steps of `step` seconds across the stabiliser's track come to at most
// kStepsPerOrientation for each orientation it holds; more only a gap in its times gives.
inline constexpr int kStepsPerOrientation = 100;
bool TrackCanBeStepped(const Stabilizer::GyroStabilizer& stabilizer, double step);

// The bin of `position`, counted in bin widths from the first bin's start, of `bins` bins: the
// first below them, and the last above them and for a position that is not a number, which an
// overflowing reading gives.
int HistogramBin(double position, int bins);

// From the accelerations on the grid and the camera's orientations there: `linear_accel`, each
// acceleration less the ten-second moving mean of the accelerations turned by the orientations'
// inverses; `smoothed_accel`, its moving average over 4.2 seconds; and `directions`, the smoothed
// accelerations turned by the inverses and high-passed forward and back. False when the high-pass
// can't be designed, with the directions left unfiltered.
bool SwingDirections(const Eigen::Matrix3Xd& accel,
                     const std::vector<Eigen::Quaterniond>& orientations, double sample_rate,
                     Eigen::Matrix3Xd& linear_accel, Eigen::Matrix3Xd& smoothed_accel,
                     Eigen::Matrix3Xd& directions);

}  // namespace tvq
