/*
 * Solves a circular dependence by iteration: a node's rotation depends on where it lands, and
 * where it lands depends on its rotation. Add makes the first guess with the centre rotation. Each
 * later pass turns the stored direction by the rotation at the last position and projects it anew.
 */
#include "stabilizer/warp/render/row_tracer.h"

#include <utility>

namespace calmtrack {
namespace {

constexpr int kMaxPasses = 4;
constexpr double kSettledDistance = 4;

}  // namespace

RowTracer::RowTracer(const LensProjection& projection, const Readout& readout, size_t columns)
    : projection_(projection), readout_(readout), center_rotation_(readout.center_rotation()) {
  nodes_.reserve(columns);
}

void RowTracer::Add(int64_t column, const Eigen::Vector3d& direction) {
  const Eigen::Vector3d ray = center_rotation_ * direction;
  Eigen::Vector2d position;
  if (projection_.Project(ray, position))
    nodes_.push_back({position, direction, ray, column, true});
}

void RowTracer::Refine(const Eigen::Vector2d& units) {
  std::span<Node> moving = nodes_;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    TurnToReadout(moving);
    size_t still_moving = 0;
    for (Node& node : moving) {
      const Eigen::Vector2d before = node.position;
      projection_.Project(node.ray, node.position);
      const double moved = (node.position - before).cwiseProduct(units).squaredNorm();
      // Moves a node that has not settled to the front, into the part that is kept for the next
      // pass. The distance is squared: a move of (3, 2) gives 13 < 16 and settles, (3, 3) gives 18
      // and does not. NaN counts as moving.
      if (!(moved < kSettledDistance * kSettledDistance)) std::swap(node, moving[still_moving++]);
    }
    moving = moving.first(still_moving);
  }
}

std::span<const RowTracer::Node> RowTracer::Finish() {
  TurnToReadout(nodes_);
  for (Node& node : nodes_) node.seen = projection_.Project(node.ray, node.position);
  return nodes_;
}

void RowTracer::TurnToReadout(std::span<Node> nodes) const {
  for (Node& node : nodes) node.ray = readout_.RotationAt(node.position) * node.direction;
}

}  // namespace calmtrack
