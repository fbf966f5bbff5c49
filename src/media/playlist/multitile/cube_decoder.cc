/*
 * Adapts the cube pyramid of hqc::DynamicStreamCubeDecoderImpl to the layer description in
 * tiledConfig_. Init() builds the pyramid and has to succeed before Update() can return true;
 * SetViewSize() may come before or after it.
 */
#include "media/playlist/multitile/cube_decoder.h"

#include <utility>

#include "base/log.h"
#include "media/playlist/multitile/cube_decoder_impl.h"

namespace tvq {
namespace {

DynsVideoLayer ToVideoLayer(const hqc::CubePyramidLevel& level, int32_t type, float resize_rate) {
  DynsCubeInfo cube_info(type);
  cube_info.SetLevel(level.cube_width_real, level.extend_width, resize_rate);
  const DynsVideoLayerTiled grid = {.sliceGridCol = level.slice_grid_col,
                                    .sliceGridRow = level.slice_grid_row};
  return {type, grid, level.slice_width, cube_info};
}

}  // namespace

bool DynamicStreamCubeDecoder::Init(int32_t pano_width, int32_t slice_width, int32_t slice_overlap,
                                    bool enable_eac, const std::vector<float>& resize_rates) {
  auto impl = std::make_shared<hqc::DynamicStreamCubeDecoderImpl>(hqc::CubePyramidParams{
      .enable_eac = enable_eac,
      .resize_rate_pyramid = resize_rates,
      .pano_width = pano_width,
      .pano_height = pano_width / 2,
      .slice_width = slice_width,
      .slice_overlap = slice_overlap,
  });
  // Hands on a size that was set before Init(), when there was no impl_ to take it.
  impl->SetViewSize(viewWidth_, viewHeight_);
  if (!impl->InitCubePyramid().ok()) return false;
  // The loop below looks up a rate by level number, so both lists need the same length.
  if (impl->levels().size() != resize_rates.size()) {
    LOG(V) << "Pyramid layer not equal, expect " << resize_rates.size()
           << " got:" << impl->levels().size();
    return false;
  }

  const int32_t type = enable_eac ? kDynsLayerEquiAngularCubeMap : kDynsLayerCubeMap;
  std::vector<DynsVideoLayer> layers;
  for (const hqc::CubePyramidLevel& level : impl->levels()) {
    layers.push_back(ToVideoLayer(level, type, resize_rates[level.level]));
  }
  // Members change only from here on, so a failed Init() leaves the earlier configuration and
  // decoder in use.
  tiledConfig_ = {pano_width, slice_width, slice_overlap, enable_eac, std::move(layers)};
  impl_ = std::move(impl);
  return true;
}

void DynamicStreamCubeDecoder::SetViewSize(int32_t width, int32_t height) {
  // The size is kept in the members as well, because a later Init() builds a new decoder and needs
  // it again.
  if (impl_) impl_->SetViewSize(width, height);
  viewWidth_ = width;
  viewHeight_ = height;
}

bool DynamicStreamCubeDecoder::Update(std::set<int32_t>& slices, float yaw, float pitch, float roll,
                                      float h_fov, float distance) {
  return impl_ && impl_->Update(slices, yaw, pitch, roll, h_fov, distance).ok();
}

}  // namespace tvq
