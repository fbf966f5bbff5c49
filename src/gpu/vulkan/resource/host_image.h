// Copies between OpenCV matrices and device memory, for buffers and textures alike.
#pragma once

#include <opencv2/core/mat.hpp>

#include "gpu/vulkan/resource/device_memory.h"

namespace hqc {

// The channel transfers see the device's pixels as this many channels of the matrix's depth.
inline constexpr int kDeviceChannels = 4;

// Unlike cv::Mat::elemSize(), defined for a matrix without dimensions too.
inline size_t PixelBytes(const cv::Mat& image) { return CV_ELEM_SIZE(image.type()); }

// Where the pixels of a matrix lie in an allocation, in bytes.
struct PixelPlacement {
  // The matrix at (x, y) of an image of its own pixel type, which begins at `base`.
  static PixelPlacement Region(const cv::Mat& image, size_t base, size_t row_pitch, int x, int y);
  // The matrix's channels within four-channel pixels, from `channel` on.
  static PixelPlacement Channel(const cv::Mat& image, size_t base, size_t row_pitch, int channel);

  size_t offset;
  size_t row_pitch;
  size_t pixel_pitch;
};

// The caller has checked that the placement lies within the memory.
Status WritePixels(const cv::Mat& image, DeviceMemory& memory, const PixelPlacement& placement);
Status ReadPixels(const DeviceMemory& memory, const PixelPlacement& placement, cv::Mat& image);

// The direction of a transfer, as the texts of its checks name the matrix.
inline constexpr char kSourceImage[] = "src_image";
inline constexpr char kDestinationImage[] = "dst_image";

// An image's size, and what the texts of the checks call its two sides.
struct NamedExtent {
  int64_t width, height;
  const char *width_name, *height_name;
};

// Both refuse, in the name of `function`, what does not fit. `name` is the matrix's.
Status CheckRegion(std::string_view function, const std::string& name, const cv::Mat& image,
                   int offset_x, int offset_y, const NamedExtent& extent);
Status CheckChannel(std::string_view function, const std::string& name, const cv::Mat& image,
                    int channel);

}  // namespace hqc
