#pragma once

#include <Eigen/Geometry>
#include <memory>
#include <optional>
#include <vector>

#include "stabilizer/gyro_stabilizer.h"
#include "stabilizer/warp/grid_steps.h"
#include "stabilizer/warp/map_view.h"
#include "stabilizer/warp/render/lens_projection.h"
#include "stabilizer/warp/render/readout.h"
#include "stabilizer/warp/render/stretch.h"
#include "stabilizer/warp/vulkan/map_params.h"

namespace calmtrack {

class CalmtrackMapVulkan;

enum ComputeType : int { kComputeCpu = 0, kComputeMetal = 1, kComputeVulkan = 2 };

// The warp map of one lens, frame by frame, with the rolling shutter corrected.
//
// One call at a time, though the renderers of different lenses may run at once. On the CPU the rows
// run in parallel. Until it has a projection and a stabiliser, every computation fails and writes
// nothing.
class CalmtrackRender2 {
 public:
  // Set-up ---------------------------------------------------------------------------------------

  // `model` is scaled to `image_size` already. Positions are pixels unless `normalize` is set.
  void SetProjection(std::shared_ptr<const tvq::GeometryWrapperBase> model, const GridSteps& grid,
                     cv::Size image_size, cv::Size map_size, bool normalize);
  void SetStabilizer(std::shared_ptr<tvq::Stabilizer::GyroStabilizer> stabilizer) {
    stabilizer_ = std::move(stabilizer);
  }
  // The same lens as the GPU knows it.
  void SetGpuParams(const MapParams& params) { gpu_params_ = params; }

  // Vulkan is set up for maps of exactly this size. It takes the grid to be GridSteps::Sphere, and
  // is only right with `normalize`. If it cannot be set up the result is kFailed and the renderer
  // works on the CPU. Metal is refused, changing nothing; any other type means the CPU.
  int SetComputeType(int type, int map_width, int map_height);

  int compute_type() const { return compute_type_; }
  cv::Size map_size() const { return map_size_; }

  // Warp maps ------------------------------------------------------------------------------------

  // Each cell gets its position plus `offset`, or (-1, -1) if it misses the lens. On Vulkan the map
  // is only written by WaitMap, and must live until then. Returns 0, or kFailed, also for an empty
  // track, for a failed submission, for a frame whose times or rotations are not finite or whose
  // rotations have no length, and for a view whose cells have no place of their own (see
  // BasicMapView::HasOwnCells).
  int CalcMap(const MapView& view, const LensFrame& frame, const Eigen::Vector2d& offset = {0, 0});
  // The same, except that an empty track stands for the identity.
  int CalcMapMultiStabilizer(const MapView& view, const LensFrame& frame,
                             const Eigen::Vector2d& offset = {0, 0});
  // Completes the map of the last of those calls. Returns 0, or kFailed if Vulkan delivered none.
  int WaitMap();

  // The position of one node, refined once; infinite if it misses the lens.
  Eigen::Vector2d MapPoint(const Eigen::Vector2d& node, const LensFrame& frame,
                           const Eigen::Vector2d& offset = {0, 0}) const;

  // Displacement meshes --------------------------------------------------------------------------
  //
  // Each cell gets its position, plus `offset` or minus `origin`, relative to its node's place on a
  // lattice over the picture. The lattice's steps are the smallest powers of two that cover it. A
  // cell that misses the lens is left as it is, and a displacement beyond 2048 pixels wraps.
  //
  // These always run on the CPU, and need a projection in pixels. They return 0, or kFailed, also
  // for an empty track, for a frame or a view that CalcMap refuses, and for a view with one row or
  // fewer than two columns.

  int CalcGridMap(const GridMapView& view, const LensFrame& frame, const Eigen::Vector2d& offset);
  int CalcStretchedGridMap(const GridMapView& view, const LensFrame& frame,
                           const Eigen::Vector2d& offset, const Stretch& stretch);
  // With a single correction for the rolling shutter.
  int CalcGridMapOnePass(const GridMapView& view, const Eigen::Vector2d& origin,
                         const LensFrame& frame);
  int CalcStretchedGridMapOnePass(const GridMapView& view, const Eigen::Vector2d& origin,
                                  const LensFrame& frame, const Stretch& stretch);

 private:
  enum class EmptyTrack { kFails, kIsIdentity };

  struct MeshOptions {
    Eigen::Vector2d offset;
    bool refine = false;
    const Stretch* stretch = nullptr;
  };

  bool IsSetUp() const { return projection_.model && stabilizer_; }
  Eigen::Vector2d ReadoutScale() const;
  Eigen::Quaterniond OrientationAt(double time) const;
  std::optional<Readout> SampleReadout(const LensFrame& frame, int sample_count,
                                       EmptyTrack empty_track);

  int ComputeMap(const MapView& view, const LensFrame& frame, const Eigen::Vector2d& offset,
                 EmptyTrack empty_track);
  void FillMap(const MapView& view, const Readout& readout, const Eigen::Vector2d& offset) const;
  int SubmitMapVulkan(const MapView& view, const Readout& readout, const Eigen::Vector2d& offset);
  int ComputeMesh(const GridMapView& view, const LensFrame& frame, const MeshOptions& options);

  std::shared_ptr<CalmtrackMapVulkan> vulkan_map_;
  LensProjection projection_;
  GridSteps grid_;
  cv::Size image_size_;
  cv::Size map_size_;
  bool normalize_ = false;
  std::vector<double> sample_times_;
  std::vector<Eigen::Quaterniond> sample_orientations_;
  std::shared_ptr<tvq::Stabilizer::GyroStabilizer> stabilizer_;
  MapParams gpu_params_;
  int compute_type_ = kComputeCpu;
};

}  // namespace calmtrack
