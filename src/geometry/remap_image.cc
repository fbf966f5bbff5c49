#include "geometry/remap_image.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <opencv2/core/traits.hpp>

#include "geometry/bilinear_samplers.h"

namespace tvq {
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
      for (int c = 0; c < cols; ++c) {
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
