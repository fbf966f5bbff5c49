// Private to the blend passes: where an output pixel lies on the map, which lenses cover it, and
// how its mean becomes a pixel value.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>
#include <vector>

#include "base/log.h"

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
inline int CoverageBits(const SampledImage& mask, float x, float y) {
  const int cols = mask.cols;
  const int rows = mask.rows;
  if (mask.data == nullptr || rows <= 0 || cols <= 0) return 0;
  int x0 = std::isfinite(x) ? static_cast<int>(x) : 0;
  // The remainder of a column already in range is the column itself.
  if (x0 < 0 || x0 >= cols) {
    x0 %= cols;
    if (x0 < 0) x0 += cols;
  }
  const int x1 = x0 + 1 >= cols ? 0 : x0 + 1;
  const int y0 = std::isfinite(y) ? std::clamp(static_cast<int>(y), 0, rows - 1) : 0;
  const int y1 = std::min(y0 + 1, rows - 1);
  const uchar* top = mask.data + static_cast<size_t>(y0) * mask.step;
  const uchar* bottom = mask.data + static_cast<size_t>(y1) * mask.step;
  return top[x0] | top[x1] | bottom[x0] | bottom[x1];
}

inline int CoverageBits(const cv::Mat& mask, float x, float y) {
  if (mask.empty()) return 0;
  return CoverageBits(SampledImage(mask), x, y);
}

// The position of lens `lens`'s map entry inside that lens's own picture. The lens decides the
// half, not the value: an entry of lens 1 that reaches past the middle of the frame lies beyond
// lens 1's near edge, not at its far one.
inline cv::Vec2f LensPosition(const cv::Vec2f& uv, int arrangement, int lens) {
  const auto unpack = [lens](float v) {
    return lens == 0 ? v * 2 : static_cast<float>((v - 0.5) * 2);
  };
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

  // Whether output pixels fall exactly on map entries: no rotation and the map's size.
  bool onGrid() const { return !rotation_.on && sx_ == 1.0f && sy_ == 1.0f; }

 private:
  const TemplateBlenderImpl& blender_;
  SampledImage sphere_;
  // The mask as the per-pixel coverage test reads it.
  SampledImage mask_;
  Rotation9 rotation_;
  int map_width_;
  int map_height_;
  float sx_;
  float sy_;
};

inline constexpr int kMapMode = SamplerMode(2, 0);    // map pixels, x wrapped
inline constexpr int kImageMode = SamplerMode(0, 1);  // normalised, clamped

struct LensViews {
  std::vector<cv::Mat> holders;  // keeps the views' headers alive
  std::vector<SampledImage> map, alpha, gain, image;
};

// `gains` may be empty: gain 1 then.
inline LensViews ViewsOf(const std::vector<cv::Mat>& inputs, const cv::Mat& map,
                         const cv::Mat& alpha, const cv::Mat& gains,
                         const std::vector<cv::Rect>& rects, int count) {
  LensViews views;
  views.holders.reserve(3 * static_cast<size_t>(count));
  const cv::Mat none;
  for (int k = 0; k < count; ++k) {
    const auto& m = views.holders.emplace_back(map(rects[k]));
    views.map.emplace_back(m);
    const auto& a = views.holders.emplace_back(alpha.empty() ? none : alpha(rects[k]));
    views.alpha.emplace_back(a);
    const auto& g = views.holders.emplace_back(gains.empty() ? none : gains(rects[k]));
    views.gain.emplace_back(g);
    views.image.emplace_back(inputs[k]);
  }
  return views;
}

// One weighted mean per pixel. `contribute(p, g)` is a lens's value of one channel, and
// `store(x, y, mean, out)` writes the pixel.
// The entry at (row, column) of an image of at least that size.
template <typename T>
const T& EntryAt(const SampledImage& image, int row, int column) {
  return reinterpret_cast<const T*>(image.data + static_cast<size_t>(row) * image.step)[column];
}

template <typename E, int N, typename Contribute, typename Store, typename Locate = std::nullptr_t>
void BlendRows(const PassFrame& frame, cv::Mat& output, const LensViews& views, int count,
               Contribute contribute, Store store, Locate locate = nullptr) {
  // On the map's own grid every map and alpha sample is the entry itself: read it directly.
  const bool on_grid = std::is_same_v<Locate, std::nullptr_t> && frame.onGrid();
  runRows(0, output.rows, [&](int r) {
    if (frame.aborted()) return;
    auto* out = output.ptr<cv::Vec<E, N>>(r);
    for (int c = 0; c < output.cols; ++c) {
      float x, y;
      if constexpr (std::is_same_v<Locate, std::nullptr_t>) {
        frame.position(r, c, x, y);
      } else {
        locate(r, c, x, y);
      }
      const int bits = frame.coverage(x, y);
      float sum[N] = {};
      float weight = 0;
      for (int k = 0; k < count; ++k) {
        if (!(bits & (1 << k))) continue;
        cv::Vec<float, 1> w(0.0f);
        cv::Vec2f uv(0, 0);
        cv::Vec3f g(1, 1, 1);
        const bool gained = views.gain[k].rows > 0;
        if (on_grid) {
          w[0] = EntryAt<float>(views.alpha[k], r, c);
          if (!(w[0] > 0)) continue;
          uv = EntryAt<cv::Vec2f>(views.map[k], r, c);
          if (gained) g = EntryAt<cv::Vec3f>(views.gain[k], r, c);
        } else {
          SampleBilinearAt<kMapMode>(views.alpha[k], {x, y}, w, 1);
          if (!(w[0] > 0)) continue;
          SampleBilinearAt<kMapMode>(views.map[k], {x, y}, uv, 2);
          if (gained) SampleBilinearAt<kMapMode>(views.gain[k], {x, y}, g, 3);
        }
        cv::Vec<E, N> p = cv::Vec<E, N>::all(0);
        SampleBilinearAt<kImageMode>(views.image[k], uv, p, N);
#pragma GCC unroll 4
        for (int ch = 0; ch < N; ++ch) {
          sum[ch] += contribute(static_cast<float>(p[ch]), g[std::min(ch, 2)]) * w[0];
        }
        weight += w[0];
      }
      if (!(weight > 0)) weight = 1;
      float mean[N];
      for (int ch = 0; ch < N; ++ch) mean[ch] = sum[ch] / weight;
      store(x, y, mean, out[c]);
    }
  });
}

template <typename E, int N>
auto TruncatingStore() {
  return [](float, float, const float* mean, cv::Vec<E, N>& out) {
    for (int ch = 0; ch < N; ++ch) out[ch] = Truncate<E>(mean[ch]);
  };
}

template <typename E, int N>
auto RoundingStore() {
  return [](float, float, const float* mean, cv::Vec<E, N>& out) {
    for (int ch = 0; ch < N; ++ch) out[ch] = Round<E>(mean[ch]);
  };
}

// Calls `body` with a value of the output's pixel type among the listed ones; false for another.
template <typename... Pixels, typename Body>
bool WithOutputType(int type, Body&& body) {
  return ((type == cv::traits::Type<Pixels>::value ? (body(Pixels{}), true) : false) || ...);
}

inline int NotServed() {
  LOG(V) << "hqc: not supported outImage type!";
  return -1;
}

}  // namespace tvq::stitcher::internal
