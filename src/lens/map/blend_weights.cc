/*
 * Builds blend weights from 0 to 1 for lenses that stand in a ring, over a panorama or over a face
 * of a cube. Each map is allocated zeroed with one channel, handed to Keep and returned as a raw
 * pointer. Seam maps measure the angle between a pixel's ray and a horizontal pole. The sector and
 * face maps turn the pixel's azimuth into the lens's own frame with RingAzimuth and put it through
 * an AzimuthWindow; their creators choose the window and leave the filling to SectorWeights or
 * CubeFaceWeights.
 */
#include <algorithm>

#include "lens/map/multi_lens_map_set.h"
#include "lens/map/view_rays.h"

namespace hqc {
namespace {

constexpr float kRingSpacing = 60;

constexpr float kSeamFeather = 6;
constexpr float kSectorFeather = 4;
constexpr float kCubeFeather = 10;

// An azimuth as a lens of the ring sees it: in [0, 360), with its own axis at 180.
float RingAzimuth(float degrees, int lens) {
  // Adding 360 first keeps the sum positive for azimuths down to -180, as atan2 gives them. For
  // lens 1, azimuth 120 becomes 120 + 60 + 360 = 540, which wraps to 180, its axis.
  return std::fmod(degrees + kRingSpacing * static_cast<float>(lens) + 360, 360.0f);
}

// 1 within the hemisphere about `pole`, fading out across its rim.
float HemisphereWeight(const cv::Point3f& pole, const cv::Point3f& ray) {
  // Both vectors must have unit length, so that the dot product is a cosine. Rounding can carry it
  // past 1, where acos gives NaN, hence the clamp.
  const double degrees = tvq::ToDegrees(std::acos(std::clamp(pole.dot(ray), -1.0f, 1.0f)));
  // Gives 1 up to 87 degrees from the pole, 0.5 at 90 and 0 from 93 on.
  return std::clamp(0.5f - static_cast<float>(degrees - 90) / kSeamFeather, 0.0f, 1.0f);
}

// The front, -x, turned back by `degrees`.
cv::Point3f HorizontalPole(float degrees) {
  const cv::Matx33f turn = RotZ(degrees);
  return {-turn(0, 0), -turn(0, 1), 0};
}

}  // namespace

// Rises from `start` and falls to `end`, each over `feather` degrees.
struct MultiLensMapSet::AzimuthWindow {
  // There is no wrap at 360, so a window has to lie within one turn. With {178, 242, 4}, 180 gives
  // 0.5 and 182 to 238 give 1.
  float operator()(float degrees) const {
    return std::clamp(std::min(degrees - start, end - degrees) / feather, 0.0f, 1.0f);
  }

  float start, end, feather;
};

float* MultiLensMapSet::CreateSeamWeightMap(int lens, int normalize) {
  const float spacing = 360.0f / static_cast<float>(lenses.size());
  // Hemispheres whose poles are 2 * narrowing apart share a wedge one spacing wide. Six lenses
  // give spacing 60, narrowing 60 and poles 120 apart.
  const float narrowing = (180 - spacing) / 2;
  const cv::Point3f left_pole = HorizontalPole(static_cast<float>(lens) * spacing + narrowing);
  const cv::Point3f right_pole = HorizontalPole(static_cast<float>(lens) * spacing - narrowing);
  const internal::PanoramaRays<float> rays({outputWidth, outputHeight}, {}, normalize);
  const int span = internal::GridSpan(outputWidth, normalize);

  float* weights = Keep(AllocateMap(outputWidth, outputHeight, 1));
  tbb::parallel_for(0, outputHeight, [&](int row) {
    float* out = weights + ptrdiff_t{row} * outputWidth;
    for (int column = 0; column < outputWidth; ++column) {
      // Azimuths from a half turn up to, not including, the whole turn of column 0.
      const bool left = column > 0 && 2 * column <= span;
      out[column] = HemisphereWeight(left ? left_pole : right_pole, rays(row, column));
    }
  });
  return weights;
}

float* MultiLensMapSet::CreateSectorWeightMap(int lens, int normalize) {
  return SectorWeights(lens, normalize, {178, 242, kSectorFeather});
}

// Falls from 178 to 182, just where the window of CreateSectorWeightMap rises, so for one lens the
// two add up to 1 there.
float* MultiLensMapSet::CreateSectorWeightMapPrev(int lens, int normalize) {
  return SectorWeights(lens, normalize, {118, 182, kSectorFeather});
}

float* MultiLensMapSet::SectorWeights(int lens, int normalize, const AzimuthWindow& window) {
  float* weights = Keep(AllocateMap(outputWidth, outputHeight, 1));
  // The azimuth depends on the column alone, so one line is computed and copied into each row.
  std::vector<float> line;
  for (int column = 0; column < outputWidth; ++column) {
    const double azimuth =
        internal::PanoramaAzimuth(column, internal::GridSpan(outputWidth, normalize));
    line.push_back(window(RingAzimuth(static_cast<float>(tvq::ToDegrees(azimuth)), lens)));
  }
  for (int row = 0; row < outputHeight; ++row) std::ranges::copy(line, weights + row * line.size());
  return weights;
}

float* MultiLensMapSet::CreateCubeFaceWeightMap(int lens, int face, int variant) {
  // Windows 70 wide on axes 60 apart overlap by 10, the feather, so the weights of neighbours add
  // up to 1.
  if (variant == 0) return CubeFaceWeights(lens, face, {145, 215, kCubeFeather});
  // Even lenses stand 120 apart, so a window of 130 keeps the same overlap. Odd ones get the zeros
  // below.
  if (variant == 1 && lens % 2 == 0) return CubeFaceWeights(lens, face, {115, 245, kCubeFeather});
  return Keep(AllocateMap(outputWidth, outputWidth, 1));
}

// Together with the Left window this makes up the 115 to 245 one: both are 0.5 at 180.
float* MultiLensMapSet::CreateCubeFaceWeightMapRight(int lens, int face) {
  return CubeFaceWeights(lens, face, {175, 245, kCubeFeather});
}

float* MultiLensMapSet::CreateCubeFaceWeightMapLeft(int lens, int face) {
  return CubeFaceWeights(lens, face, {115, 185, kCubeFeather});
}

float* MultiLensMapSet::CubeFaceWeights(int lens, int face, const AzimuthWindow& window) {
  const int size = outputWidth;
  float* weights = Keep(AllocateMap(size, size, 1));
  if (!IsCubeFace(face)) return weights;
  const auto rays = internal::FaceRays::Square(face, size);
  tbb::parallel_for(0, std::min(size, outputHeight), [&](int row) {
    for (int column = 0; column < size; ++column) {
      const cv::Point3f ray = rays(row, column);
      // Only the ratio of y to x counts, so the ray needs no unit length.
      const auto azimuth = static_cast<float>(tvq::ToDegrees(std::atan2(ray.y, ray.x)));
      weights[ptrdiff_t{row} * size + column] = window(RingAzimuth(azimuth, lens));
    }
  });
  return weights;
}

}  // namespace hqc
