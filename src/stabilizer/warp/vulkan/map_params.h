#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <opencv2/core/types.hpp>

#include "lens/offset/lens_offset.h"
#include "stabilizer/warp/render/readout.h"

namespace calmtrack {

// The uniform block of calc_map.comp, byte for byte. Quaternions are x, y, z, w.
struct MapParams {
  // The members that describe the lens, for a picture of `image_size`.
  static MapParams ForLens(const tvq::LensOffset& lens, cv::Size image_size);
  // The others.
  void SetFrame(const Readout& readout, const Eigen::Vector2d& offset);

  std::array<float, 2> principal{};
  std::array<float, 2> focal{};
  std::array<float, 2> image_size{};
  std::array<float, 2> readout_scale{};
  std::array<float, 4> lens_rotation{};
  std::array<float, 4> view_rotation{};
  std::array<float, 4> center_rotation{};
  std::array<float, 2> map_offset{};
  float xi = 0;
  int32_t model = 0;  // A tvq::CameraModelType.
  int32_t readout_along_x = 0;
  float x_sign = 0;
  float max_angle = 0;  // From the optical axis.
  std::array<float, 5> coeffs{};
};

static_assert(offsetof(MapParams, lens_rotation) == 32 && offsetof(MapParams, coeffs) == 108 &&
              sizeof(MapParams) == 128);

}  // namespace calmtrack
