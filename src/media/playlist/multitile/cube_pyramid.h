// The levels of a cube-tile pyramid. Each is one 3 by 2 frame of faces, cut into square slices that
// start every `slice_width - slice_overlap` pixels; the last ones may reach past the frame.
#pragma once

#include <cstdint>
#include <opencv2/core/types.hpp>
#include <optional>
#include <vector>

namespace hqc {

struct CubePyramidParams {
  bool enable_eac = false;
  // When empty, `num_pyramid_level` levels are made, each 0.7 times the one before.
  std::vector<float> resize_rate_pyramid = {};
  // Optional, per level: the most slices to select before a coarser level is taken instead.
  std::vector<int32_t> slice_budgets = {};
  // Optional, per level: replaces the computed `h_fov` until the view size is next set.
  std::vector<float> level_fovs = {};
  int32_t num_pyramid_level = 3;
  int32_t pano_width = 0;
  int32_t pano_height = 0;
  int32_t cube_width = 0;  // At full resolution; 0 to derive it from the panorama.
  int32_t cube_width_extend = 3;
  int32_t slice_width = 256;
  int32_t slice_overlap = 1;
};

struct CubePyramidLevel {
  float cube_width = 0;  // A face without its extension.
  float extend_width = 0;
  int32_t cube_width_real = 0;  // A stored face; even.
  cv::Rect2f content_rect;      // The stored face, relative to the corner of the face proper.
  int32_t slice_grid_col = 0;
  int32_t slice_grid_row = 0;
  int32_t slice_overlap = 0;
  int32_t slice_width = 0;
  int32_t slice_num = 0;
  int32_t level = 0;
  float h_fov = 0;  // Degrees at which one pixel of the level fills one pixel of the view.
};

// All but `h_fov`, which depends on the view, from `params` as they stand: `resize_rate_pyramid`
// must hold a rate for `index`. Nothing if it does not, if the slices would not advance, or if the
// level would be empty or exceed 32 bits.
std::optional<CubePyramidLevel> MakeCubePyramidLevel(const CubePyramidParams& params,
                                                     int32_t index);

}  // namespace hqc
