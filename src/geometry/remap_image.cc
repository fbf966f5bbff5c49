#include "geometry/remap_image.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/traits.hpp>
#include <vector>

#include "base/fastest_form.h"
#include "geometry/bilinear_samplers.h"
#include "geometry/bilinear_weights.h"
#include "geometry/remap_image_wide.h"

namespace tvq {

#ifndef TVQ_GEOMETRY_WIDE_REMAP
// Without the wide form every group is the four-pixel form's.
bool internal::HasWideRemap() { return false; }
bool internal::WideRemapEnabled() { return false; }
void internal::EnableWideRemap(bool) {}
int internal::RemapRowWide(const WideRemapSource&, const WideRemapRow&, int begin, bool, bool) {
  return begin;
}
int internal::RemapRowWidePairs(const WideRemapSource&, const WideRemapRow&, int begin, bool,
                                bool) {
  return begin;
}
#endif

namespace {

#ifdef TVQ_GEOMETRY_WIDE_REMAP
// Times the two ways of reading the taps on a few masked rows of a three-channel source larger
// than a first-level cache, along a smooth path across it with fractional positions, as a lens
// map runs; true if the pairs are the faster.
bool PairedTapsAreFaster() {
  if (!internal::HasWideRemap()) return false;
  constexpr int kSourceCols = 256, kSourceRows = 128, kCols = 1024, kRows = 4;
  std::vector<uint8_t> source(3 * kSourceCols * kSourceRows);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37 + (i >> 9));
  std::vector<float> entries(2 * kCols * kRows);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const float t = static_cast<float>(c) / kCols;
      entries[2 * (r * kCols + c)] = 4.3F + t * (kSourceCols - 12);
      entries[2 * (r * kCols + c) + 1] = 5.7F + 10.0F * static_cast<float>(r) + 80.0F * t * t;
    }
  }
  const std::vector<uint8_t> mask(kCols, 1);
  std::vector<uint8_t> out(3 * kCols);
  const internal::WideRemapSource wide_source = {source.data(), 3 * kSourceCols, kSourceRows,
                                                 kSourceCols};
  const int fastest = tvq::FastestForm(2, [&](int form) {
    for (int r = 0; r < kRows; ++r) {
      const internal::WideRemapRow row = {entries.data() + 2 * r * kCols, mask.data(), out.data(),
                                          kCols};
      // The groups that the wide form leaves are passed over.
      constexpr int kGroup = internal::kWideRemapPixels;
      int c = 0;
      while ((c = internal::RemapRowWide(wide_source, row, c, false, form == 1)) + kGroup <=
             kCols) {
        c += kGroup;
      }
    }
  });
  return fastest == 1;
}
#endif

std::atomic<bool>& PairedTaps() {
  static std::atomic<bool> paired{[] {
#ifdef TVQ_GEOMETRY_WIDE_REMAP
    return PairedTapsAreFaster();
#else
    return false;
#endif
  }()};
  return paired;
}

}  // namespace

bool internal::WideRemapPairedTaps() { return PairedTaps().load(std::memory_order_relaxed); }

void internal::UseWideRemapPairedTaps(bool paired) {
  PairedTaps().store(paired, std::memory_order_relaxed);
}

namespace {

using stitcher::SampleBilinearAt;
using stitcher::SampledImage;

// Map positions are sampled with x wrapped and y clamped, in map pixels.
constexpr int kMapSamplerMode = stitcher::SamplerMode(2, 0);

template <typename T>
struct Pixel {
  using Type = T;
};
template <typename E>
requires std::is_arithmetic_v<E>
struct Pixel<E> {
  using Type = cv::Vec<E, 1>;
};

#if CV_SIMD128
// Places four coordinates of one axis as PlaceOnAxis does, lane by lane. Returns false, placing
// nothing, when a wrapped lane that is written lies outside [0, size): those take the scalar path.
template <bool kWrapped>
[[gnu::always_inline]] inline bool PlaceFour(cv::v_float32x4& v, int size, cv::v_int32x4& first,
                                             cv::v_int32x4& second, int written) {
  const auto extent = cv::v_setall_f32(static_cast<float>(size));
  const auto zero = cv::v_setzero_f32();
  const auto one = cv::v_setall_s32(1);
  if constexpr (kWrapped) {
    // NaN fails both tests as well.
    if ((cv::v_signmask((v >= zero) & (v < extent)) & written) != written) return false;
    first = cv::v_trunc(v);
    second = first + one;
    second = cv::v_select(second >= cv::v_setall_s32(size), cv::v_setzero_s32(), second);
  } else {
    stitcher::ClampedTapsAt(v, extent - cv::v_setall_f32(1), zero, one, cv::v_setall_s32(size - 1),
                            first, second);
  }
  return true;
}

// Two-channel floats: a row's two taps lie side by side, so each is one load, and two pixels are
// blended in one vector, each weight doubled to cover both channels. The products and sums are
// those of BlendLanes in the same order. Returns false, writing nothing, when a written lane's taps
// are not side by side (the last column, clamped or wrapped), or the image is too small for a pair
// or too large for 32-bit byte offsets.
template <bool kWrappedY>
[[gnu::always_inline]] inline bool SampleFourPaired(
    const SampledImage& image, const cv::v_int32x4& x0, const cv::v_int32x4& x1,
    const cv::v_int32x4& y0, const cv::v_int32x4& y1, const cv::v_float32x4& w00,
    const cv::v_float32x4& w10, const cv::v_float32x4& w01, const cv::v_float32x4& w11, int written,
    cv::Vec2f* out) {
  constexpr size_t kPixelBytes = 2 * sizeof(float);
  if (image.cols < 2 ||
      static_cast<size_t>(image.rows - 1) * image.step + kPixelBytes * image.cols > INT32_MAX) {
    return false;
  }
  const cv::v_int32x4 one = cv::v_setall_s32(1);
  if ((cv::v_signmask(x1 != x0 + one) & written) != 0) return false;
  // Lanes that are not written read the first two pixels, whatever their positions.
  const cv::v_int32x4 lanes =
      (cv::v_setall_s32(written) & cv::v_int32x4(1, 2, 4, 8)) != cv::v_setzero_s32();
  const cv::v_int32x4 step = cv::v_setall_s32(static_cast<int>(image.step));
  const cv::v_int32x4 left = cv::v_shl<3>(x0);
  const cv::v_int32x4 top = (y0 * step + left) & lanes;
  // A clamped bottom row is the next one, or the top one again on the last row.
  const cv::v_int32x4 bottom =
      kWrappedY ? (y1 * step + left) & lanes : top + (step & ((y1 != y0) & lanes));
  alignas(16) int tops[4], bottoms[4];
  cv::v_store_aligned(tops, top);
  cv::v_store_aligned(bottoms, bottom);
  const auto taps = [&](int offset) {
    return cv::v_load(reinterpret_cast<const float*>(image.data + offset));
  };
  // Pixels `first` and `first` + 1, with their weights each given twice, once per channel.
  const auto blend = [&](int first, const cv::v_float32x4& p00, const cv::v_float32x4& p10,
                         const cv::v_float32x4& p01, const cv::v_float32x4& p11) {
    const cv::v_float32x4 t0 = taps(tops[first]), t1 = taps(tops[first + 1]);
    const cv::v_float32x4 b0 = taps(bottoms[first]), b1 = taps(bottoms[first + 1]);
    return ((cv::v_combine_high(t0, t1) * p10 + cv::v_combine_low(t0, t1) * p00) +
            cv::v_combine_low(b0, b1) * p01) +
           cv::v_combine_high(b0, b1) * p11;
  };
  cv::v_float32x4 low00, high00, low10, high10, low01, high01, low11, high11;
  cv::v_zip(w00, w00, low00, high00);
  cv::v_zip(w10, w10, low10, high10);
  cv::v_zip(w01, w01, low01, high01);
  cv::v_zip(w11, w11, low11, high11);
  const cv::v_float32x4 first = blend(0, low00, low10, low01, low11);
  const cv::v_float32x4 second = blend(2, high00, high10, high01, high11);
  float* values = out[0].val;
  if (written == 0xf) {
    cv::v_store(values, first);
    cv::v_store(values + 4, second);
    return true;
  }
  if (written & 1) cv::v_store_low(values, first);
  if (written & 2) cv::v_store_high(values + 2, first);
  if (written & 4) cv::v_store_low(values + 4, second);
  if (written & 8) cv::v_store_high(values + 6, second);
  return true;
}

// The samples of four neighbouring destination pixels whose map entries are `entries`: positions
// and weights four at a time, then each written pixel blended in its lanes. The arithmetic is
// SampleBilinearAt's, operation for operation. Returns false, writing nothing, when the group
// needs the scalar path.
template <int kMode, typename E, int N>
[[gnu::always_inline]] inline bool SampleFour(const SampledImage& image, const cv::Vec2f* entries,
                                              int written, cv::Vec<E, N>* out) {
  cv::v_float32x4 x, y;
  cv::v_load_deinterleave(&entries[0][0], x, y);
  if constexpr (kMode == 4) {
    x = x * cv::v_setall_f32(static_cast<float>(image.cols));
    y = y * cv::v_setall_f32(static_cast<float>(image.rows));
  } else if constexpr (kMode > 4) {
    x = x * cv::v_setall_f32(static_cast<float>(image.cols - 1));
    y = y * cv::v_setall_f32(static_cast<float>(image.rows - 1));
  }
  cv::v_int32x4 x0, x1, y0, y1;
  if (!PlaceFour<(kMode & 2) != 0>(x, image.cols, x0, x1, written)) return false;
  if (!PlaceFour<(kMode & 1) != 0>(y, image.rows, y0, y1, written)) return false;
  cv::v_float32x4 w00, w10, w01, w11;
  stitcher::BilinearWeightsAt(x, y, x0, y0, cv::v_setall_f32(1), w00, w10, w01, w11);
  if constexpr (std::is_same_v<E, float> && N == 2) {
    if (SampleFourPaired<(kMode & 1) != 0>(image, x0, x1, y0, y1, w00, w10, w01, w11, written, out))
      return true;
  }
  alignas(16) int c0[4], c1[4], r0[4], r1[4];
  alignas(16) float f00[4], f10[4], f01[4], f11[4];
  cv::v_store_aligned(c0, x0);
  cv::v_store_aligned(c1, x1);
  cv::v_store_aligned(r0, y0);
  cv::v_store_aligned(r1, y1);
  cv::v_store_aligned(f00, w00);
  cv::v_store_aligned(f10, w10);
  cv::v_store_aligned(f01, w01);
  cv::v_store_aligned(f11, w11);
  for (int i = 0; i < 4; ++i) {
    if (!(written & (1 << i))) continue;
    const auto* top =
        reinterpret_cast<const E*>(image.data + static_cast<size_t>(r0[i]) * image.step);
    const auto* bottom =
        reinterpret_cast<const E*>(image.data + static_cast<size_t>(r1[i]) * image.step);
    const bool padded = (N == 3 || sizeof(E) == 2) && std::max(c0[i], c1[i]) + 1 < image.cols;
    const cv::v_float32x4 sum =
        padded ? stitcher::internal::BlendLanes<E, N, true>(top, bottom, c0[i], c1[i], f00[i],
                                                            f10[i], f01[i], f11[i])
               : stitcher::internal::BlendLanes<E, N, false>(top, bottom, c0[i], c1[i], f00[i],
                                                             f10[i], f01[i], f11[i]);
    stitcher::internal::StoreLanes(sum, out[i]);
  }
  return true;
}
#endif

#ifdef TVQ_GEOMETRY_WIDE_REMAP
// The wide form takes three-channel bytes on the clamping axes, in pixel or normalised units.
template <typename P, int kMode>
constexpr bool kWideForm = std::is_same_v<P, cv::Vec3b> && (kMode == 0 || kMode == 4);
// And unmasked two-channel floats in pixel units, each axis clamped or wrapped.
template <bool kMasked, typename P, int kMode>
constexpr bool kWidePairs = !kMasked && std::is_same_v<P, cv::Vec2f> && kMode < 4;
#endif

bool Usable(const cv::Mat& src, const cv::Mat& dst, const cv::Mat& map, int type, int border_mode,
            int kind) {
  if (src.empty() || dst.empty()) return false;
  if (src.type() != type || dst.type() != type) return false;
  if (!map.empty() && map.type() != CV_32FC2) return false;
  return border_mode >= 0 && border_mode <= 3 && (kind == 0 || kind == 1);
}

template <bool kMasked, typename P>
void Remap(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat& mask,
           int border_mode, int kind) {
  const SampledImage source(src);
  const SampledImage map_image(map);
  const bool same_size = map.rows == dst.rows && map.cols == dst.cols;
  const float scale_x = static_cast<float>(map.cols) / static_cast<float>(dst.cols);
  const float scale_y = static_cast<float>(map.rows) / static_cast<float>(dst.rows);
  // The source has the pixel type's channels, so the samplers' channel loops get a fixed count.
  constexpr int kChannels = P::channels;
#ifdef TVQ_GEOMETRY_WIDE_REMAP
  const internal::WideRemapSource wide_source = {src.data, src.step[0], src.rows, src.cols};
  // The wide form addresses the source by 32-bit byte offsets.
  const bool wide =
      internal::WideRemapEnabled() &&
      static_cast<size_t>(src.rows - 1) * src.step[0] + src.elemSize() * src.cols <= INT32_MAX;
  const bool paired = internal::WideRemapPairedTaps();
#endif
  const auto rows_of = [&](auto mode, auto direct) {
    const auto row_body = [&](int r) {
      // Local copies stay in registers, where byte stores to the destination cannot alias them.
      const SampledImage src_view = source;
      const SampledImage map_view = map_image;
      // The source is never empty here, and an empty map gives no position to write. Saying so
      // lets the compiler drop the samplers' own tests for an empty image.
      if (src_view.rows <= 0 || src_view.cols <= 0) return;
      if (!decltype(direct)::value && (map_view.rows <= 0 || map_view.cols <= 0)) return;
      const int cols = dst.cols;
      const float sx = scale_x;
      auto* __restrict out = dst.ptr<P>(r);
      const uchar* allowed = kMasked ? mask.ptr<uchar>(r) : nullptr;
      const cv::Vec2f* entries = decltype(direct)::value ? map.ptr<cv::Vec2f>(r) : nullptr;
      const float map_y = static_cast<float>(r) * scale_y;
      int c = 0;
#if CV_SIMD128
      if constexpr (decltype(direct)::value &&
                    stitcher::internal::kLaneBlend<typename P::value_type, kChannels>) {
        const auto* entry_floats = reinterpret_cast<const float*>(entries);
        const auto four = [&](int first) {
          cv::v_float32x4 mx, my;
          cv::v_load_deinterleave(entry_floats + 2 * first, mx, my);
          const auto zero = cv::v_setzero_f32();
          int written;
          if constexpr (kMasked) {
            written = cv::v_signmask((mx != zero) | (my != zero)) &
                      ((allowed[first] != 0) | (allowed[first + 1] != 0) << 1 |
                       (allowed[first + 2] != 0) << 2 | (allowed[first + 3] != 0) << 3);
          } else {
            written = cv::v_signmask((mx > zero) & (my > zero));
          }
          if (written == 0) return;
          if (SampleFour<decltype(mode)::value>(src_view, entries + first, written, out + first)) {
            return;
          }
          for (int i = first; i < first + 4; ++i) {
            if (written & (1 << (i - first))) {
              SampleBilinearAt<decltype(mode)::value>(src_view, entries[i], out[i], kChannels);
            }
          }
        };
#ifdef TVQ_GEOMETRY_WIDE_REMAP
        if constexpr (kWideForm<P, decltype(mode)::value>) {
          if (wide) {
            const internal::WideRemapRow wide_row = {entry_floats, allowed,
                                                     reinterpret_cast<uint8_t*>(out), cols};
            constexpr bool kNormalized = decltype(mode)::value == 4;
            // The groups that the wide form leaves, which read the source's final bytes, are
            // taken four pixels at a time.
            constexpr int kGroup = internal::kWideRemapPixels;
            while ((c = internal::RemapRowWide(wide_source, wide_row, c, kNormalized, paired)) +
                       kGroup <=
                   cols) {
              for (const int end = c + kGroup; c < end; c += 4) four(c);
            }
          }
        }
        if constexpr (kWidePairs<kMasked, P, decltype(mode)::value>) {
          if (wide) {
            const internal::WideRemapRow wide_row = {entry_floats, nullptr,
                                                     reinterpret_cast<uint8_t*>(out), cols};
            constexpr bool kWrappedX = (decltype(mode)::value & 2) != 0;
            constexpr bool kWrappedY = (decltype(mode)::value & 1) != 0;
            // The groups that the wide form leaves are taken four pixels at a time.
            constexpr int kGroup = internal::kWideRemapPixels;
            while (
                (c = internal::RemapRowWidePairs(wide_source, wide_row, c, kWrappedX, kWrappedY)) +
                    kGroup <=
                cols) {
              for (const int end = c + kGroup; c < end; c += 4) four(c);
            }
          }
        }
#endif
        for (; c + 4 <= cols; c += 4) four(c);
      }
#endif
      for (; c < cols; ++c) {
        if constexpr (kMasked) {
          if (allowed[c] == 0) continue;
        }
        cv::Vec2f m(0, 0);
        if constexpr (decltype(direct)::value) {
          m = entries[c];
        } else {
          SampleBilinearAt<kMapSamplerMode>(map_view, {static_cast<float>(c) * sx, map_y}, m, 2);
        }
        if constexpr (kMasked) {
          if (m[0] == 0 && m[1] == 0) continue;
        } else {
          if (!(m[0] > 0 && m[1] > 0)) continue;
        }
        SampleBilinearAt<decltype(mode)::value>(src_view, m, out[c], kChannels);
      }
    };
    tbb::task_group_context context;
    tbb::parallel_for(
        tbb::blocked_range<int>(0, dst.rows),
        [&](const tbb::blocked_range<int>& rows) {
          for (int r = rows.begin(); r != rows.end(); ++r) row_body(r);
        },
        tbb::auto_partitioner(), context);
  };
  stitcher::WithSamplerMode(stitcher::SamplerMode(border_mode, kind), [&](auto mode) {
    if (same_size) {
      rows_of(mode, std::true_type{});
    } else {
      rows_of(mode, std::false_type{});
    }
  });
}

}  // namespace

template <typename T>
void remapImage(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const cv::Mat& mask,
                int border_mode, int kind) {
  if (!Usable(src, dst, map, cv::traits::Type<T>::value, border_mode, kind)) return;
  if (mask.type() != CV_8UC1 || mask.rows < dst.rows || mask.cols < dst.cols) return;
  Remap<true, typename Pixel<T>::Type>(src, dst, map, mask, border_mode, kind);
}

template <typename T>
void remapImage(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, int border_mode, int kind) {
  if (!Usable(src, dst, map, cv::traits::Type<T>::value, border_mode, kind)) return;
  Remap<false, typename Pixel<T>::Type>(src, dst, map, cv::Mat(), border_mode, kind);
}

#define TVQ_REMAP_IMAGE(...)                                                                      \
  template void remapImage<__VA_ARGS__>(const cv::Mat&, cv::Mat&, const cv::Mat&, const cv::Mat&, \
                                        int, int);                                                \
  template void remapImage<__VA_ARGS__>(const cv::Mat&, cv::Mat&, const cv::Mat&, int, int);

TVQ_REMAP_IMAGE(unsigned char)
TVQ_REMAP_IMAGE(unsigned short)
TVQ_REMAP_IMAGE(float)
TVQ_REMAP_IMAGE(cv::Vec<unsigned char, 1>)
TVQ_REMAP_IMAGE(cv::Vec3b)
TVQ_REMAP_IMAGE(cv::Vec<unsigned short, 1>)
TVQ_REMAP_IMAGE(cv::Vec<float, 1>)
TVQ_REMAP_IMAGE(cv::Vec2f)
TVQ_REMAP_IMAGE(cv::Vec3f)

#undef TVQ_REMAP_IMAGE

}  // namespace tvq
