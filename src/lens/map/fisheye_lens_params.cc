/*
 * Builds maps from cube faces, panoramas and flat views into the picture of a lens described by a
 * FisheyeLensParams. Each builder combines three parts: rays for the output pixels, a projector
 * from ProjectorOf that turns a ray into a picture position, and a SourceWindow that bounds,
 * scales and normalises that position. Faces and flat views go through CreateFaceMap, panoramas
 * through FillPanoramaMap. A ray that the lens does not see, or that lands outside the window,
 * becomes the entry (0, 0).
 */
#include "lens/map/fisheye_lens_params.h"

#include <algorithm>

#include "geometry/mat33.h"
#include "lens/map/fisheye_projector.h"
#include "lens/map/view_rays.h"

namespace hqc {
namespace {

using internal::FaceRays;
using internal::GridSpan;
using internal::Normalization;
using internal::SourceWindow;
using Projector = internal::FisheyeProjector<float>;

Projector ProjectorOf(const FisheyeLensParams& lens, float fov, const LensAngles& angles,
                      float roll, const float* extra) {
  // Built in the reverse of the order in which a ray is turned: the lens's angles first, then the
  // roll, then `extra` on the right, which therefore meets the ray first. Swapping calls changes
  // the result.
  cv::Matx33f rotation = cv::Matx33f::eye();
  // The projector takes z as the optical axis. With all angles 0, the added 90 lays that axis
  // along x, in the horizontal plane.
  RotateAroundY(angles.aY + 90, rotation.val);
  RotateAroundZ(angles.aZ, rotation.val);
  RotateAroundX(angles.aX, rotation.val);
  RotateAroundZ(roll, rotation.val);
  if (extra) rotation = rotation * cv::Matx33f(extra);
  // `fov` serves twice, as the view whose rim lies on the radius and as the limit of what is
  // visible. With fov 200 and radius 1500, a ray 100 degrees off the axis lands 1500 from the
  // centre, and one at 101 is dropped.
  return {{{lens.centerX, lens.centerY}, lens.radius, fov, lens.lensType}, fov, rotation};
}

bool HasKnownLayout(const FisheyeLensParams& lens) {
  return lens.layout == kLensAlone || lens.layout == kLensesSideBySide;
}

// `width` must belong to the picture in which centerX is measured. A centre exactly on the middle
// counts as right.
bool IsLeftIn(const FisheyeLensParams& lens, int width) {
  return lens.centerX < static_cast<float>(width / 2);
}

SourceWindow WindowOf(const FisheyeLensParams& lens, cv::Size source, int normalize,
                      Normalization rule) {
  SourceWindow window(source, normalize, rule);
  // For a source 5760 wide, the left lens keeps x from 0 to below 2880, the right one from 2880 to
  // below 5759.
  if (lens.layout == kLensesSideBySide) window.KeepHalf(IsLeftIn(lens, source.width));
  return window;
}

template <typename Rays>
void Fill(float* map, cv::Size size, const Rays& rays, const Projector& project,
          const SourceWindow& window) {
  internal::FillMap(map, size,
                    [&](int row, int column) { return window.Entry(project(rays(row, column))); });
}

FloatArray CreateFaceMap(cv::Size size, const FaceRays& rays, const Projector& project,
                         const SourceWindow& window) {
  FloatArray map = AllocateMap(size.width, size.height);
  // For an unknown face the allocated zeros are returned as they are.
  if (IsCubeFace(rays.face)) Fill(map.get(), size, rays, project, window);
  return map;
}

}  // namespace

FloatArray FisheyeLensParams::CreateCubeFaceMap(const LensAngles& angles, int size, float roll,
                                                const float* extra, int face) const {
  return CreateCubeFaceRegionMap(angles, size, {0, 0, size, size}, roll, extra, face);
}

FloatArray FisheyeLensParams::CreateCubeFaceRegionMap(const LensAngles& angles, int size,
                                                      const cv::Rect& region, float roll,
                                                      const float* extra, int face) const {
  // The region's corner only shifts the rays: with a corner at (100, 50), the first entry belongs
  // to column 100, row 50 of the whole face.
  return CreateFaceMap(region.size(), FaceRays::Square(face, size, region.tl()),
                       ProjectorOf(*this, fov, angles, roll, extra),
                       WindowOf(*this, {width, height}, /*normalize=*/0, Normalization::kNone));
}

FloatArray FisheyeLensParams::CreateSourceCubeFaceMap(const LensAngles& angles, int src_width,
                                                      int src_height, int size, int face,
                                                      int normalize) const {
  return CreateSourceCubeFaceMapRotated(angles, src_width, src_height, size, face, normalize,
                                        cv::Matx33f::eye().val);
}

FloatArray FisheyeLensParams::CreateSourceCubeFaceMapRotated(
    const LensAngles& angles, int src_width, int src_height, int size, int face, int normalize,
    std::span<const float, 9> extra) const {
  // Normalised entries are divided by the full size here: x 1440 in a source 5760 wide is stored
  // as 0.25.
  return CreateFaceMap({size, size}, FaceRays::Square(face, size),
                       ProjectorOf(*this, fov, angles, /*roll=*/0, extra.data()),
                       WindowOf(*this, {src_width, src_height}, normalize, Normalization::kBySize));
}

void BuildLensEquirectMap(float* map, const FisheyeLensParams& lens, const LensAngles& angles,
                          int src_width, int src_height, int width, int height, int x0, int y0,
                          int region_width, int region_height, float roll, float fov,
                          int normalize) {
  if (!HasKnownLayout(lens)) return;
  // The argument takes the place of the record's own fov, which is not read here. As it also sets
  // the scale of the circle, another value moves the samples and does not just trim the view.
  if (fov == 0) fov = static_cast<float>(hqc::GetLensFov(lens.lensType));
  SourceWindow window({src_width, src_height}, normalize, Normalization::kByLastPixelChecked);
  // Positions are found in calibration pixels. Entry scales them first and then tests the bounds,
  // which are in source pixels.
  window.ScaleFrom({lens.width, lens.height});
  // The side is judged by the calibration width, since centerX is not scaled, while the half is
  // cut from the source size.
  if (lens.layout == kLensesSideBySide) window.KeepHalf(IsLeftIn(lens, lens.width));
  const internal::PanoramaRays<float> rays({width, height}, {x0, y0, region_width, region_height},
                                           normalize);
  internal::FillPanoramaMap(map, rays, ProjectorOf(lens, fov, angles, roll, nullptr), window);
}

FloatArray CreateLensEquirectMap(const FisheyeLensParams& lens, const LensAngles& angles,
                                 int src_width, int src_height, int width, int height, int x0,
                                 int y0, int region_width, int region_height, float roll, float fov,
                                 int normalize) {
  // Covers both a given region and an empty one, which stands for the whole panorama. Entries are
  // packed by the width actually filled: a region 512 wide in a panorama of 4000 has its rows 512
  // entries apart, and the rest stays zero.
  FloatArray map = AllocateMap(std::max(width, region_width), std::max(height, region_height));
  BuildLensEquirectMap(map.get(), lens, angles, src_width, src_height, width, height, x0, y0,
                       region_width, region_height, roll, fov, normalize);
  return map;
}

FloatArray CreateFrontFaceToFisheyeMap(const FisheyeLensParams& lens, const LensAngles& angles,
                                       int src_width, int src_height, int size,
                                       std::span<const float, 9> extra, float roll, int normalize) {
  const bool left = IsLeftIn(lens, src_width);
  SourceWindow window({src_width, src_height}, normalize,
                      left ? Normalization::kByLastPixelChecked : Normalization::kByLastPixel);
  // The half is kept whatever `lens.layout` says, unlike in WindowOf.
  window.KeepHalf(left);
  return CreateFaceMap({size, size}, FaceRays::Square(kFaceNegativeX, GridSpan(size, normalize)),
                       ProjectorOf(lens, lens.fov, angles, roll, extra.data()), window);
}

FloatArray CreatePerspectiveToFisheyeMap(const FisheyeLensParams& lens, const LensAngles& angles,
                                         int src_width, int src_height, int width, int height,
                                         float view_angle, std::span<const float, 9> extra,
                                         float roll, int normalize) {
  if (!HasKnownLayout(lens)) return AllocateMap(width, height);
  const auto span_x = static_cast<float>(GridSpan(width, normalize));
  const auto span_y = static_cast<float>(GridSpan(height, normalize));
  // The last member is the width of a whole cube face in pixels, used for both axes so that pixels
  // stay square. A span of 1200 with `view_angle` 60 gives 1800, so the view covers two thirds of
  // a face. The scale is linear in the face, not in the angle: 45 covers half a face, which is
  // about 53 degrees. `view_angle` must not be 0.
  return CreateFaceMap(
      {width, height}, {kFaceNegativeX, span_x, span_y, span_x * 90 / view_angle},
      ProjectorOf(lens, lens.fov, angles, roll, extra.data()),
      WindowOf(lens, {src_width, src_height}, normalize, Normalization::kByLastPixelChecked));
}

}  // namespace hqc
