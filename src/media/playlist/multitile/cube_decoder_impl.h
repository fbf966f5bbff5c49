#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "base/status.h"
#include "media/playlist/multitile/cube_pyramid.h"
#include "media/playlist/multitile/face_sampler.h"

namespace hqc {

// The vertical arc, in radians, that a `width` by `height` view sees on the unit sphere when it
// sees `h_fov` radians horizontally from `distance` behind the centre. Only if the sphere does not
// fill the view's height is `visible_height` set, to the pixels that it covers.
float CalcSphereFov(float distance, float h_fov, int32_t width, int32_t height,
                    float& visible_height);

// The geometry behind tvq::DynamicStreamCubeDecoder, with its conventions. Not thread-safe.
class DynamicStreamCubeDecoderImpl {
 public:
  explicit DynamicStreamCubeDecoderImpl(CubePyramidParams params);

  // Must succeed before any selection.
  Status InitCubePyramid();
  const std::vector<CubePyramidLevel>& levels() const { return levels_; }

  void SetViewSize(int32_t width, int32_t height);

  // Selects on the level whose resolution suits the view best, or on a coarser one if that exceeds
  // its budget.
  Status Update(std::set<int32_t>& slices, float yaw, float pitch, float roll, float h_fov,
                float distance);
  void CalcVisibleSlices(std::set<int32_t>& slices, float yaw, float pitch, float roll, float h_fov,
                         float distance, size_t level);

  // The part of the view that the sphere covered when it last fell short, in view fractions.
  const cv::Rect2f& visible_band() const { return visible_band_; }
  // Whether the view's size, field or distance has been set since construction.
  bool view_changed() const { return view_changed_; }

 private:
  void CompleteRates();
  Status BuildLevels();
  float MatchingFov(size_t level) const;
  size_t ChooseLevel(float h_fov) const;
  bool ExceedsBudget(size_t level, size_t slice_count) const;
  void UpdateVerticalFov();

  CubePyramidParams params_;
  std::vector<CubePyramidLevel> levels_;
  std::array<cv::Mat1b, kCubeFaceCount> face_masks_;

  int32_t view_width_ = 1920;
  int32_t view_height_ = 1080;
  float h_fov_ = 0;
  float v_fov_ = 0;
  float distance_ = 0.8f;
  cv::Rect2f visible_band_ = {0, 0, 1, 1};
  bool view_changed_ = false;
};

}  // namespace hqc
