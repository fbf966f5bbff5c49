/*
 * Computes the sizes of cube faces and stream layers and judges whether they fit together.
 * NominalCubeWidth() gives the face at full resolution, against which SetCubeFace() measures a
 * stored face to find its rate and extension. The constructors accept unusable sizes, so a layer
 * has to be checked with IsValid() before its numbers are relied on.
 */
#include "media/playlist/multitile/video_layer.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace tvq {
namespace {

constexpr double kWidthTolerance = 1e-5;

// The pixels of `count` slices side by side; 0 when they would exceed 32 bits.
int32_t SlicesLength(int32_t slice_width, int32_t count) {
  const int64_t length = int64_t{slice_width} * count;
  return std::in_range<int32_t>(length) ? static_cast<int32_t>(length) : 0;
}

}  // namespace

int32_t NominalCubeWidth(float pano_width, float pano_height) {
  // Six faces share the panorama's area. For 3840 by 1920 that is 1228800 pixels each, a side of
  // about 1108.5, rounded to 1109 and then raised to the even 1110.
  const float face_area = pano_height * pano_width / (kCubeFaceColumns * kCubeFaceRows);
  const auto width = static_cast<int32_t>(std::sqrt(face_area) + 0.5f);
  return width + width % 2;
}

int32_t NominalCubeWidth(int32_t pano_width) {
  const auto width = static_cast<float>(pano_width);
  return NominalCubeWidth(width, width * 0.5f);
}

void DynsCubeInfo::SetCubeFace(int32_t pano_width, int32_t cube_width_extend,
                               int32_t cube_width_real) {
  panoWidth = pano_width;
  cubeWidthExtend = cube_width_extend;
  const int64_t full_width = NominalCubeWidth(pano_width) + int64_t{2} * cube_width_extend;
  // With a nominal width of 1110 and an extension of 3, a stored face of 782 gives 782 / 1116,
  // about 0.7007, and the extension shrinks to about 2.1.
  const float rate = static_cast<float>(cube_width_real) / static_cast<float>(full_width);
  SetLevel(cube_width_real, static_cast<float>(cube_width_extend) * rate, rate);
}

void DynsCubeInfo::SetLevel(int32_t cube_width_real, float extend_width, float resize_rate) {
  cubeWidthReal = cube_width_real;
  extendWidth = extend_width;
  resizeRate = resize_rate;
  cubeWidth = static_cast<float>(cube_width_real) - 2 * extend_width;
}

bool DynsCubeInfo::IsValid() const {
  if (!IsTiled()) return type == kDynsLayerPanorama;
  // Comparisons with NaN are false, so a width spoilt by a division by zero is refused as well.
  return cubeWidthReal > 0 && cubeWidth > kWidthTolerance &&
         cubeWidthReal >= cubeWidth - kWidthTolerance;
}

// Overlaps count in each slice, so 14 columns of 256 make a width of 3584 even where the frame
// itself has 3348 pixels.
DynsVideoLayer::DynsVideoLayer(int32_t layer_type, const DynsVideoLayerTiled& level,
                               int32_t slice_width, const DynsCubeInfo& cube_info)
    : type(layer_type),
      cubeInfo(cube_info),
      sliceGridCol(level.sliceGridCol),
      sliceGridRow(level.sliceGridRow),
      bitrate(level.bitrate),
      width(SlicesLength(slice_width, level.sliceGridCol)),
      height(SlicesLength(slice_width, level.sliceGridRow)) {}

DynsVideoLayer::DynsVideoLayer(const DynsVideoLayerNormal& background, int32_t pano_width,
                               int32_t cube_width_extend)
    : type(background.projectionType),
      cubeInfo(type),
      bitrate(background.bitrate),
      width(background.width),
      height(background.height) {
  // The stored width spans three faces; whether the height agrees with it is left to IsValid().
  if (cubeInfo.IsTiled()) {
    cubeInfo.SetCubeFace(pano_width, cube_width_extend, width / kCubeFaceColumns);
  }
}

DynsVideoLayer::DynsVideoLayer(const DynsVideoLayerNormal& background) {
  if (background.projectionType != kDynsLayerPanorama) return;
  type = kDynsLayerPanorama;
  bitrate = background.bitrate;
  width = background.width;
  height = background.height;
}

bool DynsVideoLayer::IsValid() const {
  if (width <= 0 || height <= 0) return false;
  // A panorama has no faces, so `cubeInfo` is not consulted.
  if (type == kDynsLayerPanorama) return true;
  // Faces must be whole and square: 1536 by 1024 gives 512 both ways, while 1536 by 768 gives 512
  // and 384 and is refused.
  return width % kCubeFaceColumns == 0 && height % kCubeFaceRows == 0 &&
         width / kCubeFaceColumns == height / kCubeFaceRows && cubeInfo.IsValid();
}

}  // namespace tvq
