// Smoothing a path of unit directions in place. In each pass, and there is at least one, every
// direction moves to the midpoint of its two neighbours, which must not be opposite. The ends of an
// open path stay. Open paths are smoothed on many threads, closed ones on the caller's; the result
// does not depend on the number of threads.
#pragma once

#include <Eigen/Core>
#include <vector>

namespace tvq {

void SmoothDirectionPathPlain(std::vector<Eigen::Vector3d>& path, int passes);

// Pulls each midpoint back by the fraction `weight` towards where the direction was on entry.
void SmoothDirectionPathWeighted(std::vector<Eigen::Vector3d>& path, float weight, int passes);

// A direction of a path beside samples left out of it, whose neighbour before it, after it or
// both were left out: the turn that carries it to where that neighbour would stand, or for both
// the mean of the two turns.
struct LeftOutNeighbours {
  enum Side { kBefore, kAfter, kBoth };
  size_t index = 0;
  Side side = kBoth;
  Eigen::Matrix3d turn = Eigen::Matrix3d::Identity();
};

// Pulls back only the midpoints beyond the limit, and gently: the limit is not a bound. Each
// neighbour left out, listed by ascending index, is the direction itself carried by its turn, as
// the neighbour of a direction on an arc turns with it; an identity turn keeps a direction.
void SmoothDirectionPath(std::vector<Eigen::Vector3d>& path, double limit_degrees, int passes,
                         const std::vector<LeftOutNeighbours>& leftOut = {});

// The same with the two ends as neighbours.
void SmoothClosedDirectionPath(std::vector<Eigen::Vector3d>& path, double limit_degrees,
                               int passes);

}  // namespace tvq
