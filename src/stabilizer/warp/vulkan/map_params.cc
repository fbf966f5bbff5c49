/*
 * Fills the shader's parameter block in two steps: ForLens starts a fresh block with the lens
 * values scaled to the picture, and SetFrame then overwrites the readout, rotation and offset
 * members for a frame.
 */
#include "stabilizer/warp/vulkan/map_params.h"

#include <algorithm>

#include "stabilizer/warp/lens_setup.h"

namespace calmtrack {
namespace {

// Entries that `values` lacks are left as they are.
template <size_t N>
void Store(const Eigen::Ref<const Eigen::VectorXd>& values, std::array<float, N>& out) {
  std::copy_n(values.data(), std::min<size_t>(N, values.size()), out.begin());
}

}  // namespace

MapParams MapParams::ForLens(const tvq::LensOffset& lens, cv::Size image_size) {
  // Subtracting 1 maps the last pixel's centre onto the last pixel's centre. A lens width of 101
  // and an image width of 51 give 50 / 100 = 0.5, so a principal x of 100 becomes 50, the last
  // column.
  const Eigen::Vector2d scale((image_size.width - 1.0) / (lens.width - 1.0),
                              (image_size.height - 1.0) / (lens.height - 1.0));
  MapParams params;
  Store(lens.center.cwiseProduct(scale), params.principal);
  Store(Eigen::Vector2d(lens.fx, lens.fy).cwiseProduct(scale), params.focal);
  Store(Eigen::Vector2d(image_size.width, image_size.height), params.image_size);
  Store(lens.distortion, params.coeffs);
  params.xi = static_cast<float>(lens.xi);
  params.model = lens.modelType;
  params.x_sign = lens.mirrorFlag ? -1 : 1;
  params.max_angle = static_cast<float>(MaxFov(lens) / 2);
  return params;
}

void MapParams::SetFrame(const Readout& readout, const Eigen::Vector2d& offset) {
  Store(readout.scale(), readout_scale);
  Store(readout.frame().lens_rotation.coeffs(), lens_rotation);
  Store(readout.frame().view_rotation.coeffs(), view_rotation);
  Store(readout.center_rotation().coeffs(), center_rotation);
  Store(offset, map_offset);
  readout_along_x = !readout.frame().readout_along_y;
}

}  // namespace calmtrack
