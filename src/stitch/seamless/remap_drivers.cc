/*
 * Fills a destination image by looking up a map position for each pixel and sampling the source
 * there. Both entry points pass a list of rectangles to RemapAreas, which refuses mismatched
 * types, turns the two run-time sampler modes into template arguments and hands the rectangles one
 * by one to RemapArea. That function spreads the rows of a rectangle over TBB tasks; a row belongs
 * to one task, so the writes need no lock.
 */
#include "stitch/seamless/remap_drivers.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <opencv2/core/traits.hpp>
#include <type_traits>

#include "geometry/bilinear_samplers.h"

namespace tvq::stitcher {
namespace {

// Has no general definition, so a pixel type without a specialisation fails to compile.
template <typename Pixel>
struct PixelTraits;
template <>
struct PixelTraits<unsigned char> {
  using Element = unsigned char;
  static constexpr int kChannels = 1;
};
template <>
struct PixelTraits<cv::Vec3b> {
  using Element = unsigned char;
  static constexpr int kChannels = 3;
};

// Remaps the pixels of `area` (clipped to the destination). The two sampler modes are template
// arguments, so that the per-pixel samplers inline; the choice is made once per call.
template <int kMapMode, int kImageMode, typename Pixel>
void RemapArea(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const Pixel& fill,
               cv::Rect area) {
  using Element = typename PixelTraits<Pixel>::Element;
  constexpr int kChannels = PixelTraits<Pixel>::kChannels;
  using Sample = cv::Vec<Element, kChannels>;

  // Keeps the row pointers and column indexes below inside dst: x = -5 with width 20 on a
  // 10-column destination becomes columns 0 to 9.
  area &= cv::Rect(0, 0, dst.cols, dst.rows);
  if (area.empty()) return;
  // False for an empty map, since dst has rows here; no row of such a map is addressed.
  const bool same_size = map.rows == dst.rows && map.cols == dst.cols;
  // A 100-column map over a 400-column destination gives sx = 0.25, so column 10 reads the map at
  // 2.5.
  const float sx = static_cast<float>(map.cols) / static_cast<float>(dst.cols);
  const float sy = static_cast<float>(map.rows) / static_cast<float>(dst.rows);
  const int channels = src.channels();
  const SampledImage source(src);
  const SampledImage coords(map);
  const bool has_map = !map.empty();

  tbb::parallel_for(
      tbb::blocked_range<int>(area.y, area.y + area.height, 1),
      [&](const tbb::blocked_range<int>& rows) {
        // Local copies: the byte stores below could alias anything reached through a reference,
        // which would have every pixel reload them.
        const SampledImage image = source, positions = coords;
        const Sample empty(fill);
        const int first = area.x, end = area.x + area.width, count = channels;
        for (int i = rows.begin(); i != rows.end(); ++i) {
          auto* out = dst.ptr<Sample>(i);
          const auto* direct = same_size ? map.ptr<cv::Vec2f>(i) : nullptr;
          for (int j = first; j < end; ++j) {
            // Stays (0, 0) when the map is empty, which fails the test below and yields the fill.
            cv::Vec2f m(0, 0);
            if (direct) {
              m = direct[j];
            } else if (has_map) {
              SampleBilinearAt<kMapMode>(
                  positions, cv::Vec2f(static_cast<float>(j) * sx, static_cast<float>(i) * sy), m,
                  2);
            }
            // NaN fails these comparisons too, so such an entry never reaches the sampler.
            if (m[0] > 0 && m[1] > 0) {
              SampleBilinearAt<kImageMode>(image, m, out[j], count);
            } else {
              out[j] = empty;
            }
          }
        }
      },
      tbb::auto_partitioner());
}

template <typename Pixel>
void RemapAreas(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const Pixel& fill,
                const std::vector<cv::Rect>& areas, int map_mode, int image_mode) {
  if (src.empty() || dst.empty()) return;
  // Pixels or map entries of another size would be read and written past the ends of the rows.
  constexpr int kType = cv::traits::Type<Pixel>::value;
  // An empty map skips the type test because a default-constructed cv::Mat reports CV_8UC1.
  if (src.type() != kType || dst.type() != kType || (!map.empty() && map.type() != CV_32FC2)) {
    return;
  }
  // Each lambda receives an object whose type carries the mode, so decltype can pass it on as a
  // template argument.
  WithSamplerMode(map_mode, [&](auto map_constant) {
    WithSamplerMode(image_mode, [&](auto image_constant) {
      for (const cv::Rect& area : areas) {
        RemapArea<decltype(map_constant)::value, decltype(image_constant)::value>(src, dst, map,
                                                                                  fill, area);
      }
    });
  });
}

}  // namespace

template <typename Pixel>
void remapByMap(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map, const Pixel& fill,
                int mapWrapMode, int mapNormalized, int imageWrapMode, int imageNormalized) {
  RemapAreas(src, dst, map, fill, {cv::Rect(0, 0, dst.cols, dst.rows)},
             SamplerMode(mapWrapMode, mapNormalized), SamplerMode(imageWrapMode, imageNormalized));
}

void remapByMapInRects(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map,
                       const std::vector<cv::Rect>& rects, unsigned char fill, int mapWrapMode,
                       int mapNormalized, int imageWrapMode, int imageNormalized) {
  RemapAreas(src, dst, map, fill, rects, SamplerMode(mapWrapMode, mapNormalized),
             SamplerMode(imageWrapMode, imageNormalized));
}

// The template body exists only in this source, so a further pixel type needs a PixelTraits
// specialisation and an instantiation here.
template void remapByMap<unsigned char>(const cv::Mat&, cv::Mat&, const cv::Mat&,
                                        const unsigned char&, int, int, int, int);
template void remapByMap<cv::Vec3b>(const cv::Mat&, cv::Mat&, const cv::Mat&, const cv::Vec3b&, int,
                                    int, int, int);

}  // namespace tvq::stitcher
