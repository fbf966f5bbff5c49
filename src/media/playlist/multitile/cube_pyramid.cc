/*
 * Derives the sizes of one pyramid level from the shared parameters and refuses those that give no
 * usable slice grid. The extended cube width times the level's rate gives the stored face, and
 * CountSlices() then covers the frame in each direction. Slice counts are computed in 64 bits and
 * checked before they are narrowed.
 */
#include "media/playlist/multitile/cube_pyramid.h"

#include <limits>

#include "media/playlist/multitile/video_layer.h"

namespace hqc {
namespace {

constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();
// Leaves room for three faces side by side, and for the rounding of their pixel positions.
constexpr float kMaxFaceWidth = 1 << 29;

int64_t CountSlices(int64_t length, const CubePyramidParams& params) {
  const int64_t rest = length - params.slice_width;
  const int64_t stride = params.slice_width - params.slice_overlap;
  // For 3348 pixels in slices of 256 with overlap 1, 3092 remain after the first slice; 12 strides
  // of 255 cover 3060 and the other 32 need one more, which makes 14.
  return rest / stride + (rest % stride != 0 ? 2 : 1);
}

}  // namespace

std::optional<CubePyramidLevel> MakeCubePyramidLevel(const CubePyramidParams& params,
                                                     int32_t index) {
  if (params.slice_overlap < 0 || params.slice_width <= params.slice_overlap) return std::nullopt;
  if (index < 0 || index >= std::ssize(params.resize_rate_pyramid)) return std::nullopt;
  const auto full_width =
      static_cast<float>(params.cube_width + int64_t{2} * params.cube_width_extend);
  const float scaled_width = full_width * params.resize_rate_pyramid[index];
  // Written as a negation so that NaN is refused too: casting it to an integer is undefined.
  if (!(scaled_width >= 1 && scaled_width <= kMaxFaceWidth)) return std::nullopt;

  auto face = static_cast<int32_t>(scaled_width);
  face += face % 2;
  const int64_t columns = CountSlices(int64_t{tvq::kCubeFaceColumns} * face, params);
  const int64_t rows = CountSlices(int64_t{tvq::kCubeFaceRows} * face, params);
  if (rows < 1 || columns < 1) return std::nullopt;
  if (columns * params.slice_width > kMaxSize || rows * params.slice_width > kMaxSize ||
      columns * rows > kMaxSize) {
    return std::nullopt;
  }

  const auto stored = static_cast<float>(face);
  // The extension keeps its share of the rounded face. For 1116 pixels with 3 on each side, rate
  // 0.7 gives 781.2, a face of 782 and an extension of about 2.1.
  const float extension = stored * (static_cast<float>(params.cube_width_extend) / full_width);
  return CubePyramidLevel{
      .cube_width = stored - 2 * extension,
      .extend_width = extension,
      .cube_width_real = face,
      .content_rect = {-extension, -extension, stored, stored},
      .slice_grid_col = static_cast<int32_t>(columns),
      .slice_grid_row = static_cast<int32_t>(rows),
      .slice_overlap = params.slice_overlap,
      .slice_width = params.slice_width,
      .slice_num = static_cast<int32_t>(columns * rows),
      .level = index,
  };
}

}  // namespace hqc
