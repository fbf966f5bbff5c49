#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <span>
#include <vector>

#include "stabilizer/warp/render/lens_projection.h"
#include "stabilizer/warp/render/readout.h"

namespace calmtrack {

// Finds where the nodes of one row land in a picture under its rolling shutter: Add each, Refine if
// wanted, then Finish.
//
// The steps of one node are a long chain in which each waits for the last. Taking the whole row
// through one step at a time lets the processor overlap the nodes.
class RowTracer {
 public:
  struct Node {
    Eigen::Vector2d position;
    Eigen::Vector3d direction;
    Eigen::Vector3d ray;  // The direction in the lens's frame.
    int64_t column;
    bool seen;  // By the last projection.
  };

  RowTracer(const LensProjection& projection, const Readout& readout, size_t columns);

  // Projects a direction of the view at the middle of the readout. If it misses the lens, it is
  // dropped for good.
  void Add(int64_t column, const Eigen::Vector3d& direction);

  // Projects each node again for the moment at which its position was read, until that moves it by
  // less than 4 after multiplying by `units`, but at most four times. A miss does not end this.
  void Refine(const Eigen::Vector2d& units);

  // One more such projection. The nodes come in any order.
  std::span<const Node> Finish();

 private:
  void TurnToReadout(std::span<Node> nodes) const;

  const LensProjection& projection_;
  const Readout& readout_;
  Eigen::Matrix3d center_rotation_;
  std::vector<Node> nodes_;
};

}  // namespace calmtrack
