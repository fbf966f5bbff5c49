/*
 * Computes the warp map of one lens, correcting each node for the moment at which its part of the
 * picture was read. A frame's readout is first sampled into a row of orientations from the
 * stabiliser. The CPU path then traces the rows in parallel and is finished on return, while the
 * Vulkan path submits the same samples and completes the map in WaitMap. The sample buffers are
 * members reused by each call, so calls on one renderer must not overlap.
 */
#include "stabilizer/warp/render/calmtrack_render2.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "stabilizer/warp/render/row_tracer.h"
#include "stabilizer/warp/vulkan/calmtrack_map_vulkan.h"

namespace calmtrack {

using Eigen::Quaterniond;
using Eigen::Vector2d;
using Eigen::Vector3d;

namespace {

// A frame at no moment, or turned by no rotation, has no map: the track would answer for another.
bool IsFinite(const LensFrame& frame) {
  const auto is_rotation = [](const Quaterniond& q) {
    return q.coeffs().allFinite() && q.squaredNorm() > 0;
  };
  return std::isfinite(frame.time) && std::isfinite(frame.readout_time) &&
         is_rotation(frame.view_rotation) && is_rotation(frame.lens_rotation);
}

}  // namespace

void CalmtrackRender2::SetProjection(std::shared_ptr<const tvq::GeometryWrapperBase> model,
                                     const GridSteps& grid, cv::Size image_size, cv::Size map_size,
                                     bool normalize) {
  // Starting from a new projection drops the scale that an earlier normalised set-up may have
  // left.
  projection_ = {.model = std::move(model)};
  if (normalize) projection_.scale = {1 / (image_size.width - 1.0), 1 / (image_size.height - 1.0)};
  grid_ = grid;
  image_size_ = image_size;
  map_size_ = map_size;
  normalize_ = normalize;
}

int CalmtrackRender2::SetComputeType(int type, int map_width, int map_height) {
  if (type == kComputeMetal) return kFailed;
  if (type == kComputeVulkan) {
    vulkan_map_ = std::make_shared<CalmtrackMapVulkan>();
    if (vulkan_map_->Init(map_width, map_height) != 0) {
      vulkan_map_.reset();
      // The old Vulkan map has been replaced by now, so the type must not stay Vulkan: WaitMap and
      // SubmitMapVulkan use `vulkan_map_` without a test whenever it is.
      if (compute_type_ == kComputeVulkan) compute_type_ = kComputeCpu;
      return kFailed;
    }
  }
  compute_type_ = type;
  return 0;
}

int CalmtrackRender2::CalcMap(const MapView& view, const LensFrame& frame, const Vector2d& offset) {
  return ComputeMap(view, frame, offset, EmptyTrack::kFails);
}

int CalmtrackRender2::CalcMapMultiStabilizer(const MapView& view, const LensFrame& frame,
                                             const Vector2d& offset) {
  return ComputeMap(view, frame, offset, EmptyTrack::kIsIdentity);
}

int CalmtrackRender2::WaitMap() {
  return compute_type_ == kComputeVulkan ? vulkan_map_->Wait() : 0;
}

Vector2d CalmtrackRender2::MapPoint(const Vector2d& node, const LensFrame& frame,
                                    const Vector2d& offset) const {
  const Vector3d direction = grid_.Direction(node);
  Vector2d position;
  const auto project_at = [&](double time) {
    return projection_.Project(frame.ViewToLens(OrientationAt(time)) * direction, position);
  };
  // The first projection, at the frame's own time, only tells where in the picture the node falls.
  // That position gives the fraction of the readout, hence the time for the second projection, so
  // the order matters.
  if (IsSetUp() && project_at(frame.time) &&
      project_at(frame.TimeAt(frame.FractionAt(position, ReadoutScale())))) {
    return position + offset;
  }
  return Vector2d::Constant(std::numeric_limits<double>::infinity());
}

Vector2d CalmtrackRender2::ReadoutScale() const {
  // Turns a position into a fraction of the picture: pixel 960 of 1920 becomes 0.5, while
  // normalised positions are used as they are.
  return normalize_ ? Vector2d(1, 1) : Vector2d(1.0 / image_size_.width, 1.0 / image_size_.height);
}

Quaterniond CalmtrackRender2::OrientationAt(double time) const {
  Quaterniond orientation;
  stabilizer_->GetQuaternion(time, orientation);
  return orientation;
}

std::optional<Readout> CalmtrackRender2::SampleReadout(const LensFrame& frame, int sample_count,
                                                       EmptyTrack empty_track) {
  if (!IsSetUp() || !IsFinite(frame)) return std::nullopt;
  sample_times_.resize(sample_count);
  for (int k = 0; k < sample_count; ++k) {
    sample_times_[k] = frame.TimeAt(k * (1.0 / kReadoutIntervals));
  }
  if (stabilizer_->GetQuaternions(sample_times_, sample_orientations_) != 0) {
    if (empty_track == EmptyTrack::kFails) return std::nullopt;
    // The buffer must be filled as well, because the Vulkan path sends it to the GPU.
    sample_orientations_.assign(sample_count, Quaterniond::Identity());
  }
  return Readout(frame, ReadoutScale(), OrientationAt(frame.time), sample_orientations_);
}

int CalmtrackRender2::ComputeMap(const MapView& view, const LensFrame& frame,
                                 const Vector2d& offset, EmptyTrack empty_track) {
  if (!view.HasOwnCells()) return kFailed;
  const auto readout = SampleReadout(frame, kReadoutSamples, empty_track);
  if (!readout) return kFailed;
  if (compute_type_ == kComputeVulkan) return SubmitMapVulkan(view, *readout, offset);
  FillMap(view, *readout, offset);
  return 0;
}

void CalmtrackRender2::FillMap(const MapView& view, const Readout& readout,
                               const Vector2d& offset) const {
  if (view.cols <= 0) return;
  // Leads from the map's units to pixels: for a width of 1920, the x factor is 1920 for normalised
  // positions and 1 for pixels.
  const Vector2d to_pixels =
      readout.scale().cwiseProduct(Vector2d(image_size_.width, image_size_.height));
  const cv::Vec2f shift(offset.x(), offset.y());
  std::vector<Vector2d> longitudes(view.cols);
  for (int64_t column = 0; column < view.cols; ++column) {
    longitudes[column] = grid_.Longitude(column);
  }

  // Rows can run at once because each has its own tracer and writes its own cells, and the rest is
  // only read.
  tbb::parallel_for(int64_t{0}, view.rows, [&](int64_t row) {
    const Vector2d latitude = grid_.Latitude(row);
    RowTracer tracer(projection_, readout, view.cols);
    for (int64_t column = 0; column < view.cols; ++column) {
      tracer.Add(column, GridSteps::Direction(longitudes[column], latitude));
    }
    tracer.Refine(to_pixels);
    cv::Vec2f* const cells = view.Row(row);
    // Marks the whole row as missed, then overwrites the nodes that were seen. The offset is added
    // only to those, so the mark stays exactly (-1, -1).
    std::fill_n(cells, view.cols, cv::Vec2f(-1, -1));
    for (const auto& node : tracer.Finish()) {
      if (node.seen) cells[node.column] = cv::Vec2f(node.position.x(), node.position.y()) + shift;
    }
  });
}

int CalmtrackRender2::SubmitMapVulkan(const MapView& view, const Readout& readout,
                                      const Vector2d& offset) {
  // Relies on SampleReadout having just filled `sample_orientations_` for this same frame.
  gpu_params_.SetFrame(readout, offset);
  return vulkan_map_->Submit(gpu_params_, std::span(sample_orientations_).first<kReadoutSamples>(),
                             view);
}

}  // namespace calmtrack
