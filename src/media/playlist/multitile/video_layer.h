// The geometry of the layers of a cube-tile stream, in pixels.
#pragma once

#include <cstdint>

#include "media/playlist/cube/records.h"

namespace tvq {

inline constexpr int kCubeFaceColumns = 3;
inline constexpr int kCubeFaceRows = 2;

// The even face width at which a cube has about as many pixels as the panorama.
int32_t NominalCubeWidth(float pano_width, float pano_height);
// For a panorama twice as wide as high.
int32_t NominalCubeWidth(int32_t pano_width);

// The faces of one layer. Each is stored with an extension on every side.
struct DynsCubeInfo {
  explicit DynsCubeInfo(int32_t layer_type = kDynsLayerNone) : type(layer_type) {}

  // Derives the rest from the stored face width and the full-resolution values.
  void SetCubeFace(int32_t pano_width, int32_t cube_width_extend, int32_t cube_width_real);
  // Leaves the full-resolution values as they are.
  void SetLevel(int32_t cube_width_real, float extend_width, float resize_rate);

  bool IsValid() const;
  bool IsTiled() const { return type == kDynsLayerCubeMap || type == kDynsLayerEquiAngularCubeMap; }

  int32_t type;
  int32_t panoWidth = -1;        // At full resolution; -1 when unset.
  int32_t cubeWidthExtend = -1;  // Likewise.
  float resizeRate = 0;          // This layer's scale against the full-resolution cube.
  int32_t cubeWidthReal = 0;     // With the extension.
  float cubeWidth = 0;           // Without it.
  float extendWidth = 0;
};

// One decodable video: a pyramid level, whose slices are packed in a grid, or a background.
struct DynsVideoLayer {
  DynsVideoLayer() = default;
  // The frame is the slice grid; a side that would exceed 32 bits is 0, which makes it invalid.
  DynsVideoLayer(int32_t layer_type, const DynsVideoLayerTiled& level, int32_t slice_width,
                 const DynsCubeInfo& cube_info);
  DynsVideoLayer(const DynsVideoLayerNormal& background, int32_t pano_width,
                 int32_t cube_width_extend);
  // Stays unset unless the background is a plain panorama.
  explicit DynsVideoLayer(const DynsVideoLayerNormal& background);

  // Whether the frame is a panorama, or exactly 3 by 2 valid faces.
  bool IsValid() const;
  float GetCubeWidth() const { return cubeInfo.cubeWidth; }
  int32_t GetSliceGridCol() const { return sliceGridCol; }
  int32_t GetSliceGridRow() const { return sliceGridRow; }

  int32_t type = kDynsLayerNone;
  DynsCubeInfo cubeInfo;
  int32_t sliceGridCol = 0;  // A background has no grid and no frame rate.
  int32_t sliceGridRow = 0;
  AVRational framerate = {0, 0};
  int64_t bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
};

}  // namespace tvq
