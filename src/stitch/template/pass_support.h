// Private to the blend passes: where an output pixel lies on the map, which lenses cover it, and
// how its mean becomes a pixel value.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "geometry/bilinear_samplers.h"
#include "stitch/template/template_blender_impl.h"

namespace tvq::stitcher::internal {

inline constexpr float kTwoPiF = 6.2831855f;

// A 3x3 rotation read once into nine floats; anything else is no rotation.
struct Rotation9 {
  explicit Rotation9(const cv::Mat& rotation) {
    if (rotation.rows != 3 || rotation.cols != 3 || rotation.channels() != 1) return;
    cv::Mat r;
    rotation.convertTo(r, CV_32F);
    for (int i = 0; i < 9; ++i) m[i] = r.at<float>(i / 3, i % 3);
    on = true;
  }

  bool on = false;
  std::array<float, 9> m = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// Moves a map position to where the rotated direction of that position lies. x comes out in
// (0, mapWidth], y in [0, mapHeight - 1].
inline void RotateMapPoint(const SampledImage& sphere, const float* r, int mapWidth, int mapHeight,
                           float& x, float& y) {
  cv::Vec3f d(0, 0, 0);
  SampleBilinearAt<SamplerMode(2, 0)>(sphere, {x, y}, d, 3);
  const float X = r[0] * d[0] + r[1] * d[1] + r[2] * d[2];
  const float Y = r[3] * d[0] + r[4] * d[1] + r[5] * d[2];
  const float Z = r[6] * d[0] + r[7] * d[1] + r[8] * d[2];
  const float l = std::sqrt(X * X + Y * Y + Z * Z);
  if (!(l > 0)) return;
  const float theta = std::fmod(std::atan2(Y / l, X / l) + kTwoPiF, kTwoPiF);
  x = (kTwoPiF - theta) / kTwoPiF * static_cast<float>(mapWidth);
  const double z = std::clamp(static_cast<double>(Z / l), -1.0, 1.0);
  y = static_cast<float>(std::acos(z) / std::numbers::pi * (mapHeight - 1));
}

// The lens-coverage bits of the four mask bytes around (x, y): x wraps, y is clamped, so rotated
// and cube positions at or beyond the right edge read the first columns.
inline int CoverageBits(const cv::Mat& mask, float x, float y) {
  if (mask.empty()) return 0;
  const int cols = mask.cols;
  const int rows = mask.rows;
  int x0 = std::isfinite(x) ? static_cast<int>(x) % cols : 0;
  if (x0 < 0) x0 += cols;
  const int x1 = x0 + 1 >= cols ? 0 : x0 + 1;
  const int y0 = std::isfinite(y) ? std::clamp(static_cast<int>(y), 0, rows - 1) : 0;
  const int y1 = std::min(y0 + 1, rows - 1);
  const uchar* top = mask.ptr<uchar>(y0);
  const uchar* bottom = mask.ptr<uchar>(y1);
  return top[x0] | top[x1] | bottom[x0] | bottom[x1];
}

// The position of a stacked-map entry inside its own lens's picture.
inline cv::Vec2f LensPosition(const cv::Vec2f& uv, int arrangement) {
  const auto unpack = [](float v) { return v > 0.5f ? static_cast<float>((v - 0.5) * 2) : v * 2; };
  if (arrangement == kArrangeSideBySide) return {unpack(uv[0]), uv[1]};
  if (arrangement == kArrangeStacked) return {uv[0], unpack(uv[1])};
  return uv;
}

// Adds 0.5 and truncates, unclamped: means of in-range values stay in range.
template <typename E>
E Truncate(float mean) {
  return static_cast<E>(static_cast<int>(mean + 0.5f));
}

// Adds 0.5, rounds half to even, and saturates to the element's range.
template <typename E>
E Round(float mean) {
  const float v = std::nearbyint(mean + 0.5f);
  constexpr auto high = static_cast<float>(std::numeric_limits<E>::max());
  return static_cast<E>(v > 0 ? (v < high ? v : high) : 0);
}

// Where the rows of a pass sample the map.
class PassFrame {
 public:
  PassFrame(const TemplateBlenderImpl& blender, const cv::Mat& output, const cv::Mat& rotation,
            const cv::Mat& mask, int mapWidth, int mapHeight)
      : blender_(blender),
        sphere_(blender.sphereMap),
        mask_(mask),
        rotation_(rotation),
        map_width_(mapWidth),
        map_height_(mapHeight),
        sx_(static_cast<float>(mapWidth) / static_cast<float>(output.cols)),
        sy_(output.rows > 1
                ? static_cast<float>(mapHeight - 1) / static_cast<float>(output.rows - 1)
                : 0.0f) {}

  bool aborted() const { return blender_.abortFlag.load() != 0; }

  void position(int r, int c, float& x, float& y) const {
    x = static_cast<float>(c) * sx_;
    y = static_cast<float>(r) * sy_;
    if (rotation_.on) RotateMapPoint(sphere_, rotation_.m.data(), map_width_, map_height_, x, y);
  }

  int coverage(float x, float y) const { return CoverageBits(mask_, x, y); }

 private:
  const TemplateBlenderImpl& blender_;
  SampledImage sphere_;
  const cv::Mat& mask_;
  Rotation9 rotation_;
  int map_width_;
  int map_height_;
  float sx_;
  float sy_;
};

}  // namespace tvq::stitcher::internal
