#pragma once

#include <Eigen/Geometry>
#include <vector>

namespace tvq::Stabilizer {

// The rolls about x of world-to-body orientations as a continuous curve, shifted so that the
// central 40 % of its values (all of them, if there are at most ten) average to zero.
std::vector<double> CentredRollAngles(const std::vector<Eigen::Quaterniond>& orientations);

}  // namespace tvq::Stabilizer
