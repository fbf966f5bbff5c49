// Which parts of a cube's faces a view sees, found on a coarse grid of samples.
#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <set>

#include "media/playlist/multitile/cube_pyramid.h"

namespace hqc {

inline constexpr int kCubeFaceCount = 6;

// A camera `distance` radii behind the centre of the unit sphere. Angles are degrees, the fields
// of view are arcs on the sphere, and without any turn it faces the middle of face 0.
class SphereView {
 public:
  SphereView(float yaw, float pitch, float roll, float h_fov, float v_fov, float distance);

  // With a margin of one hundredth of the view on each side.
  bool Sees(const cv::Vec3f& direction) const;

 private:
  cv::Matx33f rotation_ = cv::Matx33f::eye();
  float scale_x_;
  float scale_y_;
  float distance_;
};

// Samples the faces of one level, which must outlive it.
class FaceSampler {
 public:
  FaceSampler(const CubePyramidLevel& level, bool equi_angular);

  // Sets the cells of `mask` whose samples are seen, and their neighbours, so that a slice at the
  // edge of the view is not lost between two samples. A face outside 0 to 5 sees nothing.
  void MarkVisible(int face, const SphereView& view, cv::Mat1b& mask) const;

  // Adds the slices under the set cells, numbered from `first_index`; none for a face outside 0 to
  // 5 or a level whose slices do not advance.
  void CollectSlices(int face, const cv::Mat1b& mask, int32_t first_index,
                     std::set<int32_t>& slices) const;

 private:
  // From -0.5 to 0.5 across the face.
  float FaceCoordinate(int sample) const;
  // The column or row of the slice under a sample of the face at `face_position` in the frame.
  int32_t SliceAt(int face_position, int sample, int32_t slice_count) const;

  const CubePyramidLevel& level_;
  bool equi_angular_;
  float step_;  // Pixels between samples.
};

}  // namespace hqc
