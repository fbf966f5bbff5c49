#include <algorithm>

#include "gpu/cuda/primitives/pixel.cuh"

namespace hqc::primitives {
namespace {

// Adds the weighted pixels of row `y` around column `x` to `sum`.
template <int channels, typename T>
__device__ void AddRow(const View<const T>& src, int x, int y, const float* weights, int taps,
                       float scale, float* sum) {
  const T* row = src.row(y);
  for (int i = 0; i < taps; ++i) {
    const T* in = row + ClampIndex(x + i - taps / 2, src.width) * channels;
    for (int c = 0; c < channels; ++c) sum[c] += scale * weights[i] * in[c];
  }
}

template <typename T, int channels>
__global__ void kernel_gaussian_x(View<const T> src, View<T> dst, View<const float> weights) {
  const Pixel p = ThisPixel();
  if (!p.IsIn(dst)) return;
  float sum[channels] = {};
  AddRow<channels>(src, p.x, p.y, weights.data, weights.width, 1.0F, sum);
  for (int c = 0; c < channels; ++c) dst.row(p.y)[p.x * channels + c] = static_cast<T>(sum[c]);
}

template <typename T, int channels>
__global__ void kernel_gaussian_y(View<const T> src, View<T> dst, View<const float> weights) {
  const Pixel p = ThisPixel();
  if (!p.IsIn(dst)) return;
  float sum[channels] = {};
  for (int i = 0; i < weights.width; ++i) {
    const T* in = src.row(ClampIndex(p.y + i - weights.width / 2, src.height)) + p.x * channels;
    for (int c = 0; c < channels; ++c) sum[c] += weights.data[i] * in[c];
  }
  for (int c = 0; c < channels; ++c) dst.row(p.y)[p.x * channels + c] = static_cast<T>(sum[c]);
}

struct Mask {
  int size;
  float weights[kMaxMaskSize];
};

template <typename T, int channels>
__global__ void SquareKernel(View<const T> src, View<T> dst, Mask mask) {
  const Pixel p = ThisPixel();
  if (!p.IsIn(dst)) return;
  float sum[channels] = {};
  for (int j = 0; j < mask.size; ++j) {
    const int y = ClampIndex(p.y + j - mask.size / 2, src.height);
    AddRow<channels>(src, p.x, y, mask.weights, mask.size, mask.weights[j], sum);
  }
  for (int c = 0; c < channels; ++c) dst.row(p.y)[p.x * channels + c] = Saturate<T>(sum[c]);
}

}  // namespace

cudaError_t FilterSquare(const Image& src, const Image& dst, std::span<const float> weights) {
  if (weights.size() > kMaxMaskSize) return cudaErrorInvalidValue;
  Mask mask{static_cast<int>(weights.size()), {}};
  std::copy(weights.begin(), weights.end(), mask.weights);
  return DispatchType(src, [&]<typename T, typename Channels>(T, Channels) {
    return LaunchOver<SquareKernel<T, Channels::value>>(dst, ViewOf<const T>(src), ViewOf<T>(dst),
                                                        mask);
  });
}

cudaError_t FilterSeparable(const Image& src, const Image& buffer, const Image& dst,
                            const Image& x_weights, const Image& y_weights) {
  return DispatchType(src, [&]<typename T, typename Channels>(T, Channels) {
    const cudaError_t error = LaunchOver<kernel_gaussian_x<T, Channels::value>>(
        src, ViewOf<const T>(src), ViewOf<T>(buffer), ViewOf<const float>(x_weights));
    if (error != cudaSuccess) return error;
    return LaunchOver<kernel_gaussian_y<T, Channels::value>>(
        src, ViewOf<const T>(buffer), ViewOf<T>(dst), ViewOf<const float>(y_weights));
  });
}

}  // namespace hqc::primitives
