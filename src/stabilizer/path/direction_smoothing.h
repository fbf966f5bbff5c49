// Smoothing a path of unit directions in place. In each pass, and there is at least one, every
// direction moves to the midpoint of its two neighbours, which must not be opposite. The ends of an
// open path stay.
#pragma once

#include <Eigen/Core>
#include <vector>

namespace tvq {

void SmoothDirectionPathPlain(std::vector<Eigen::Vector3d>& path, int passes);

// Pulls each midpoint back by the fraction `weight` towards where the direction was on entry.
void SmoothDirectionPathWeighted(std::vector<Eigen::Vector3d>& path, float weight, int passes);

// Pulls back only the midpoints beyond the limit, and gently: the limit is not a bound. A direction
// marked in `pinned`, when it has one mark per direction, stays as it is.
void SmoothDirectionPath(std::vector<Eigen::Vector3d>& path, double limit_degrees, int passes,
                         const std::vector<bool>& pinned = {});

// The same with the two ends as neighbours.
void SmoothClosedDirectionPath(std::vector<Eigen::Vector3d>& path, double limit_degrees,
                               int passes);

}  // namespace tvq
