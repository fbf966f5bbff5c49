// The displacement meshes of CalmtrackRender2.
#include <tbb/parallel_for.h>

#include <bit>
#include <cmath>
#include <limits>

#include "stabilizer/warp/render/calmtrack_render2.h"
#include "stabilizer/warp/render/row_tracer.h"

namespace calmtrack {
namespace {

using Eigen::Vector2d;

// The lattice can reach past the picture, so the meshes sample one interval past the readout.
constexpr int kMeshSamples = kReadoutSamples + 1;
constexpr double kStepsPerPixel = 16;

// Takes the smallest power of two whose nodes - 1 intervals span the pixels. 1920 pixels and 41
// nodes give 48, so the step is 64 and the last node stands at 2560. The division needs at least
// two nodes.
double LatticeStep(int pixels, int64_t nodes) {
  return std::bit_ceil(static_cast<uint64_t>(std::ceil(pixels / (nodes - 1.0))));
}

// Rounds half up above zero, but towards zero below it. What no 32-bit integer holds gives 0.
int16_t ToSixteenths(double pixels) {
  const double steps = pixels * kStepsPerPixel + 0.5;
  // The negated comparison also catches NaN, which the cast below could not convert.
  if (!(std::abs(steps) <= std::numeric_limits<int32_t>::max())) return 0;
  return static_cast<int16_t>(static_cast<int32_t>(steps));
}

}  // namespace

int CalmtrackRender2::CalcGridMap(const GridMapView& view, const LensFrame& frame,
                                  const Vector2d& offset) {
  return ComputeMesh(view, frame, {.offset = offset, .refine = true});
}

int CalmtrackRender2::CalcStretchedGridMap(const GridMapView& view, const LensFrame& frame,
                                           const Vector2d& offset, const Stretch& stretch) {
  return ComputeMesh(view, frame, {.offset = offset, .refine = true, .stretch = &stretch});
}

// The origin is subtracted from every shift, whereas CalcGridMap adds its offset.
int CalmtrackRender2::CalcGridMapOnePass(const GridMapView& view, const Vector2d& origin,
                                         const LensFrame& frame) {
  return ComputeMesh(view, frame, {.offset = -origin});
}

int CalmtrackRender2::CalcStretchedGridMapOnePass(const GridMapView& view, const Vector2d& origin,
                                                  const LensFrame& frame, const Stretch& stretch) {
  return ComputeMesh(view, frame, {.offset = -origin, .stretch = &stretch});
}

int CalmtrackRender2::ComputeMesh(const GridMapView& view, const LensFrame& frame,
                                  const MeshOptions& options) {
  if (!view.HasOwnCells()) return kFailed;
  const auto readout = SampleReadout(frame, kMeshSamples, EmptyTrack::kFails);
  if (!readout) return kFailed;
  if (view.rows <= 0) return 0;
  if (view.rows < 2 || view.cols < 2) return kFailed;

  const Vector2d step(LatticeStep(image_size_.width, view.cols),
                      LatticeStep(image_size_.height, view.rows));
  tbb::parallel_for(int64_t{0}, view.rows, [&](int64_t row) {
    // Each row has a tracer of its own, because the node list changes as the row is worked on.
    RowTracer tracer(projection_, *readout, view.cols);
    for (int64_t column = 0; column < view.cols; ++column) {
      const Vector2d node(column, row);
      // The stretch changes only the direction looked up. The nominal place below still comes from
      // the unstretched node.
      tracer.Add(column, grid_.Direction(options.stretch ? (*options.stretch)(node) : node));
    }
    if (options.refine) tracer.Refine(Vector2d::Ones());
    // The nodes come in any order, so the cell is found by node.column. A node that Add dropped is
    // absent here, and its cell is not written.
    for (const auto& node : tracer.Finish()) {
      const Vector2d nominal = Vector2d(node.column, row).cwiseProduct(step);
      // With a step of 64, column 3 has the nominal x 192. Landing at 195.5 with no offset makes a
      // shift of 3.5, stored as 56.
      const Vector2d shift = node.position - nominal + options.offset;
      view.Row(row)[node.column] = {ToSixteenths(shift.x()), ToSixteenths(shift.y())};
    }
  });
  return 0;
}

}  // namespace calmtrack
