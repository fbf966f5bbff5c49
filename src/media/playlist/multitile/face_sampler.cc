/*
 * Finds the slices that a view touches by projecting a grid of face points into it. A SphereView
 * holds the camera's rotation and focal lengths; MarkVisible() asks it about each sample of a face
 * and writes a mask, from which CollectSlices() derives slice numbers. Both map a sample index to
 * a pixel with the same step and extension, one to get a direction and the other to get a slice,
 * so the two formulas must change together.
 */
#include "media/playlist/multitile/face_sampler.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

#include "geometry/angles.h"
#include "geometry/mat33.h"
#include "media/playlist/multitile/video_layer.h"

namespace hqc {
namespace {

constexpr int kSamplesPerSide = 50;
constexpr uint8_t kVisible = 255;
constexpr float kViewMargin = 0.01f;

// The point at face coordinates (a, b) is `normal / 2 + a * across + b * down`.
struct FaceAxes {
  float normal[3];
  float across[3];
  float down[3];
  int position;  // In the 3 by 2 frame, row by row.
};

constexpr FaceAxes kPlainFaces[kCubeFaceCount] = {
    {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, 0}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, 1},
    {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}, 2}, {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}, 3},
    {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}, 4},  {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, 5},
};

// Here a face's number differs from its place in the frame, so slices have to be located through
// `position`: face 1 sits at 4, which is row 1 and column 1.
constexpr FaceAxes kEquiAngularFaces[kCubeFaceCount] = {
    {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, 1},  {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}, 4},
    {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}, 0}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, 2},
    {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, 5},  {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}, 3},
};

const FaceAxes& AxesOf(int face, bool equi_angular) {
  return (equi_angular ? kEquiAngularFaces : kPlainFaces)[face];
}

// The focal length, in view widths or heights, at which the view spans the arc `fov`.
float FocalLength(float fov, float distance) {
  const auto half = static_cast<float>(tvq::ToRadians(fov) / 2);
  return (std::cos(half) + distance) * 0.5f / std::sin(half);
}

bool IsInView(float position) { return position >= -kViewMargin && position <= 1 + kViewMargin; }

}  // namespace

SphereView::SphereView(float yaw, float pitch, float roll, float h_fov, float v_fov, float distance)
    : scale_x_(FocalLength(h_fov, distance)),
      scale_y_(v_fov > 0 ? FocalLength(v_fov, distance) : scale_x_),
      distance_(distance) {
  // Turns do not commute, so their order matters. They lead to axes in which Sees() reads
  // component 2 as depth, 0 as the horizontal and 1 as the vertical offset.
  RotateAroundY(90, rotation_.val);
  RotateAroundX(90, rotation_.val);
  RotateAroundX(-roll, rotation_.val);
  RotateAroundY(-pitch, rotation_.val);
  RotateAroundZ(-yaw, rotation_.val);
}

bool SphereView::Sees(const cv::Vec3f& direction) const {
  const cv::Vec3f v = rotation_ * direction;
  if (v[2] < -distance_) return false;
  if (v[0] == 0 && v[1] == 0) return true;
  // Scaling the distance by the vector's length makes the projection independent of that length,
  // so points on a face need not be normalised first.
  const float inverse_depth = 1 / (std::sqrt(v.dot(v)) * distance_ + v[2]);
  return IsInView(scale_x_ * v[0] * inverse_depth + 0.5f) &&
         IsInView(scale_y_ * v[1] * inverse_depth + 0.5f);
}

FaceSampler::FaceSampler(const CubePyramidLevel& level, bool equi_angular)
    : level_(level),
      equi_angular_(equi_angular),
      step_((level.cube_width - 1) / (kSamplesPerSide - 1)) {}

void FaceSampler::MarkVisible(int face, const SphereView& view, cv::Mat1b& mask) const {
  if (face < 0 || face >= kCubeFaceCount) {
    mask = cv::Mat1b::zeros(kSamplesPerSide, kSamplesPerSide);
    return;
  }
  std::array<float, kSamplesPerSide> coordinates;
  for (int i = 0; i < kSamplesPerSide; ++i) coordinates[i] = FaceCoordinate(i);
  const FaceAxes& axes = AxesOf(face, equi_angular_);
  const cv::Vec3f centre = cv::Vec3f(axes.normal) * 0.5f;
  const cv::Vec3f across(axes.across);
  const cv::Vec3f down(axes.down);

  // Allocated before the parallel loop, in which each row writes only its own cells and shares the
  // finished coordinates. The dilation reads neighbouring rows, so it has to wait until the loop
  // is done.
  mask.create(kSamplesPerSide, kSamplesPerSide);
  tbb::parallel_for(0, kSamplesPerSide, [&](int row) {
    const cv::Vec3f row_centre = centre + down * coordinates[row];
    for (int column = 0; column < kSamplesPerSide; ++column) {
      mask(row, column) = view.Sees(row_centre + across * coordinates[column]) ? kVisible : 0;
    }
  });
  cv::dilate(mask, mask, cv::getStructuringElement(cv::MORPH_ELLIPSE, {3, 3}));
}

void FaceSampler::CollectSlices(int face, const cv::Mat1b& mask, int32_t first_index,
                                std::set<int32_t>& slices) const {
  // Slices that do not advance cover nothing.
  if (face < 0 || face >= kCubeFaceCount || level_.slice_width <= level_.slice_overlap) return;
  const int position = AxesOf(face, equi_angular_).position;
  for (int row = 0; row < mask.rows; ++row) {
    const int32_t slice_row = SliceAt(position / tvq::kCubeFaceColumns, row, level_.slice_grid_row);
    const int32_t row_start = first_index + slice_row * level_.slice_grid_col;
    for (int column = 0; column < mask.cols; ++column) {
      if (mask(row, column) != kVisible) continue;
      slices.insert(row_start +
                    SliceAt(position % tvq::kCubeFaceColumns, column, level_.slice_grid_col));
    }
  }
}

float FaceSampler::FaceCoordinate(int sample) const {
  const float pixel = static_cast<float>(sample) * step_ + level_.extend_width;
  const float linear = (std::trunc(level_.content_rect.x) + pixel) / level_.cube_width - 0.5f;
  // Equal steps on an equi-angular face are equal angles: 0.25 is 22.5 degrees from the middle and
  // maps to about 0.207, while 0.5 stays 0.5.
  return equi_angular_ ? std::tan(linear * std::numbers::pi_v<float> / 2) * 0.5f : linear;
}

int32_t FaceSampler::SliceAt(int face_position, int sample, int32_t slice_count) const {
  const float pixel = static_cast<float>(face_position * level_.cube_width_real) +
                      static_cast<float>(sample) * step_ + level_.extend_width;
  const int32_t stride = level_.slice_width - level_.slice_overlap;
  // A pixel in an overlap counts for the later slice. After the last slice there is no later one:
  // with three slices of 256 and overlap 1, pixel 765 gives 765 / 255 = 3 and is held to 2.
  return std::min(static_cast<int32_t>(pixel) / stride, slice_count - 1);
}

}  // namespace hqc
