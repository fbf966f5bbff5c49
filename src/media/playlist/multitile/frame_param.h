// What the producer of a decoded multi-tile frame tells the cube-tile renderer about it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "media/playlist/multitile/video_config.h"

namespace tvq {

// The cells of one tile texture.
struct MtsGrid {
  int32_t cols = 0;
  int32_t rows = 0;
  int32_t index = 0;  // Its position in the frame's list.
  int32_t cellWidth = 0;
  int32_t cellHeight = 0;
};

class MtsDecodeConfig {
 public:
  MtsDecodeConfig() = default;
  explicit MtsDecodeConfig(std::vector<MtsGrid> grids);

  // Numbers the grids and counts their cells; a grid with a side below 1 has none, and the count
  // stops at the largest int32.
  void SetGrids(std::vector<MtsGrid> grids);
  const std::vector<MtsGrid>& GetGrids() const { return grids_; }
  // An index out of range is a fatal check.
  const MtsGrid& GetGrid(int index) const;
  // The number of cells in all grids.
  int32_t max() const { return max_; }

 private:
  std::vector<MtsGrid> grids_;
  int32_t max_ = 0;
};

struct DynsTileInfo {
  bool IsValid() const { return levelIndex >= 0 && !sliceIndexes.empty(); }

  int32_t levelIndex = -1;  // Into the pyramid of `tiledConfig`.
  DynsTiledVideoConfig tiledConfig;
  std::vector<int32_t> sliceIndexes;  // The slices in the frame, in the order of its cells.
};

struct MultiTileParam {
  bool HasBackground() const { return cubeInfo.type != kDynsLayerNone; }
  bool IsValid() const { return HasBackground() ? cubeInfo.IsValid() : tileInfo.IsValid(); }
  int32_t GetTextureCount() const { return tileTextureCount + (HasBackground() ? 1 : 0); }

  DynsCubeInfo cubeInfo;  // Of the background.
  int32_t tileTextureCount = 0;
  DynsTileInfo tileInfo;
  MtsDecodeConfig decodeConfig;
};

struct MtsFrameTime {
  int64_t ts = AV_NOPTS_VALUE;
  int32_t flags = 0;
  int32_t po = -1;   // Presentation order.
  int32_t do_ = -1;  // Decoding order.
};

// Writes "{ max=10 grids=[3x2,4x1,]}".
std::ostream& operator<<(std::ostream& out, const MtsDecodeConfig& config);
std::ostream& operator<<(std::ostream& out, const MtsFrameTime& time);

}  // namespace tvq
