// What the image kernels share: one thread per pixel, typed views, and dispatch on OpenCV types.
#pragma once

#include <opencv2/core/hal/interface.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "gpu/cuda/cud_buffer_dev.h"
#include "gpu/cuda/primitives/primitives.h"
#include "platform/cuda/kernel.h"

namespace hqc::primitives {

// The elements are channels; `width` counts pixels.
template <typename T>
using View = cud::CudBuffer2DDev<T>;

template <typename T>
View<T> ViewOf(const Image& image) {
  return {image.cols, image.rows, static_cast<int>(image.pitch), static_cast<T*>(image.data)};
}

inline int ChannelsOf(const Image& image) { return (image.type >> CV_CN_SHIFT) + 1; }

// The same memory as one channel, for kernels that treat all channels alike.
inline Image Flatten(Image image) {
  image.cols *= ChannelsOf(image);
  image.type = CV_MAT_DEPTH(image.type);
  return image;
}

// The calling thread's pixel.
struct Pixel {
  template <typename T>
  __device__ bool IsIn(const View<T>& view) const {
    return x < view.width && y < view.height;
  }
  int x, y;
};

__device__ inline Pixel ThisPixel() {
  return {static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x),
          static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y)};
}

__device__ inline int ClampIndex(int index, int size) {
  return index < 0 ? 0 : index < size ? index : size - 1;
}

// Rounds half away from zero and saturates; NaN gives 0. Only for results that are not negative
// in an integer T.
template <typename T>
__device__ T Saturate(float value) {
  if constexpr (std::is_floating_point_v<T>) {
    return value;
  } else {
    constexpr auto kMax = static_cast<float>((1 << std::numeric_limits<T>::digits) - 1);
    const float clamped = value > 0 ? (value < kMax ? value : kMax) : 0;
    const int whole = static_cast<int>(clamped);
    return static_cast<T>(whole + (clamped - static_cast<float>(whole) >= 0.5F));
  }
}

template <typename T>
bool HasMemory(const T& argument) {
  if constexpr (requires { argument.pitch; }) return argument.data != nullptr;
  return true;
}

// Runs `kernel` once for each pixel of `area`. Views of a failed allocation are refused.
template <auto kernel, typename... Arguments>
cudaError_t LaunchOver(const Image& area, Arguments... arguments) {
  if (!(HasMemory(arguments) && ...)) return cudaErrorInvalidDevicePointer;
  constexpr unsigned kSide = 16;
  const dim3 grid((area.cols + kSide - 1) / kSide, (area.rows + kSide - 1) / kSide);
  LaunchKernel<kernel>(grid, dim3(kSide, kSide), nullptr, arguments...);
  return cudaGetLastError();
}

// Calls `run` with a value of the image's channel type.
template <typename Run>
cudaError_t DispatchDepth(const Image& image, Run run) {
  switch (CV_MAT_DEPTH(image.type)) {
    case CV_8U:
      return run(uint8_t{});
    case CV_16U:
      return run(uint16_t{});
    case CV_32F:
      return run(float{});
    default:
      return cudaErrorNotSupported;
  }
}

// Calls `run` with that value and with the channel count, 1 or 3, as a constant.
template <typename Run>
cudaError_t DispatchType(const Image& image, Run run) {
  return DispatchDepth(image, [&](auto channel) {
    switch (ChannelsOf(image)) {
      case 1:
        return run(channel, std::integral_constant<int, 1>{});
      case 3:
        return run(channel, std::integral_constant<int, 3>{});
      default:
        return cudaErrorNotSupported;
    }
  });
}

}  // namespace hqc::primitives
