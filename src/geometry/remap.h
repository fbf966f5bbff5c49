// Remapping whole images and maps through coordinate maps; wrap_sampling.h has the conventions.
// The forms over raw buffers check no sizes, and no input may overlap the output. A form without an
// output argument returns a new array that starts as zeros. All functions are re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <opencv2/core/mat.hpp>

namespace hqc {

// The largest of the 2x2 pixels from `point`, which is clamped into the CV_8UC1 image; 0 for an
// image without pixels.
uint8_t SampleMaxNeighbor(const cv::Mat& image, cv::Point2f point);

// Fills `dst`, which has the type of `src` and any size, with the source pixel at the truncated
// position that the normalised CV_32FC2 `map` gives. Rows run in parallel. Throws the C string
// "not supported type" unless the source is 8- or 16-bit unsigned with one to three channels;
// otherwise writes nothing when the source or the map has no pixels, the map is of another type
// or `dst` has another type than the source.
void RemapByNormalizedMap(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map);

// Samples a one-channel image at the pixel map `coords`, which has the output's size.
void RemapFloatByMap(const float* src, float* out, const float* coords, int src_width,
                     int src_height, int width, int height);
std::unique_ptr<float[]> RemapFloatByMap(const float* src, const float* coords, int src_width,
                                         int src_height, int width, int height);

// Samples `map` at the pixel map `coords`, which has the output's size. Strides count floats.
void RemapMapBilinearWrap(const float* coords, const float* map, float* out, int width, int height,
                          int map_width, int map_height, ptrdiff_t coords_stride,
                          ptrdiff_t map_stride, ptrdiff_t out_stride);

// The same for packed rows.
void ComposeMaps(const float* coords, const float* map, float* out, int width, int height,
                 int map_width, int map_height);
std::unique_ptr<float[]> ComposeMaps(const float* coords, const float* map, int width, int height,
                                     int map_width, int map_height);

// Samples an 8-bit image at `map`, which has the output's size, and rounds. Rows run in parallel.
void RemapU8ByMap(const uint8_t* src, uint8_t* dst, const float* map, int src_width, int src_height,
                  int width, int height, int channels, int normalized);
std::unique_ptr<uint8_t[]> RemapU8ByMap(const uint8_t* src, const float* map, int src_width,
                                        int src_height, int width, int height, int channels,
                                        int normalized);

// The same between two pixel sizes; destination channels that the source lacks are not written.
void RemapU8ByMapChannels(const uint8_t* src, uint8_t* dst, const float* map, int src_width,
                          int src_height, int width, int height, int src_channels, int dst_channels,
                          int normalized);
std::unique_ptr<uint8_t[]> RemapU8ByMapChannels(const uint8_t* src, const float* map, int src_width,
                                                int src_height, int width, int height,
                                                int src_channels, int dst_channels, int normalized);

}  // namespace hqc
