// The arithmetic between a tiled cube-map frame and the cube-tile programs: where each pyramid
// level's slices and each tile texture's cells start, and the programs' tile parameters.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec4.hpp>

#include "media/playlist/multitile/frame_param.h"
#include "media/playlist/sample/video_frame_meta.h"

namespace qelrender {

// The fragment parameters of the two cube-tile programs: ten vec4 ("FSParam"). Elements 0 to 3
// belong to the object; 4 to 9 describe the tiles and the background.
struct CubeTilePanoramaFSParam {
  glm::vec4 v[10] = {};
};
struct CubeTileEquiPlaneFSParam {
  glm::vec4 v[10] = {};
};

class CubeMapUtils {
 public:
  // The global number of the first slice of level `pyrLevelIdx`, levels counted from 0, each row
  // by row. -1, with an error line, for a level outside the pyramid and for one whose first slice
  // number 32 bits cannot hold.
  static int32_t GetSliceStartIdx(const std::vector<tvq::DynsVideoLayer>& pyramids,
                                  int32_t pyrLevelIdx);

  // The number of the first atlas cell in tile texture n + 1; -1 when there is no such texture.
  // The count stops at the largest int32, as the configuration's own does.
  static int32_t GetTextureStartIdx(const tvq::MtsDecodeConfig& config, int32_t n);

  // Writes elements 4 to 9 from a frame's tile layout. A frame with tiles whose level lies outside
  // the pyramid, or whose slice width, cube width or slice grid is not positive, cannot be drawn:
  // the error is logged, elements 7 and 8 (but the flag) are left alone, and the answer is false.
  static bool UpdateParam(CubeTilePanoramaFSParam& param, const tvq::VideoFrameMeta& meta,
                          int32_t sliceMapWidth);
  static bool UpdateParam(CubeTileEquiPlaneFSParam& param, const tvq::VideoFrameMeta& meta,
                          int32_t sliceMapWidth);
};

}  // namespace qelrender
