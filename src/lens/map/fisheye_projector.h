// Private to the map builders: where a ray meets a fisheye picture, and whether that is a sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "geometry/wrap_sampling.h"
#include "lens/curve/vision_table.h"
#include "lens/map/lookup_map.h"
#include "lens/map/view_rays.h"

namespace hqc::internal {

// Rays and positions in blocks, one array a coordinate.
inline constexpr int kRayBlock = 64;

template <typename Real>
struct RayBlock {
  Real x[kRayBlock], y[kRayBlock], z[kRayBlock];
};

template <typename Real>
struct PositionBlock {
  Real x[kRayBlock], y[kRayBlock];
  bool seen[kRayBlock];
};

struct LensCircle {
  cv::Point2f center;
  float radius;
  float fov;  // The view whose rim lies on the radius.
  int lens_type;
};

template <typename Real>
class FisheyeProjector {
 public:
  FisheyeProjector(const LensCircle& circle, float visible_fov, const cv::Matx33f& rotation)
      : curve_(GetLensCurve(circle.lens_type)),
        rotation_(rotation),
        center_(circle.center),
        scale_(Real{circle.radius} / curve_(circle.fov / 2)),
        max_degrees_(visible_fov / 2),
        min_cosine_(std::cos(tvq::ToRadians(std::min<double>(max_degrees_, 180))) - kCosineSlack) {}

  // Nothing for a ray that the lens does not see.
  std::optional<cv::Point_<Real>> operator()(const cv::Point3_<Real>& direction) const {
    const cv::Point3_<Real> ray(Row(0).dot(direction), Row(1).dot(direction),
                                Row(2).dot(direction));
    const Real off_axis_squared = ray.x * ray.x + ray.y * ray.y;
    const Real cosine = ray.z / std::sqrt(off_axis_squared + ray.z * ray.z);
    if (cosine < min_cosine_) return std::nullopt;
    const Real degrees = std::acos(cosine) * (180 / std::numbers::pi_v<Real>);
    if (!(degrees <= max_degrees_)) return std::nullopt;

    const Real radius = curve_(static_cast<float>(degrees)) * scale_;
    if (off_axis_squared == 0) return center_ + cv::Point_<Real>(radius, 0);
    return center_ + cv::Point_<Real>(ray.x, ray.y) * (radius / std::sqrt(off_axis_squared));
  }

  // The same for up to kRayBlock rays at once, to the bit. `seen` says which positions hold one.
  // Only the arc cosine is left to a loop of its own, so that the others can be vectorised.
  void ProjectBlock(int count, const RayBlock<Real>& directions, PositionBlock<Real>& out) const {
    Real x[kRayBlock], y[kRayBlock], off_axis_squared[kRayBlock], cosine[kRayBlock];
    for (int i = 0; i < count; ++i) {
      const cv::Point3_<Real> direction(directions.x[i], directions.y[i], directions.z[i]);
      x[i] = Row(0).dot(direction);
      y[i] = Row(1).dot(direction);
      const Real z = Row(2).dot(direction);
      off_axis_squared[i] = x[i] * x[i] + y[i] * y[i];
      cosine[i] = z / std::sqrt(off_axis_squared[i] + z * z);
    }
    Real degrees[kRayBlock];
    for (int i = 0; i < count; ++i) {
      degrees[i] = cosine[i] < min_cosine_
                       ? std::numeric_limits<Real>::quiet_NaN()
                       : std::acos(cosine[i]) * (180 / std::numbers::pi_v<Real>);
    }
    for (int i = 0; i < count; ++i) {
      const Real radius = curve_(static_cast<float>(degrees[i])) * scale_;
      const Real factor = radius / std::sqrt(off_axis_squared[i]);
      // Both sides are computed, so that the choice needs no branch.
      const Real off_x = x[i] * factor;
      const Real off_y = y[i] * factor;
      const bool on_axis = off_axis_squared[i] == 0;
      out.seen[i] = degrees[i] <= max_degrees_;
      out.x[i] = center_.x + (on_axis ? radius : off_x);
      out.y[i] = center_.y + (on_axis ? 0 : off_y);
    }
  }

 private:
  // The cosine only spares the arc cosine of rays that are clearly outside; the angle decides.
  static constexpr double kCosineSlack = 1e-3;

  // The matrix's own product loops through memory, which would dominate the time per ray.
  cv::Point3_<Real> Row(int i) const { return {rotation_(i, 0), rotation_(i, 1), rotation_(i, 2)}; }

  tvq::FloatLensCurve curve_;
  cv::Matx<Real, 3, 3> rotation_;
  cv::Point_<Real> center_;
  Real scale_;
  Real max_degrees_;
  Real min_cosine_;
};

enum class Normalization {
  kNone,
  kBySize,
  kByLastPixel,
  // The remap multiplies by the size, so this also drops what would then reach the last pixel.
  kByLastPixelChecked,
};

// The part of a source picture that a lens's samples may come from, and how they are stored.
struct SourceWindow {
  SourceWindow(cv::Size picture, int normalize, Normalization rule)
      : size(std::max(picture.width, 0), std::max(picture.height, 0)),
        end(size.width - 1, size.height - 1),
        normalization(normalize == kNormalizedMap ? rule : Normalization::kNone) {}

  void KeepHalf(bool left) { (left ? end.x : begin_x) = size.width / 2; }

  // For positions that were found in a picture of another size.
  void ScaleFrom(cv::Size calibrated) {
    scale = {static_cast<float>(size.width) / static_cast<float>(calibrated.width),
             static_cast<float>(size.height) / static_cast<float>(calibrated.height)};
  }

  template <typename Real>
  cv::Point2f Entry(const std::optional<cv::Point_<Real>>& position) const {
    if (!position) return {};
    Real x = position->x * scale.x;
    Real y = position->y * scale.y;
    if (!(x >= begin_x && x < end.x && y >= 0 && y < end.y)) return {};
    if (normalization != Normalization::kNone) {
      const int inset = normalization == Normalization::kBySize ? 0 : 1;
      x /= size.width - inset;
      y /= size.height - inset;
    }
    if (normalization == Normalization::kByLastPixelChecked &&
        (size.width * x >= size.width - 1 || size.height * y >= size.height - 1)) {
      return {};
    }
    return {static_cast<float>(x), static_cast<float>(y)};
  }

  // The same for a block of positions, into `count` packed entries.
  template <typename Real>
  void EntryBlock(int count, const PositionBlock<Real>& positions, float* entries) const {
    const bool normalized = normalization != Normalization::kNone;
    const bool checked = normalization == Normalization::kByLastPixelChecked;
    const int inset = normalization == Normalization::kBySize ? 0 : 1;
    const int width_divisor = normalized ? size.width - inset : 1;
    const int height_divisor = normalized ? size.height - inset : 1;
    for (int i = 0; i < count; ++i) {
      Real x = positions.x[i] * scale.x;
      Real y = positions.y[i] * scale.y;
      // Bitwise, so that the loop has no branches.
      bool inside = positions.seen[i] & (x >= begin_x) & (x < end.x) & (y >= 0) & (y < end.y);
      x /= width_divisor;
      y /= height_divisor;
      inside &=
          !(checked & ((size.width * x >= size.width - 1) | (size.height * y >= size.height - 1)));
      // Chosen before the conversion, which a position far outside would overflow.
      entries[2 * i] = static_cast<float>(inside ? x : 0);
      entries[2 * i + 1] = static_cast<float>(inside ? y : 0);
    }
  }

  cv::Size size;
  cv::Point2f scale{1, 1};
  int begin_x = 0;
  cv::Point end;
  Normalization normalization;
};

// Fills the map of a panorama's rays, each row a block of rays at a time.
template <typename Real>
class PanoramaToFisheye {
 public:
  PanoramaToFisheye(const PanoramaRays<Real>& rays, const FisheyeProjector<Real>& project,
                    const SourceWindow& window)
      : rays_(rays), project_(project), window_(window) {}

  void FillRow(int row, float* entries) const {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return FillRowWithAvx2(row, entries);
#endif
    FillRowInBlocks(row, entries);
  }

 private:
#if defined(__x86_64__)
  // The same code in vectors twice as wide. Fused multiply-adds stay off, so the results are the
  // same.
  [[gnu::target("avx2"), gnu::flatten]] void FillRowWithAvx2(int row, float* entries) const {
    FillRowInBlocks(row, entries);
  }
#endif

  void FillRowInBlocks(int row, float* entries) const {
    RayBlock<Real> directions;
    PositionBlock<Real> positions;
    const int width = rays_.size().width;
    for (int column = 0; column < width; column += kRayBlock) {
      const int count = std::min(kRayBlock, width - column);
      rays_.Fill(row, column, count, directions);
      project_.ProjectBlock(count, directions, positions);
      window_.EntryBlock(count, positions, entries + ptrdiff_t{kFloatsPerEntry} * column);
    }
  }

  const PanoramaRays<Real>& rays_;
  const FisheyeProjector<Real>& project_;
  const SourceWindow& window_;
};

// The same as FillMap with window.Entry(project(rays(row, column))), to the bit. Its translation
// unit must allow the square roots and selects to vectorise: no errno, no floating-point traps.
template <typename Real>
void FillPanoramaMap(float* map, const PanoramaRays<Real>& rays,
                     const FisheyeProjector<Real>& project, const SourceWindow& window) {
  const PanoramaToFisheye<Real> fill(rays, project, window);
  const cv::Size size = rays.size();
  tbb::parallel_for(0, size.height, [&](int row) {
    fill.FillRow(row, map + ptrdiff_t{kFloatsPerEntry} * row * size.width);
  });
}

}  // namespace hqc::internal
