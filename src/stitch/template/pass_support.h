// Private to the blend passes: where an output pixel lies on the map, which lenses cover it, and
// how its mean becomes a pixel value.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>
#include <vector>

#include "base/log.h"

#include "geometry/bilinear_samplers.h"
#include "stitch/template/plain_blend_wide.h"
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
  // The second taps are the truncations of x + 1 and y + 1: one past the first, or two where the
  // float sum rounds up to the next whole number (x just below one, as 1.99999988).
  const bool x_finite = std::isfinite(x), y_finite = std::isfinite(y);
  // Past an int's range a column is its float remainder, which wraps as the column does, and a
  // row lies beyond the first or the last.
  constexpr float kIntRange = 2147483520.0f;  // the largest float below 2^31
  if (x_finite && !(std::fabs(x) < kIntRange)) x = std::fmod(x, static_cast<float>(cols));
  if (y_finite && !(std::fabs(y) < kIntRange)) y = y > 0 ? static_cast<float>(rows) : -1.0f;
  int x0 = x_finite ? static_cast<int>(x) : 0;
  int x1 = 0;
  // The remainder of a column already in range is the column itself.
  if (x0 < 0 || x0 >= cols) {
    x0 %= cols;
    if (x0 < 0) x0 += cols;
    x1 = x0 + 1;
  } else {
    x1 = x_finite ? static_cast<int>(x + 1.0f) : x0 + 1;
  }
  if (x1 >= cols) x1 = 0;
  const int y_tap = y_finite ? static_cast<int>(y) : 0;
  const int y0 = std::clamp(y_tap, 0, rows - 1);
  const int y1 = std::min(y_finite && y0 == y_tap ? static_cast<int>(y + 1.0f) : y0 + 1, rows - 1);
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

// Adds 0.5 and truncates, unclamped: means of in-range values stay in range. A mean that is no
// number (an infinite weight) or lies past an int (sums that overflowed under weights no
// calibration gives) has no int of its own; it becomes the processor's indefinite integer, INT_MIN,
// as in the four-pixel conversion of the grid's runs, so its element is 0.
template <typename E>
E Truncate(float mean) {
  const float v = mean + 0.5f;
  constexpr float kIntLimit = 2147483648.0f;  // 2^31
  return static_cast<E>(std::fabs(v) < kIntLimit ? static_cast<int>(v) : INT_MIN);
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

  const SampledImage& mask() const { return mask_; }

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

// The entry at (row, column) of an image of at least that size.
template <typename T>
const T& EntryAt(const SampledImage& image, int row, int column) {
  return reinterpret_cast<const T*>(image.data + static_cast<size_t>(row) * image.step)[column];
}

// The sample of a float view at its entry (row, column) itself, as SampleBilinearAt<kMapMode>
// gives it there: weight 1 on the entry and 0 on its right, lower and lower-right neighbours, whose
// products still carry a neighbour that is not finite into the sum. The view holds the entry.
template <int N>
[[gnu::always_inline]] inline cv::Vec<float, N> SampleOnEntry(const SampledImage& image, int row,
                                                              int column) {
  const int right = column + 1 >= image.cols ? 0 : column + 1;
  const int below = std::min(row + 1, image.rows - 1);
  const float* top = &EntryAt<float>(image, row, 0);
  const float* bottom = &EntryAt<float>(image, below, 0);
  cv::Vec<float, N> out;
  for (int ch = 0; ch < N; ++ch) {
    out[ch] =
        ((top[right * N + ch] * 0.0f + top[column * N + ch]) + bottom[column * N + ch] * 0.0f) +
        bottom[right * N + ch] * 0.0f;
  }
  return out;
}

// Whether `count` floats from `values` are all finite.
inline bool AllFinite(const float* values, int count) {
  int i = 0;
#if CV_SIMD128
  const auto exponent = cv::v_setall_u32(0x7f800000u);
  auto infinite = cv::v_setzero_u32();
  for (; i + 4 <= count; i += 4) {
    const auto bits = cv::v_reinterpret_as_u32(cv::v_load(values + i)) & exponent;
    infinite = infinite | (bits == exponent);
  }
  if (cv::v_check_any(infinite)) return false;
#endif
  for (; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

// Whether the entries that samples of a float view of N channels read at the entries of rows
// [first, last), from column `start` on, `n` of them, are all finite: those of the rows and the
// one below, each with the next column, or the first past the last. Then each sample is the entry
// itself.
template <int N>
bool FiniteOnEntries(const SampledImage& image, int first, int last, int start, int n) {
  const int past = start + n >= image.cols ? 0 : start + n;
  for (int r = first; r <= std::min(last, image.rows - 1); ++r) {
    const float* entries = &EntryAt<float>(image, r, 0);
    if (!AllFinite(entries + start * N, n * N) || !AllFinite(entries + past * N, N)) return false;
  }
  return true;
}

// Whether every view that a pass reads at the output's pixels holds them all.
inline bool ViewsHold(const LensViews& views, int count, const cv::Mat& output) {
  const auto holds = [&](const SampledImage& view) {
    return view.rows >= output.rows && view.cols >= output.cols;
  };
  for (int k = 0; k < count; ++k) {
    if (!holds(views.alpha[k]) || !holds(views.map[k])) return false;
    if (views.gain[k].rows > 0 && !holds(views.gain[k])) return false;
  }
  return true;
}

// One weighted mean per pixel. `contribute(p, g)` is a lens's value of one channel, and
// `store(x, y, mean, out)` writes the pixel.
template <typename E, int N, typename Contribute, typename Store, typename Locate = std::nullptr_t>
void BlendRows(const PassFrame& frame, cv::Mat& output, const LensViews& views, int count,
               Contribute contribute, Store store, Locate locate = nullptr) {
  // On the map's own grid every map, alpha and gain sample falls on an entry.
  const bool on_grid =
      std::is_same_v<Locate, std::nullptr_t> && frame.onGrid() && ViewsHold(views, count, output);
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
          w = SampleOnEntry<1>(views.alpha[k], r, c);
          if (!(w[0] > 0)) continue;
          uv = SampleOnEntry<2>(views.map[k], r, c);
          if (gained) g = SampleOnEntry<3>(views.gain[k], r, c);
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

#if CV_SIMD128
// Four normalised, clamped lens positions as SampleBilinearAt places and weighs them.
struct FourSamples {
  alignas(16) int x0[4], x1[4], y0[4], y1[4];
  alignas(16) float w00[4], w10[4], w01[4], w11[4];
};

[[gnu::always_inline]] inline void ClampFour(cv::v_float32x4& v, int size, cv::v_int32x4& first,
                                             cv::v_int32x4& second) {
  const auto last = cv::v_setall_f32(static_cast<float>(size) - 1);
  v = cv::v_select(v < last, v, last);  // NaN lands on the last index.
  v = cv::v_select(v > cv::v_setzero_f32(), v, cv::v_setzero_f32());
  first = cv::v_trunc(v);
  second = cv::v_min(first + cv::v_setall_s32(1), cv::v_setall_s32(size - 1));
}

[[gnu::always_inline]] inline void PlaceFour(const SampledImage& image, const cv::Vec2f* entries,
                                             FourSamples& s) {
  cv::v_float32x4 x, y;
  cv::v_load_deinterleave(&entries[0][0], x, y);
  x = x * cv::v_setall_f32(static_cast<float>(image.cols));
  y = y * cv::v_setall_f32(static_cast<float>(image.rows));
  cv::v_int32x4 x0, x1, y0, y1;
  ClampFour(x, image.cols, x0, x1);
  ClampFour(y, image.rows, y0, y1);
  const auto ones = cv::v_setall_f32(1);
  const auto a = (ones - x) + cv::v_cvt_f32(x0);
  const auto b = (ones - y) + cv::v_cvt_f32(y0);
  const auto w00 = b * a;
  cv::v_store_aligned(s.x0, x0);
  cv::v_store_aligned(s.x1, x1);
  cv::v_store_aligned(s.y0, y0);
  cv::v_store_aligned(s.y1, y1);
  cv::v_store_aligned(s.w00, w00);
  cv::v_store_aligned(s.w10, b - w00);
  cv::v_store_aligned(s.w01, a - w00);
  cv::v_store_aligned(s.w11, ((ones - a) - b) + w00);
}

// Lane i of `s` sampled, each channel truncated to E and back to float, as a sample stored in
// the pixel type and read again.
template <typename E, int N>
[[gnu::always_inline]] inline cv::v_float32x4 SampleLane(const SampledImage& image,
                                                         const FourSamples& s, int i) {
  const auto* top =
      reinterpret_cast<const E*>(image.data + static_cast<size_t>(s.y0[i]) * image.step);
  const auto* bottom =
      reinterpret_cast<const E*>(image.data + static_cast<size_t>(s.y1[i]) * image.step);
  const bool padded = (N == 3 || sizeof(E) == 2) && std::max(s.x0[i], s.x1[i]) + 1 < image.cols;
  const cv::v_float32x4 sum =
      padded ? internal::BlendLanes<E, N, true>(top, bottom, s.x0[i], s.x1[i], s.w00[i], s.w10[i],
                                                s.w01[i], s.w11[i])
             : internal::BlendLanes<E, N, false>(top, bottom, s.x0[i], s.x1[i], s.w00[i], s.w10[i],
                                                 s.w01[i], s.w11[i]);
  static_assert(std::is_integral_v<E> && sizeof(E) <= 2);
  constexpr int kLowBits = (1 << (8 * sizeof(E))) - 1;
  return cv::v_cvt_f32(cv::v_trunc(sum) & cv::v_setall_s32(kLowBits));
}

// The 32-bit word at `p`, which need not be aligned.
[[gnu::always_inline]] inline uint32_t WordAt(const uchar* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Four BGR samples side by side, one vector per channel. Each tap is read as the 32-bit word at
// its first byte, so every lane needs a column right of its right tap, and the image's bytes must
// be addressable in an int. The products and sums are BlendLanes', channel by channel, and each
// result is truncated to a byte and taken back to float as SampleLane does.
[[gnu::always_inline]] inline void SampleFourBgr(const SampledImage& image, const FourSamples& s,
                                                 cv::v_float32x4 (&p)[3]) {
  const auto step = cv::v_setall_s32(static_cast<int>(image.step));
  const auto top = cv::v_load_aligned(s.y0) * step;
  const auto bottom = cv::v_load_aligned(s.y1) * step;
  const auto x0 = cv::v_load_aligned(s.x0), x1 = cv::v_load_aligned(s.x1);
  const auto left = x0 + x0 + x0, right = x1 + x1 + x1;
  alignas(16) int at[4][4];
  cv::v_store_aligned(at[0], top + left);
  cv::v_store_aligned(at[1], top + right);
  cv::v_store_aligned(at[2], bottom + left);
  cv::v_store_aligned(at[3], bottom + right);
  const uchar* data = image.data;
  const auto words = [&](const int* o) {
    return cv::v_reinterpret_as_s32(cv::v_uint32x4(WordAt(data + o[0]), WordAt(data + o[1]),
                                                   WordAt(data + o[2]), WordAt(data + o[3])));
  };
  const cv::v_int32x4 t0 = words(at[0]), t1 = words(at[1]), b0 = words(at[2]), b1 = words(at[3]);
  const auto w00 = cv::v_load_aligned(s.w00), w10 = cv::v_load_aligned(s.w10);
  const auto w01 = cv::v_load_aligned(s.w01), w11 = cv::v_load_aligned(s.w11);
  const auto byte = cv::v_setall_s32(0xff);
  const auto channel = [&](const cv::v_int32x4& word, auto ch) {
    return cv::v_cvt_f32(cv::v_shr<8 * decltype(ch)::value>(word) & byte);
  };
  const auto blend = [&](auto ch) {
    const auto sum = ((channel(t1, ch) * w10 + channel(t0, ch) * w00) + channel(b0, ch) * w01) +
                     channel(b1, ch) * w11;
    return cv::v_cvt_f32(cv::v_trunc(sum) & byte);
  };
  p[0] = blend(std::integral_constant<int, 0>{});
  p[1] = blend(std::integral_constant<int, 1>{});
  p[2] = blend(std::integral_constant<int, 2>{});
}
#endif

// The plain mean of BlendRows with its truncating store, for outputs on the map's own grid whose
// mask has the output's size. Pixels go in runs: the coverage bits of a run first, then each lens
// over the run, then the means, so that each step is a short loop of one kind. The sums are
// BlendRows' in the same order, lens by lens, so the bytes are the same; a lens that does not
// take part in a lane adds a product with weight 0 there, which leaves the sums as they were.
template <typename E, int N>
void PlainRowsOnGrid(const PassFrame& frame, cv::Mat& output, const LensViews& views, int count) {
  const bool wide = WideBgrBlendEnabled();
  constexpr int kRun = 128;
  constexpr int kMaxLenses = 8;  // one coverage bit each
  constexpr bool kBgr = std::is_same_v<E, uchar> && N == 3;
  count = std::min(count, kMaxLenses);
  const SampledImage mask = frame.mask();
  const int cols = output.cols;
  // One run of row r from column `start`. `finite` has bit k set where lens k's entries are their
  // own samples over the run.
  const auto run = [&](int r, int start, uint32_t finite) {
    auto* __restrict out = output.ptr<cv::Vec<E, N>>(r);
    const uchar* top = mask.data + static_cast<size_t>(r) * mask.step;
    const uchar* bottom =
        mask.data + static_cast<size_t>(std::min(r + 1, mask.rows - 1)) * mask.step;
    uchar bits[kRun + 1];
    alignas(16) float sums[N][kRun];
    alignas(16) float weights[kRun];
    const int n = std::min(kRun, cols - start);
    // Columns of both mask rows, with the first column again past the last.
    for (int j = 0; j < n; ++j) bits[j] = top[start + j] | bottom[start + j];
    const int past = start + n == cols ? 0 : start + n;
    bits[n] = top[past] | bottom[past];
    for (int j = 0; j < n; ++j) bits[j] |= bits[j + 1];
    std::fill_n(&sums[0][0], N * kRun, 0.0f);
    std::fill_n(weights, kRun, 0.0f);
    alignas(16) float exact_alpha[kRun];
    alignas(16) cv::Vec2f exact_entries[kRun];
    for (int k = 0; k < count; ++k) {
      const float* alpha = &EntryAt<float>(views.alpha[k], r, start);
      const cv::Vec2f* entries = &EntryAt<cv::Vec2f>(views.map[k], r, start);
      // A neighbour that is not finite makes the sample at an entry differ from the entry.
      if (!((finite >> k) & 1)) {
        for (int j = 0; j < n; ++j) {
          exact_alpha[j] = SampleOnEntry<1>(views.alpha[k], r, start + j)[0];
          exact_entries[j] = SampleOnEntry<2>(views.map[k], r, start + j);
        }
        alpha = exact_alpha;
        entries = exact_entries;
      }
      const SampledImage& image = views.image[k];
      const auto takes_part = [&](int j) { return ((bits[j] >> k) & 1) && alpha[j] > 0; };
      const auto add = [&](int j, const float* p) {
        const float w = alpha[j];
#pragma GCC unroll 4
        for (int ch = 0; ch < N; ++ch) sums[ch][j] += p[ch] * w;
        weights[j] += w;
      };
      int j = 0;
#if CV_SIMD128
      if constexpr (kLaneBlend<E, N>) {
        if (image.rows > 0 && image.cols > 0) {
          FourSamples s;
          // Word reads of the BGR forms stay inside the image's bytes.
          const bool words_fit =
              kBgr && image.step * static_cast<size_t>(image.rows) <= size_t{INT_MAX};
          const auto bit = cv::v_setall_s32(1 << k);
          const auto four = [&](int j) {
            const auto alphas = cv::v_load(alpha + j);
            const auto covered = (cv::v_reinterpret_as_s32(cv::v_load_expand_q(bits + j)) & bit) !=
                                 cv::v_setzero_s32();
            const auto taking_lanes =
                cv::v_reinterpret_as_f32(covered) & (alphas > cv::v_setzero_f32());
            const int taking = cv::v_signmask(taking_lanes);
            if (taking == 0) return;
            PlaceFour(image, entries + j, s);
            if constexpr (kBgr) {
              if (words_fit &&
                  cv::v_check_all(cv::v_load_aligned(s.x1) < cv::v_setall_s32(image.cols - 1))) {
                cv::v_float32x4 p[3];
                SampleFourBgr(image, s, p);
                const auto w = alphas & taking_lanes;
                for (int ch = 0; ch < 3; ++ch) {
                  cv::v_store(&sums[ch][j], cv::v_load(&sums[ch][j]) + p[ch] * w);
                }
                cv::v_store(&weights[j], cv::v_load(&weights[j]) + w);
                return;
              }
            }
            for (int i = 0; i < 4; ++i) {
              if (!(taking & (1 << i))) continue;
              alignas(16) float p[4];
              cv::v_store_aligned(p, SampleLane<E, N>(image, s, i));
              add(j + i, p);
            }
          };
          if constexpr (kBgr) {
            if (wide && words_fit) {
              static_assert(kRun / 8 <= 32);
              const WideBgrRun run = {
                  bits,       1 << k,     alpha,      &entries[0][0], n,
                  image.data, image.step, image.rows, image.cols,     {sums[0], sums[1], sums[2]},
                  weights};
              const uint32_t left = AddWideBgrRun(run);
              for (; j + 8 <= n; j += 8) {
                if (!((left >> (j / 8)) & 1)) continue;
                four(j);
                four(j + 4);
              }
            }
          }
          for (; j + 4 <= n; j += 4) four(j);
        }
      }
#endif
      for (; j < n; ++j) {
        if (!takes_part(j)) continue;
        cv::Vec<E, N> sample = cv::Vec<E, N>::all(0);
        SampleBilinearAt<kImageMode>(image, entries[j], sample, N);
        float p[N];
        for (int ch = 0; ch < N; ++ch) p[ch] = static_cast<float>(sample[ch]);
        add(j, p);
      }
    }
    int j = 0;
#if CV_SIMD128
    const auto mean_at = [&](int ch, int at) {
      auto weight = cv::v_load(&weights[at]);
      weight = cv::v_select(weight > cv::v_setzero_f32(), weight, cv::v_setall_f32(1));
      return cv::v_trunc(cv::v_load(&sums[ch][at]) / weight + cv::v_setall_f32(0.5f));
    };
    if constexpr (kBgr) {
      // Truncate's steps, sixteen pixels at a time; the low bytes are the pixel's bytes.
      const auto byte = cv::v_setall_s32(0xff);
      for (; j + 16 <= n; j += 16) {
        cv::v_uint8x16 channels[3];
        for (int ch = 0; ch < 3; ++ch) {
          const auto low = cv::v_pack(mean_at(ch, j) & byte, mean_at(ch, j + 4) & byte);
          const auto high = cv::v_pack(mean_at(ch, j + 8) & byte, mean_at(ch, j + 12) & byte);
          channels[ch] = cv::v_pack_u(low, high);
        }
        cv::v_store_interleave(&out[start + j][0], channels[0], channels[1], channels[2]);
      }
    }
    // Truncate's steps, four pixels at a time.
    for (; j + 4 <= n; j += 4) {
      alignas(16) int means[N][4];
      for (int ch = 0; ch < N; ++ch) cv::v_store_aligned(means[ch], mean_at(ch, j));
      for (int i = 0; i < 4; ++i) {
#pragma GCC unroll 4
        for (int ch = 0; ch < N; ++ch) out[start + j + i][ch] = static_cast<E>(means[ch][i]);
      }
    }
#endif
    for (; j < n; ++j) {
      const float weight = weights[j] > 0 ? weights[j] : 1.0f;
#pragma GCC unroll 4
      for (int ch = 0; ch < N; ++ch) out[start + j][ch] = Truncate<E>(sums[ch][j] / weight);
    }
  };
  // Bands of rows go run by run, so that the lens pixels that neighbouring rows share are read
  // while they are still in the cache. A row's abort test comes before its first run.
  constexpr int kBand = 16;
  runRows(0, (output.rows + kBand - 1) / kBand, [&](int band) {
    const int first = band * kBand;
    const int last = std::min(first + kBand, output.rows);
    bool live[kBand];
    for (int start = 0; start < cols; start += kRun) {
      const int n = std::min(kRun, cols - start);
      uint32_t finite = 0;
      for (int k = 0; k < count; ++k) {
        if (FiniteOnEntries<1>(views.alpha[k], first, last, start, n) &&
            FiniteOnEntries<2>(views.map[k], first, last, start, n)) {
          finite |= 1u << k;
        }
      }
      for (int r = first; r < last; ++r) {
        if (start == 0) live[r - first] = !frame.aborted();
        if (live[r - first]) run(r, start, finite);
      }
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
