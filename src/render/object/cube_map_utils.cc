/*
 * Translates a frame's tile layout into the vectors that the cube-tile shaders read, and computes
 * running counts of slices and atlas cells. Both UpdateParam overloads pass their array to one
 * routine, which writes the background first, stops there if the frame has no tile textures, and
 * otherwise checks the pyramid level before it fills in the tile values. That routine takes its
 * cell starts from GetTextureStartIdx; GetSliceStartIdx is a separate entry point for callers.
 * Nothing is kept between calls except what remains in the caller's array.
 */
#include "render/object/cube_map_utils.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/log.h"

namespace qelrender {
namespace {

// Guards every use of a level as an index; an empty pyramid refuses all levels.
bool LevelInPyramid(const std::vector<tvq::DynsVideoLayer>& pyramids, int32_t pyrLevelIdx) {
  if (pyrLevelIdx >= 0 && static_cast<size_t>(pyrLevelIdx) < pyramids.size()) return true;
  LOG(E) << "Check failed (pyrLevelIdx >= 0 && pyrLevelIdx < pyramids.size()) level " << pyrLevelIdx
         << " of " << pyramids.size();
  return false;
}

// The text names the failed condition in the log. A floating-point NaN is refused too, since its
// comparison with 0 is false.
template <typename T>
bool Positive(const char* text, T value) {
  if (value > 0) return true;
  LOG(E) << "Check failed (" << text << ") (" << value << " , 0)";
  return false;
}

// Needs an array of ten vectors. The tile sizes in 4 to 6 are zeroed first so that a frame with
// fewer textures does not show those of the frame before; the w of 5 and 6 is kept until new cell
// starts are written.
bool FillTileParam(glm::vec4* v, const tvq::VideoFrameMeta& meta, int32_t sliceMapWidth) {
  v[4] = glm::vec4(0);
  v[5] = glm::vec4(0, 0, 0, v[5].w);
  v[6] = glm::vec4(0, 0, 0, v[6].w);

  const tvq::MtsDecodeConfig config(meta.grids);
  const tvq::DynsTiledVideoConfig& tiling = meta.sideData.tiling;
  const tvq::DynsCubeInfo& background = meta.layer;
  // For a background that is not tiled, y, z and w of element 9 keep their earlier values; its
  // type is written either way.
  if (background.IsTiled()) {
    v[9].y = background.cubeWidth;
    v[9].z = background.extendWidth;
    v[9].w = static_cast<float>(background.cubeWidthReal);
  }
  v[9].x = static_cast<float>(background.type);
  v[8].w = (tiling.enableEac || background.type == tvq::kDynsLayerEquiAngularCubeMap) ? 1.0f : 0.0f;
  // A frame without tiles is still drawable from its background, so this is a success. Elements 7
  // and 8 keep their old tile values, apart from the flag just set.
  if (meta.tileTextureCount <= 0) return true;

  const int32_t level = meta.sideData.pyrLevelIdx;
  if (!LevelInPyramid(tiling.pyramidLayers, level)) return false;
  if (!Positive("CHECK_OP(sliceWidth , 0, >)", tiling.sliceWidth)) return false;
  const tvq::DynsVideoLayer& layer = tiling.pyramidLayers[static_cast<size_t>(level)];
  if (!Positive("CHECK_OP(pyramidLayer.GetCubeWidth() , 0, >)", layer.GetCubeWidth()) ||
      !Positive("CHECK_OP(pyramidLayer.GetSliceGridRow() , 0, >)", layer.GetSliceGridRow()) ||
      !Positive("CHECK_OP(pyramidLayer.GetSliceGridCol() , 0, >)", layer.GetSliceGridCol())) {
    return false;
  }
  const float sliceWidth = static_cast<float>(tiling.sliceWidth);
  v[4].x = sliceWidth;
  // With grids of 8x4 and 8x2 cells, texture 1 starts at cell 32, and the missing texture 2 gets
  // -1.
  v[5].w = static_cast<float>(CubeMapUtils::GetTextureStartIdx(config, 1));
  v[6].w = static_cast<float>(CubeMapUtils::GetTextureStartIdx(config, 2));
  const auto& grids = config.GetGrids();
  // Writes one texture's width and height in pixels and its cells per row. Slices of 256 in 8
  // columns and 4 rows give 2048, 1024 and 8. A missing grid leaves the zeros set at the top.
  auto grid = [&](size_t k, float& width, float& height, float& perRow) {
    if (k >= grids.size()) return;
    width = sliceWidth * static_cast<float>(grids[k].cols);
    height = sliceWidth * static_cast<float>(grids[k].rows);
    perRow = static_cast<float>(grids[k].cols);
  };
  grid(0, v[4].y, v[4].z, v[4].w);
  grid(1, v[5].x, v[5].y, v[5].z);
  grid(2, v[6].x, v[6].y, v[6].z);
  v[7] = glm::vec4(layer.GetCubeWidth(), layer.cubeInfo.extendWidth,
                   static_cast<float>(layer.cubeInfo.cubeWidthReal),
                   static_cast<float>(layer.GetSliceGridCol()));
  v[8].x = static_cast<float>(layer.GetSliceGridRow());
  v[8].y = static_cast<float>(tiling.sliceOverlap);
  v[8].z = static_cast<float>(sliceMapWidth);
  return true;
}

}  // namespace

// Adds up columns times rows of the levels below. With levels of 2x2 and 4x4 slices, level 0
// starts at 0, level 1 at 4 and level 2 at 20.
int32_t CubeMapUtils::GetSliceStartIdx(const std::vector<tvq::DynsVideoLayer>& pyramids,
                                       int32_t pyrLevelIdx) {
  if (!LevelInPyramid(pyramids, pyrLevelIdx)) return -1;
  int64_t start = 0;
  for (int32_t j = 0; j < pyrLevelIdx; ++j) {
    // Widening the first factor makes the product 64-bit. Testing the sum after each level stops
    // it long before 64 bits could overflow.
    start += int64_t{pyramids[static_cast<size_t>(j)].GetSliceGridCol()} *
             pyramids[static_cast<size_t>(j)].GetSliceGridRow();
    // Slice numbers are 32-bit: a level that starts beyond them has no slice to draw.
    if (start > std::numeric_limits<int32_t>::max() ||
        start < std::numeric_limits<int32_t>::min()) {
      LOG(E) << "slices of the levels below " << pyrLevelIdx << " number more than 32 bits hold";
      return -1;
    }
  }
  return static_cast<int32_t>(start);
}

// Texture 0 starts at cell 0. Too large a count is clamped instead of answered with -1, which here
// means that the texture does not exist.
int32_t CubeMapUtils::GetTextureStartIdx(const tvq::MtsDecodeConfig& config, int32_t n) {
  const auto& grids = config.GetGrids();
  if (n < 0 || static_cast<size_t>(n) >= grids.size()) return -1;
  // Cell numbers are 32-bit: the count stops at the largest, as the configuration's own does.
  int64_t start = 0;
  for (int32_t k = 0; k < n; ++k) {
    start += int64_t{grids[static_cast<size_t>(k)].cols} * grids[static_cast<size_t>(k)].rows;
  }
  return static_cast<int32_t>(std::clamp<int64_t>(start, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The two parameter types are distinct but share one array layout, so both overloads use the same
// routine and leave elements 0 to 3 untouched.
bool CubeMapUtils::UpdateParam(CubeTilePanoramaFSParam& param, const tvq::VideoFrameMeta& meta,
                               int32_t sliceMapWidth) {
  return FillTileParam(param.v, meta, sliceMapWidth);
}

bool CubeMapUtils::UpdateParam(CubeTileEquiPlaneFSParam& param, const tvq::VideoFrameMeta& meta,
                               int32_t sliceMapWidth) {
  return FillTileParam(param.v, meta, sliceMapWidth);
}

}  // namespace qelrender
