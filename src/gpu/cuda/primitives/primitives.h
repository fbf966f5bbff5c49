// The image kernels behind the GPU matrix.
//
// Each function starts its kernels on the default stream and returns the launch's error:
// cudaErrorNotSupported for a type or mode it does not have. Callers check that sizes and types
// agree. Integer results saturate and are rounded half away from zero unless stated.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "platform/cuda/runtime.h"

namespace hqc::primitives {

// Rows of device memory. `type` is an OpenCV type code.
struct Image {
  void* data;
  size_t pitch;
  int cols, rows;
  int type;
};

// These take 1 or 3 channels of 8-bit unsigned, 16-bit unsigned or float.

enum class Operation { kAdd, kSubtract, kMultiply };
// `dst` may be one of the operands.
cudaError_t Combine(Operation operation, const Image& a, const Image& b, const Image& dst);

// Pixel centres lie at +0.5 in both images, and the border is replicated.
enum class Interpolation {
  kLinear,
  kNearest,
  kLanczos,  // Three lobes.
  kArea,     // The mean over the area that the pixel covers.
};
cudaError_t Resize(const Image& src, const Image& dst, Interpolation interpolation);

// Filters with the outer product of `weights`, an odd number of them, at most kMaxMaskSize.
// The border is replicated; the images must not overlap.
inline constexpr int kMaxMaskSize = 15;
cudaError_t FilterSquare(const Image& src, const Image& dst, std::span<const float> weights);

// Filters rows into `buffer`, then its columns into `dst`, truncating after each pass. The weights
// are single rows of floats; the one at cols / 2 falls on the pixel itself.
cudaError_t FilterSeparable(const Image& src, const Image& buffer, const Image& dst,
                            const Image& x_weights, const Image& y_weights);

// These take 3 channels of the same three depths.

// `dst` may be `src`.
cudaError_t ReverseChannels(const Image& src, const Image& dst);
cudaError_t WeightedGrey(const Image& src, const Image& dst, std::array<float, 3> weights);

// Between the same three depths with 1, 3 or 4 channels, and from one channel of 8-bit unsigned
// to 16-bit signed. Values are not scaled.
cudaError_t ConvertDepth(const Image& src, const Image& dst);

// Any depth and channel counts.
cudaError_t CopyChannel(const Image& src, const Image& dst, int src_channel, int dst_channel);

}  // namespace hqc::primitives
