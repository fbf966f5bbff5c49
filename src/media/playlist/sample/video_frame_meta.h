// How a sample's picture is laid out when it belongs to a cube-tile stream. Readers and decoders
// leave these records at their defaults, which are not valid; a tile player fills them.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "media/playlist/multitile/frame_param.h"

namespace tvq {

// The tiles of one frame.
struct FrameSideData {
  int32_t pyrLevelIdx = -1;  // Into the pyramid of `tiling`.
  DynsTiledVideoConfig tiling;

  // The request that the tiles answer, for the player's own use.
  int64_t requestId = 0;
  int32_t requestFlags = 0;
  float requestFov = -1;
  float requestAspect = 1;
  int32_t requestMode = 0;
  std::array<int64_t, 2> requestTimes = {0, 0};
  int32_t retryCount = 0;
  float playRate = 1;
  int32_t droppedFrames = 0;
  int32_t frameStep = 1;
  int32_t decoderCount = 1;
  std::set<int32_t> requestedSlices;

  std::vector<int32_t> sliceIndexes;  // The slices in the frame, in the order of its cells.
};

// Where a frame lies in one of the streams that it was put together from.
struct StreamFramePosition {
  int64_t timestamp = AV_NOPTS_VALUE;
  int32_t flags = 0;
  int32_t presentationOrder = -1;
  int32_t decodingOrder = -1;
  int32_t groupIndex = -1;
  int32_t indexInGroup = -1;
};

struct VideoFrameMeta {
  // With a background, whether that is valid; without, whether there are tiles.
  bool IsValid() const {
    if (layer.type != kDynsLayerNone) return layer.IsValid();
    return sideData.pyrLevelIdx >= 0 && !sideData.sliceIndexes.empty();
  }

  DynsCubeInfo layer;            // The background.
  int32_t tileTextureCount = 0;  // Beside the background's own texture.
  StreamFramePosition position;
  int32_t backgroundIndex = -1;
  StreamFramePosition backgroundPosition;
  StreamFramePosition tilePosition;
  FrameSideData sideData;
  std::vector<MtsGrid> grids;  // One per tile texture.
  int32_t gridMax = 0;         // The cells of all grids.
};

}  // namespace tvq
