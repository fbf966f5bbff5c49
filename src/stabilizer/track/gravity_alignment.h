// Levelling a track of integrated gyroscope readings by what the accelerometer saw over several
// seconds, which also takes out the drift of its tilt.
#pragma once

#include <Eigen/Geometry>
#include <cstddef>
#include <vector>

#include "geometry/deque.h"

namespace tvq::Stabilizer {

// What the integration of a clip leaves beside its track.
struct IntegratedClip {
  double interval = 0;  // The mean one, positive.
  // One for each step, in the body frame of the first; not empty.
  std::vector<Eigen::Vector3d> accelerations;
  // The step of each track entry, since decimation or target times may leave steps out.
  std::vector<size_t> entry_steps;
};

enum class GravityPrecision { kSingle, kDouble };

// Unit means over ten seconds, low-passed without delay: one for each step. A clip too short for
// that has its overall mean direction throughout. Empty when the filter cannot be designed.
std::vector<Eigen::Vector3d> LowPassGravityDirections(const IntegratedClip& clip);

// Levels by those directions. False, with the track unchanged, when there are none.
bool AlignByLowPass(const IntegratedClip& clip, GravityPrecision precision,
                    Deque<Eigen::Quaterniond>& track);

// Levels by EstimateGravityDirections, on about 15 block means a second.
void AlignByDecimatedGravity(IntegratedClip clip, Deque<Eigen::Quaterniond>& track);

// Levels by a causal low-pass of the accelerations.
void AlignByIir(IntegratedClip clip, Deque<Eigen::Quaterniond>& track);

}  // namespace tvq::Stabilizer
