// What a decoder needs to know of a cube-tile stream, derived from the stored records.
#pragma once

#include <cstdint>
#include <vector>

#include "media/playlist/multitile/video_layer.h"

namespace tvq {

struct DynsBaseVideoConfig : BaseVideoConfig {
  explicit DynsBaseVideoConfig(const BaseVideoConfig& base);

  bool IsValid() const { return panoWidth > 0 && cubeWidth > 0 && cubeWidthReal > 0; }

  int32_t layerType;  // Of the tiled layers.
  int32_t cubeWidth;
  int32_t cubeWidthReal;  // With the extension; 0 if that exceeds 32 bits.
};

struct DynsTiledVideoConfig {
  DynsTiledVideoConfig() = default;
  DynsTiledVideoConfig(const DynsBaseVideoConfig& base, const TiledVideoConfig& tiled);
  DynsTiledVideoConfig(int32_t pano_width, int32_t slice_width, int32_t slice_overlap,
                       bool enable_eac, std::vector<DynsVideoLayer> layers);

  bool IsValid() const { return !pyramidLayers.empty(); }

  int32_t panoWidth = 0;
  bool enableEac = false;
  int32_t sliceWidth = 0;
  int32_t sliceOverlap = 0;
  std::vector<float> resizeRates;
  std::vector<DynsVideoLayer> pyramidLayers;
};

struct DynsBackgroundVideoConfig {
  DynsBackgroundVideoConfig() = default;
  // One entry that is not valid leaves it without any layer.
  DynsBackgroundVideoConfig(const DynsBaseVideoConfig& base,
                            const std::vector<DynsVideoLayerNormal>& entries);

  bool IsValid() const { return !layers.empty(); }

  std::vector<DynsVideoLayer> layers;
};

// One layer per rate, or none if the values make no pyramid. The slice grids are computed; those
// stored in `tiled` play no part.
std::vector<DynsVideoLayer> CreatePyramidLayers(const DynsBaseVideoConfig& base,
                                                const TiledVideoConfig& tiled,
                                                const std::vector<float>& resize_rates);

}  // namespace tvq
