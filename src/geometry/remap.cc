/*
 * Samples images and maps at the positions that a coordinate map holds. The cv::Mat form stretches
 * the map over the output and copies whole source pixels, while the raw-buffer forms take one map
 * entry per output pixel and pass its position to the samplers of wrap_sampling.h. Allocating
 * overloads zero a buffer and call the filling ones, and the simpler forms call the more general
 * ones with packed strides or equal channel counts. Where rows run in parallel, each task writes
 * only its own output row.
 */
#include "geometry/remap.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <opencv2/core.hpp>

#include "geometry/wrap_sampling.h"

namespace hqc {
namespace {

// The index below `position` within [0, size); NaN falls on the last one.
int ClampedIndex(float position, int size) {
  const auto last = static_cast<float>(size - 1);
  // The value is limited before the cast, because converting a float outside the range of int is
  // undefined. The comparison is false for NaN, which is how NaN reaches the last index. For size
  // 4, 2.9 gives 2, -1 gives 0 and 7 gives 3.
  return static_cast<int>(std::max(0.0f, position < last ? position : last));
}

// Matrices of more than two dimensions have no rows or columns (-1) and are not images.
bool HasPixels(const cv::Mat& image) { return image.rows > 0 && image.cols > 0; }

// PixelSize is in bytes and has to match the type of src, which the switch in RemapByNormalizedMap
// ensures.
template <size_t PixelSize>
void RemapTruncated(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map) {
  if (!HasPixels(src) || !HasPixels(map) || map.type() != CV_32FC2) return;
  if (dst.type() != src.type()) return;
  // The map need not have the output's size: with a map 100 wide and an output 200 wide the scale
  // is 0.5, and column 7 reads map column 3. An output without columns makes the scale infinite,
  // but then no pixel uses it.
  const float scale_x = static_cast<float>(map.cols) / static_cast<float>(dst.cols);
  const float scale_y = static_cast<float>(map.rows) / static_cast<float>(dst.rows);
  tbb::parallel_for(0, dst.rows, [&](int row) {
    const auto* entries = map.ptr<cv::Vec2f>(ClampedIndex(row * scale_y, map.rows));
    uint8_t* out = dst.ptr(row);
    for (int col = 0; col < dst.cols; ++col, out += PixelSize) {
      const cv::Vec2f entry = entries[ClampedIndex(col * scale_x, map.cols)];
      // Truncates instead of rounding: 0.7 in a source 5 wide is 2.8 and takes column 2.
      const int x = ClampedIndex((src.cols - 1) * entry[0], src.cols);
      const int y = ClampedIndex((src.rows - 1) * entry[1], src.rows);
      std::memcpy(out, src.ptr(y) + x * PixelSize, PixelSize);
    }
  });
}

template <typename T>
std::unique_ptr<T[]> Zeros(int width, int height, int channels) {
  // The cast makes the whole product size_t, so a large image does not overflow int.
  return std::make_unique<T[]>(static_cast<size_t>(width) * height * channels);
}

}  // namespace

uint8_t SampleMaxNeighbor(const cv::Mat& image, cv::Point2f point) {
  if (!HasPixels(image)) return 0;
  const int x0 = ClampedIndex(point.x, image.cols);
  const int y0 = ClampedIndex(point.y, image.rows);
  // On the last column x1 equals x0, so the maximum sees the same pixel twice and nothing beyond
  // the edge is read. Rows work alike.
  const int x1 = std::min(image.cols - 1, x0 + 1);
  const uint8_t* top = image.ptr(y0);
  const uint8_t* bottom = image.ptr(std::min(image.rows - 1, y0 + 1));
  return std::max({top[x0], top[x1], bottom[x0], bottom[x1]});
}

void RemapByNormalizedMap(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map) {
  switch (src.type()) {
    case CV_8UC1:
      return RemapTruncated<1>(src, dst, map);
    // Pixels are copied as bytes, so types of equal pixel size share an instance.
    case CV_8UC2:
    case CV_16UC1:
      return RemapTruncated<2>(src, dst, map);
    case CV_8UC3:
      return RemapTruncated<3>(src, dst, map);
    case CV_16UC2:
      return RemapTruncated<4>(src, dst, map);
    case CV_16UC3:
      return RemapTruncated<6>(src, dst, map);
    default:
      // Only a handler for const char* catches this; one for std::exception does not. The type is
      // tested before the size, so an empty source of an unsupported type throws too.
      throw "not supported type";
  }
}

void RemapFloatByMap(const float* src, float* out, const float* coords, int src_width,
                     int src_height, int width, int height) {
  // Widened before multiplying: 50000 x 50000 pixels exceed a 32-bit int.
  const ptrdiff_t count = ptrdiff_t{width} * height;
  for (ptrdiff_t i = 0; i < count; ++i) {
    SampleBilinearWrap(src, coords[2 * i], coords[2 * i + 1], out + i, src_width, src_height, 1);
  }
}

std::unique_ptr<float[]> RemapFloatByMap(const float* src, const float* coords, int src_width,
                                         int src_height, int width, int height) {
  auto out = Zeros<float>(width, height, 1);
  RemapFloatByMap(src, out.get(), coords, src_width, src_height, width, height);
  return out;
}

void RemapMapBilinearWrap(const float* coords, const float* map, float* out, int width, int height,
                          int map_width, int map_height, ptrdiff_t coords_stride,
                          ptrdiff_t map_stride, ptrdiff_t out_stride) {
  for (int row = 0; row < height; ++row) {
    // Rows are found from the strides, so padding between them is neither read nor written.
    const float* position = coords + row * coords_stride;
    float* entry = out + row * out_stride;
    for (int col = 0; col < width; ++col, position += 2, entry += 2) {
      SampleBilinearWrapStrided(map, position[0], position[1], entry, map_width, map_height, 2,
                                map_stride);
    }
  }
}

void ComposeMaps(const float* coords, const float* map, float* out, int width, int height,
                 int map_width, int map_height) {
  // The result at p is map(coords(p)), so coords is applied first and has to hold pixel positions
  // in map. coords and out share a row length, while map has its own.
  const ptrdiff_t stride = ptrdiff_t{2} * width;
  RemapMapBilinearWrap(coords, map, out, width, height, map_width, map_height, stride,
                       ptrdiff_t{2} * map_width, stride);
}

std::unique_ptr<float[]> ComposeMaps(const float* coords, const float* map, int width, int height,
                                     int map_width, int map_height) {
  auto out = Zeros<float>(width, height, 2);
  ComposeMaps(coords, map, out.get(), width, height, map_width, map_height);
  return out;
}

void RemapU8ByMap(const uint8_t* src, uint8_t* dst, const float* map, int src_width, int src_height,
                  int width, int height, int channels, int normalized) {
  RemapU8ByMapChannels(src, dst, map, src_width, src_height, width, height, channels, channels,
                       normalized);
}

std::unique_ptr<uint8_t[]> RemapU8ByMap(const uint8_t* src, const float* map, int src_width,
                                        int src_height, int width, int height, int channels,
                                        int normalized) {
  return RemapU8ByMapChannels(src, map, src_width, src_height, width, height, channels, channels,
                              normalized);
}

void RemapU8ByMapChannels(const uint8_t* src, uint8_t* dst, const float* map, int src_width,
                          int src_height, int width, int height, int src_channels, int dst_channels,
                          int normalized) {
  const ptrdiff_t src_stride = ptrdiff_t{src_width} * src_channels;
  // Going from 4 channels to 3 drops the last one; going from 1 to 3 writes only the first.
  const int count = std::min(src_channels, dst_channels);
  tbb::parallel_for(0, height, [=](int row) {
    const ptrdiff_t first = ptrdiff_t{row} * width;
    for (ptrdiff_t i = first; i < first + width; ++i) {
      const auto [x, y] = internal::EntryInPixels(map + 2 * i, src_width, src_height, normalized);
      uint8_t* out = dst + i * dst_channels;
      // Adding 0.5 before truncating rounds to the nearest: 127.6 becomes 128 and 127.4 stays 127.
      internal::SampleWrapped(
          src, x, y, src_width, src_height, src_channels, src_stride, count,
          [out](int k, float value) { out[k] = internal::TruncateToByte(value + 0.5f); });
    }
  });
}

std::unique_ptr<uint8_t[]> RemapU8ByMapChannels(const uint8_t* src, const float* map, int src_width,
                                                int src_height, int width, int height,
                                                int src_channels, int dst_channels,
                                                int normalized) {
  // Channels that the source lacks stay 0 here: from 3 to 4 channels, the fourth byte of each
  // pixel is 0.
  auto dst = Zeros<uint8_t>(width, height, dst_channels);
  RemapU8ByMapChannels(src, dst.get(), map, src_width, src_height, width, height, src_channels,
                       dst_channels, normalized);
  return dst;
}

}  // namespace hqc
