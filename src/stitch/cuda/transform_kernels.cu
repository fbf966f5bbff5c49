#include "stitch/cuda/transform_kernels.h"

#include "stitch/cuda/device.cuh"

namespace tvq {

using namespace cuda_device;

namespace cudaTransform {
namespace {

template <bool kVertical>
__device__ void PackMap(PtrStepSz<float2>& map, int width, int height) {
  const Cell c = ThisCell();
  if (c.x >= width || c.y >= height || Outside(c, map)) return;
  float2& entry = map.ptr(c.y)[c.x];
  if (!(entry.x > 0 || entry.y > 0)) return;
  const float shift = c.y < height / 2 ? 0.0f : 0.5f;
  if (kVertical) {
    entry.y = entry.y / 2 + shift;
  } else {
    entry.x = entry.x / 2 + shift;
  }
}

// The reflection of an index into [0, size), also for taps farther out than the size.
__device__ inline int Mirror(int index, int size) {
  index = index < 0 ? -index : index;
  while (index > size - 1) {
    index = 2 * size - 1 - index;
    index = index < 0 ? -index : index;
  }
  return index;
}

template <typename T, bool kAlongX>
__device__ void Gaussian(const PtrStep<T>& src, PtrStep<T>& dst, int width, int height, int radius,
                         const float* weights) {
  using Scalar = typename Element<T>::Scalar;
  constexpr int kChannels = Element<T>::kChannels;
  const Cell c = ThisCell();
  if (c.x < 0 || c.y < 0 || c.x >= width || c.y >= height) return;
  T& out = dst.ptr(c.y)[c.x];
  Scalar* channels = ChannelsOf(out);
  if (radius < 0) {
    for (int k = 0; k < kChannels; ++k) channels[k] = 0;
    return;
  }
  float sums[kChannels] = {};
  for (int k = -radius; k <= radius; ++k) {
    const T& in =
        kAlongX ? src.ptr(c.y)[Mirror(c.x + k, width)] : src.ptr(Mirror(c.y + k, height))[c.x];
    const Scalar* values = ChannelsOf(in);
    for (int n = 0; n < kChannels; ++n) sums[n] += values[n] * weights[k + radius];
  }
  for (int n = 0; n < kChannels; ++n) {
    if constexpr (std::is_floating_point_v<Scalar>) {
      channels[n] = sums[n];
    } else {
      // Neither pass saturates: the weights are meant to sum to at most 1.
      channels[n] = static_cast<Scalar>(static_cast<int>(kAlongX ? sums[n] + 0.5f : sums[n]));
    }
  }
}

// Reads `src` bilinearly at (x, y) in pixels, y clamped and x clamped or wrapped; integer parts
// are truncated.
template <typename T, bool kWrapX>
__device__ T SampleSource(const PtrStepSz<T>& src, float x, float y) {
  using Scalar = typename Element<T>::Scalar;
  constexpr int kChannels = Element<T>::kChannels;
  x = kWrapX ? WrapInto(x, static_cast<float>(src.cols)) : ClampTo(x, 0, src.cols - 1);
  y = ClampTo(y, 0, src.rows - 1);
  const int x0 = ClampIndex(static_cast<int>(x), src.cols), y0 = static_cast<int>(y);
  const int x1 = x0 + 1 < src.cols ? x0 + 1 : kWrapX ? 0 : src.cols - 1;
  const int y1 = y0 + 1 < src.rows ? y0 + 1 : src.rows - 1;
  const Taps t = MakeTaps(x, y, x0, y0, x1, y1);
  T result;
  Scalar* out = ChannelsOf(result);
  for (int n = 0; n < kChannels; ++n) out[n] = SaturateEven<Scalar>(MixChannel(src, t, n));
  return result;
}

template <typename T, bool kWrapX, bool kNormalised>
__device__ void GetImage(const PtrStepSz<T>& src, PtrStepSz<T>& dst, const PtrStepSz<float2>& map) {
  const Cell c = ThisCell();
  if (Outside(c, dst)) return;
  const float mx = dst.cols > 1 ? c.x * (map.cols - 1.0f) / (dst.cols - 1) : 0.0f;
  const float my = dst.rows > 1 ? c.y * (map.rows - 1.0f) / (dst.rows - 1) : 0.0f;
  float2 at = SampleWrapX(map, ClampTo(mx, 0, map.cols - 1), ClampTo(my, 0, map.rows - 1), map.cols,
                          map.rows);
  if (kNormalised) at = {at.x * (src.cols - 1), at.y * (src.rows - 1)};
  dst.ptr(c.y)[c.x] = SampleSource<T, kWrapX>(src, at.x, at.y);
}

}  // namespace

#define TVQ_DEFINE(suffix, stacked)                                                      \
  __global__ void kernel_convertFisheye2SphereMap_57KTo4K##suffix(TVQ_PACK_MAP_PARAMS) { \
    PackMap<stacked>(map, width, height);                                                \
  }
TVQ_PACK_MAP_KINDS(TVQ_DEFINE)
#undef TVQ_DEFINE

#define TVQ_DEFINE(suffix, T)                                             \
  __global__ void cudaGaussianFilter_x_##suffix(TVQ_GAUSSIAN_PARAMS(T)) { \
    Gaussian<T, true>(src, dst, width, height, radius, weights);          \
  }                                                                       \
  __global__ void cudaGaussianFilter_y_##suffix(TVQ_GAUSSIAN_PARAMS(T)) { \
    Gaussian<T, false>(src, dst, width, height, radius, weights);         \
  }
TVQ_GAUSSIAN_TYPES(TVQ_DEFINE)
#undef TVQ_DEFINE

__global__ void kernel_AdjustBrightness(TVQ_ADJUST_BRIGHTNESS_PARAMS) {
  const Cell c = ThisCell();
  if (c.x >= widthBytes || c.y >= height) return;
  uchar& value = image.ptr(c.y)[c.x];
  const float adjusted = truncf(value * gain + offset);
  value = static_cast<uchar>(ClampTo(adjusted, 0, 255));
}

__global__ void kernel_mapMerge(TVQ_MAP_MERGE_PARAMS) {
  const Cell c = ThisCell();
  if (c.x >= width || c.y >= height) return;
  const float2 at = outerMap.ptr(c.y)[c.x];
  out.ptr(c.y)[c.x] = SampleWrapX(table, WrapInto(at.x, static_cast<float>(tableWidth)),
                                  ClampTo(at.y, 0, tableHeight - 1), tableWidth, tableHeight);
}

__global__ void kernel_sphere2Cube(TVQ_SPHERE_TO_CUBE_PARAMS) {
  const Cell c = ThisCell();
  float d[3];
  if (c.x >= cubeWidth || c.y >= cubeHeight || !CubeDirection(c.x, c.y, cubeWidth / 3, d)) return;
  float p[3];
  for (int r = 0; r < 3; ++r) p[r] = Dot3(rotation.ptr(r), d[0], d[1], d[2]);
  const float norm = sqrtf(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  for (float& component : p) component /= norm;
  const float phi = atan2f(-p[1], p[0]), theta = acosf(ClampTo(p[2], -1, 1));
  auto mu = static_cast<float>(phi / (2 * kPI) - 0.5 / (sphereWidth - 1));
  if (mu < 0) mu += 1;
  auto mv = static_cast<float>(theta / kPI - 0.5 / (sphereHeight - 1));
  if (mv < 0) mv = 0;
  map.ptr(c.y)[c.x] =
      type == MAPTYPE::NORMALIZED ? float2{mu, mv} : float2{mu * sphereWidth, mv * sphereHeight};
}

#define TVQ_DEFINE(suffix, T, wraps, normalised)                      \
  __global__ void kernel_getImage_##suffix(TVQ_GET_IMAGE_PARAMS(T)) { \
    GetImage<T, wraps, normalised>(src, dst, map);                    \
  }
TVQ_GET_IMAGE_TYPES(TVQ_DEFINE)
#undef TVQ_DEFINE

namespace {

template <auto kernel>
cudaError_t PackOnNullStream(cv::cuda::GpuMat& map) {
  if (!Covers(map, CV_32FC2, 1, 1)) return cudaErrorInvalidValue;
  LaunchKernel<kernel>(GridOver(map.cols, map.rows), kBlock, nullptr, PtrStepSz<float2>(map),
                       map.cols, map.rows);
  const cudaError_t launched = cudaGetLastError();
  const cudaError_t waited = cudaDeviceSynchronize();
  if (waited != cudaSuccess) cudaGetLastError();  // Reported here, and not again by the next call.
  return launched != cudaSuccess ? launched : waited;
}

}  // namespace

cudaError_t convertFisheye2SphereMap_57KTo4K(cv::cuda::GpuMat& map) {
  return PackOnNullStream<kernel_convertFisheye2SphereMap_57KTo4K>(map);
}

cudaError_t convertFisheye2SphereMap_57KTo4K_Vertical(cv::cuda::GpuMat& map) {
  return PackOnNullStream<kernel_convertFisheye2SphereMap_57KTo4K_Vertical>(map);
}

}  // namespace cudaTransform

namespace cudaTexture {
namespace {

template <typename From, typename To>
__device__ void Widen(const PtrStepSz<From>& src, PtrStep<To>& dst) {
  using FromScalar = typename Element<From>::Scalar;
  using ToScalar = typename Element<To>::Scalar;
  constexpr int kFrom = Element<From>::kChannels, kTo = Element<To>::kChannels;
  const Cell c = ThisCell();
  if (Outside(c, src)) return;
  const FromScalar* in = ChannelsOf(src.ptr(c.y)[c.x]);
  ToScalar* out = ChannelsOf(dst.ptr(c.y)[c.x]);
  for (int n = 0; n < kTo; ++n) out[n] = n < kFrom ? static_cast<ToScalar>(in[n]) : ToScalar(1);
}

}  // namespace

#define TVQ_DEFINE(name, From, To) \
  __global__ void kernel_##name(TVQ_WIDEN_PARAMS(From, To)) { Widen(src, dst); }
TVQ_WIDEN_TYPES(TVQ_DEFINE)
#undef TVQ_DEFINE

}  // namespace cudaTexture
}  // namespace tvq
