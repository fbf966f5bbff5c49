// Where each lens has an inertial sensor of its own, the tracks drift apart. These functions make
// all of them follow the first, while each keeps its own quick motion.
//
// The tracks are rewritten without the stabilisers' locks, so no other thread may use them
// meanwhile.
#pragma once

#include <memory>
#include <vector>

#include "stabilizer/gyro_stabilizer.h"
#include "stabilizer/path/quaternion_smoothing.h"

namespace calmtrack {

using StabilizerPtr = std::shared_ptr<tvq::Stabilizer::GyroStabilizer>;
using Stabilizers = std::vector<StabilizerPtr>;

// Afterwards offsets[j] * (track j) is offsets[0] * (track 0), to within a degree, at 15 points a
// second. Changes nothing if a stabiliser or its offset is missing, if an offset is not finite or
// has no length, or if the tracks have less than 1/30 s in common.
void BuildMultiStabilizerTimeline(const Stabilizers& stabilizers,
                                  const std::vector<Eigen::Quaterniond>& offsets);

// The steps of that, which rely on its checks. `grid` holds two or more ascending times from
// `start` to `end`. series[j - 1] holds, for each of them, the rotation that takes track j onto the
// first when multiplied from the right.
void ComputeRelativeRotationSeries(const Stabilizers& stabilizers, const std::vector<double>& grid,
                                   const std::vector<Eigen::Quaterniond>& offsets,
                                   std::vector<tvq::QuaternionPath>& series);
void ApplyRelativeRotations(const Stabilizers& stabilizers, double start, double end,
                            const std::vector<double>& grid,
                            const std::vector<tvq::QuaternionPath>& series);

// Three passes of the third kernel. `cosine_limit` is the cosine of half the angle by which a
// member may move in all.
void SmoothRelativeRotationSeries(tvq::QuaternionPath& series, double cosine_limit);

}  // namespace calmtrack
