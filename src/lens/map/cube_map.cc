/*
 * Finds, for each pixel of a square cube face, the place in a panorama that its ray points to.
 * FaceRays supplies the rays, a matrix turns them, and PanoramaPosition converts a unit ray to a
 * column and a row. Each Create function allocates a map and has its Build counterpart fill it.
 */
#include "lens/map/cube_map.h"

#include <algorithm>

#include "lens/map/view_rays.h"

namespace hqc {
namespace {

using internal::FaceRays;

cv::Point3f Normalized(const cv::Point3f& ray) { return ray / std::sqrt(ray.dot(ray)); }

cv::Point2f PanoramaPosition(const cv::Point3f& unit_ray, int width, int height) {
  // Columns run against the azimuth: at width 4000, azimuth 0 gives column 0, 90 gives 3000 and
  // 180 gives 2000.
  const double turns = 1 - std::atan2(unit_ray.y, unit_ray.x) / (2 * tvq::kPi);
  const auto column = static_cast<float>(std::fmod(turns * width + width, width));
  const double row = std::acos(std::clamp(unit_ray.z, -1.0f, 1.0f)) * (height / tvq::kPi);
  // Rounding can carry a column up to the width. Columns wrap round; rows end at the pole.
  return {column < static_cast<float>(width) ? column : 0,
          static_cast<float>(std::min(row, height - 1.0))};
}

}  // namespace

void BuildCubeFaceToEquirectMap(float* map, int width, int height, int size, int face,
                                const float* rotation) {
  if (!IsCubeFace(face)) return;
  const FaceRays rays = FaceRays::Square(face, size);
  const cv::Matx33f turn = rotation ? cv::Matx33f(rotation) : cv::Matx33f::eye();
  internal::FillMap(map, {size, size}, [&](int row, int column) {
    // Normalised before the turn, so `rotation` must keep lengths: PanoramaPosition reads z as a
    // cosine.
    return PanoramaPosition(turn * Normalized(rays(row, column)), width, height);
  });
}

// For a number that is no CubeFace the map comes back as allocated, all zeros.
FloatArray CreateCubeFaceToEquirectMap(int width, int height, int size, int face,
                                       const float* rotation) {
  FloatArray map = AllocateMap(size, size);
  BuildCubeFaceToEquirectMap(map.get(), width, height, size, face, rotation);
  return map;
}

void BuildFrontFaceToEquirectMap(float* map, int width, int height, int size,
                                 std::span<const float, 9> rotation, int to_edges) {
  const FaceRays rays = FaceRays::Square(kFaceNegativeX, internal::GridSpan(size, to_edges));
  const cv::Matx33f turn(rotation.data());
  internal::FillMap(map, {size, size}, [&](int row, int column) {
    // Normalised after the turn, so a positive scale factor in the matrix cancels out.
    return PanoramaPosition(Normalized(turn * rays(row, column)), width, height);
  });
}

FloatArray CreateFrontFaceToEquirectMap(int width, int height, int size,
                                        std::span<const float, 9> rotation, int to_edges) {
  FloatArray map = AllocateMap(size, size);
  BuildFrontFaceToEquirectMap(map.get(), width, height, size, rotation, to_edges);
  return map;
}

}  // namespace hqc
