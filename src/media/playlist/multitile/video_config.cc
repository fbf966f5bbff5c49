/*
 * Turns stored stream records into the configurations that a decoder reads. The base configuration
 * comes first, because its panorama width and cube extension feed the tiled and background ones.
 * Values that make no usable layout leave a zero size or an empty layer list, which IsValid() then
 * reports.
 */
#include "media/playlist/multitile/video_config.h"

#include <utility>

#include "base/log.h"
#include "media/playlist/multitile/cube_decoder.h"

namespace tvq {

DynsBaseVideoConfig::DynsBaseVideoConfig(const BaseVideoConfig& base)
    : BaseVideoConfig(base),
      layerType(enableEac ? kDynsLayerEquiAngularCubeMap : kDynsLayerCubeMap),
      cubeWidth(NominalCubeWidth(panoWidth)) {
  // A 3840 pixel panorama gives a cube width of 1110, which an extension of 3 on each side makes
  // 1116.
  const int64_t extended = cubeWidth + int64_t{2} * cubeWidthExtend;
  cubeWidthReal = std::in_range<int32_t>(extended) ? static_cast<int32_t>(extended) : 0;
}

DynsTiledVideoConfig::DynsTiledVideoConfig(const DynsBaseVideoConfig& base,
                                           const TiledVideoConfig& tiled)
    : panoWidth(base.panoWidth),
      enableEac(base.enableEac),
      sliceWidth(tiled.sliceWidth),
      sliceOverlap(tiled.sliceOverlap) {
  for (const auto& level : tiled.pyramidLayers) resizeRates.push_back(level.resizeRate);
  // The rates must be complete by now: each one makes a level, and its position picks the stored
  // bitrate.
  pyramidLayers = CreatePyramidLayers(base, tiled, resizeRates);
}

DynsTiledVideoConfig::DynsTiledVideoConfig(int32_t pano_width, int32_t slice_width,
                                           int32_t slice_overlap, bool enable_eac,
                                           std::vector<DynsVideoLayer> layers)
    : panoWidth(pano_width),
      enableEac(enable_eac),
      sliceWidth(slice_width),
      sliceOverlap(slice_overlap),
      pyramidLayers(std::move(layers)) {
  // Reads the member, because `layers` has been moved from.
  for (const auto& layer : pyramidLayers) resizeRates.push_back(layer.cubeInfo.resizeRate);
}

DynsBackgroundVideoConfig::DynsBackgroundVideoConfig(
    const DynsBaseVideoConfig& base, const std::vector<DynsVideoLayerNormal>& entries) {
  for (const DynsVideoLayerNormal& entry : entries) {
    if (!layers.emplace_back(entry, base.panoWidth, base.cubeWidthExtend).IsValid()) {
      LOG(W) << "invalid tile layer";
      // Drops the layers already accepted as well, so the list is either complete or empty.
      layers.clear();
      return;
    }
  }
}

std::vector<DynsVideoLayer> CreatePyramidLayers(const DynsBaseVideoConfig& base,
                                                const TiledVideoConfig& tiled,
                                                const std::vector<float>& resize_rates) {
  if (resize_rates.empty()) return {};
  DynamicStreamCubeDecoder decoder;
  if (!decoder.Init(base.panoWidth, tiled.sliceWidth, tiled.sliceOverlap, base.enableEac,
                    resize_rates)) {
    LOG(E) << "invalid tile layer";
    return {};
  }
  // Copied, because the decoder that owns the configuration ends with this function.
  std::vector<DynsVideoLayer> layers = decoder.GetTiledConfig().pyramidLayers;
  for (size_t i = 0; i < layers.size(); ++i) {
    layers[i].framerate = base.framerate;
    // A rate beyond the stored layers keeps the bitrate that the decoder's layer came with.
    if (i < tiled.pyramidLayers.size()) layers[i].bitrate = tiled.pyramidLayers[i].bitrate;
  }
  return layers;
}

}  // namespace tvq
