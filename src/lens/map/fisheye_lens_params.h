// Maps into the picture of a lens that is described by a record. See lookup_map.h for the
// conventions.
//
// A ray is turned by the extra matrix, then by the extra roll about z, then by the lens's angles.
// Where the picture holds two lenses, samples stay in the half that has the lens's centre.
#pragma once

#include <span>

#include "lens/map/lookup_map.h"
#include "lens/offset/lens_rotation.h"

namespace hqc {

enum LensLayout : int { kLensAlone = 1, kLensesSideBySide = 2 };

struct FisheyeLensParams {
  // A face of `size` pixels, or a region of it, in pixels of the calibration picture. `extra` may
  // be null. These four give zeros for a number that is no CubeFace.
  FloatArray CreateCubeFaceMap(const LensAngles& angles, int size, float roll, const float* extra,
                               int face) const;
  FloatArray CreateCubeFaceRegionMap(const LensAngles& angles, int size, const cv::Rect& region,
                                     float roll, const float* extra, int face) const;

  // For a source picture in which the circle lies as it is, unscaled. Normalised entries are
  // fractions of the source size.
  FloatArray CreateSourceCubeFaceMap(const LensAngles& angles, int src_width, int src_height,
                                     int size, int face, int normalize) const;
  FloatArray CreateSourceCubeFaceMapRotated(const LensAngles& angles, int src_width, int src_height,
                                            int size, int face, int normalize,
                                            std::span<const float, 9> extra) const;

  float fov = 0;
  float centerX = 0, centerY = 0;
  float radius = 0;  // At half the field of view.
  int width = 0, height = 0;
  int lensType = 0;
  int auxWidth = 0, auxHeight = 0;  // No builder reads them.
  int layout = kLensesSideBySide;
};

// As BuildEquirectToFisheyeMap, in single precision. Writes nothing for an unknown layout. The
// created map has room for the whole panorama whatever the region.
void BuildLensEquirectMap(float* map, const FisheyeLensParams& lens, const LensAngles& angles,
                          int src_width, int src_height, int width, int height, int x0, int y0,
                          int region_width, int region_height, float roll, float fov,
                          int normalize);
FloatArray CreateLensEquirectMap(const FisheyeLensParams& lens, const LensAngles& angles,
                                 int src_width, int src_height, int width, int height, int x0,
                                 int y0, int region_width, int region_height, float roll, float fov,
                                 int normalize);

// In the two below the circle is not scaled, and normalised entries are fractions of the source
// size less 1.

// The front face of a cube, from a source that always holds two lenses.
FloatArray CreateFrontFaceToFisheyeMap(const FisheyeLensParams& lens, const LensAngles& angles,
                                       int src_width, int src_height, int size,
                                       std::span<const float, 9> extra, float roll, int normalize);

// A flat view to the front that is `view_angle` / 90 cube faces wide. Zeros for an unknown layout.
FloatArray CreatePerspectiveToFisheyeMap(const FisheyeLensParams& lens, const LensAngles& angles,
                                         int src_width, int src_height, int width, int height,
                                         float view_angle, std::span<const float, 9> extra,
                                         float roll, int normalize);

}  // namespace hqc
