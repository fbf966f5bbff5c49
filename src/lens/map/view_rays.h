// Private to the map builders: the ray through each pixel of a target view, as rays(row, column).
#pragma once

#include <tbb/parallel_for.h>

#include <cmath>
#include <vector>

#include "geometry/angles.h"
#include "geometry/wrap_sampling.h"
#include "lens/map/lookup_map.h"

namespace hqc::internal {

// A normalised map has its last pixel, not its far edge, at the end of the view.
inline int GridSpan(int size, int normalize) {
  return normalize == kNormalizedMap ? size - 1 : size;
}

inline double PanoramaAzimuth(int column, int span) {
  return 2 * tvq::kPi - 2 * tvq::kPi * column / span;
}

template <typename Real>
class PanoramaRays {
 public:
  // An empty region is the whole panorama.
  PanoramaRays(cv::Size panorama, cv::Rect region, int normalize) {
    if (region.width == 0 || region.height == 0) region = {{}, panorama};
    for (int i = 0; i < region.height; ++i) {
      polar_.emplace_back(tvq::kPi * (region.y + i) / GridSpan(panorama.height, normalize));
    }
    for (int j = 0; j < region.width; ++j) {
      azimuth_.emplace_back(PanoramaAzimuth(region.x + j, GridSpan(panorama.width, normalize)));
    }
  }

  cv::Size size() const { return cv::Size(azimuth_.size(), polar_.size()); }

  cv::Point3_<Real> operator()(int row, int column) const {
    const Angle& polar = polar_[row];
    const Angle& azimuth = azimuth_[column];
    return {azimuth.cosine * polar.sine, azimuth.sine * polar.sine, polar.cosine};
  }

  // The rays of `count` columns of a row from `column` on.
  template <typename Block>
  void Fill(int row, int column, int count, Block& rays) const {
    const Angle& polar = polar_[row];
    for (int i = 0; i < count; ++i) {
      const Angle& azimuth = azimuth_[column + i];
      rays.x[i] = azimuth.cosine * polar.sine;
      rays.y[i] = azimuth.sine * polar.sine;
      rays.z[i] = polar.cosine;
    }
  }

 private:
  struct Angle {
    explicit Angle(double radians) : sine(std::sin(radians)), cosine(std::cos(radians)) {}
    Real sine;
    Real cosine;
  };

  std::vector<Angle> polar_;
  std::vector<Angle> azimuth_;
};

// Rays to the plane of a cube face. With u to the right and v up, the face reaches from -1 to 1.
struct FaceRays {
  // A whole face of `span` pixels, or its part from `origin`.
  static FaceRays Square(int face, int span, cv::Point origin = {}) {
    const auto size = static_cast<float>(span);
    return {face, size - 2.0f * origin.x, size - 2.0f * origin.y, size};
  }

  cv::Point3f operator()(int row, int column) const {
    const float u = (static_cast<float>(2 * column) - span_x) / unit;
    const float v = (span_y - static_cast<float>(2 * row)) / unit;
    switch (face) {
      case kFacePositiveY:
        return {u, 1, v};
      case kFaceNegativeY:
        return {-u, -1, v};
      case kFacePositiveZ:
        return {v, u, 1};
      case kFaceNegativeZ:
        return {-v, u, -1};
      case kFaceNegativeX:
        return {-1, u, v};
      default:
        return {1, -u, v};
    }
  }

  int face;
  float span_x, span_y;  // Twice the position of the face's middle.
  float unit;            // Pixels from edge to edge of the face.
};

// Sets each entry of a packed map to entry_at(row, column).
template <typename EntryAt>
void FillMap(float* map, cv::Size size, const EntryAt& entry_at) {
  tbb::parallel_for(0, size.height, [&](int row) {
    float* out = map + ptrdiff_t{kFloatsPerEntry} * row * size.width;
    for (int column = 0; column < size.width; ++column, out += kFloatsPerEntry) {
      const cv::Point2f entry = entry_at(row, column);
      out[0] = entry.x;
      out[1] = entry.y;
    }
  });
}

}  // namespace hqc::internal
