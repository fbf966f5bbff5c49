#include "stitch/cuda/template_blend_kernels.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "gpu/cuda/cuda_error.h"
#include "stitch/cuda/template_blend_device.cuh"

namespace tvq::cuda_tvq_template {

using namespace blend_device;

namespace {

// kRaw: gains scale the sample alone, and the cut-out has no fill.
template <bool kRaw = false, typename T, typename V>
__device__ void BlendAll(const PtrStepSz<T>* sources, PtrStepSz<T>& dst,
                         const PtrStepSz<float2>& maps, const PtrStepSz<float>& alphas,
                         const PtrStepSz<uchar>& lensMask, const PtrStepSz<float4>& sphereMap,
                         const PtrStepSz<float>& rotation, const PtrStepSz<V>& gainMaps,
                         bool applyGain, const PtrStepSz<float>& vr180Mask, bool hasVr180,
                         V maxValue, V fillColour, int mapWidth, int mapHeight, int sourceWidth,
                         int sourceHeight, int count) {
  using Scalar = typename Element<T>::Scalar;
  constexpr int kChannels = Element<T>::kChannels;
  const Cell c = ThisCell();
  if (Outside(c, dst)) return;
  const auto [mx0, my0, mx, my] =
      PositionOf(c.x, c.y, dst.cols, dst.rows, mapWidth, mapHeight, hasVr180, sphereMap, rotation);
  const float* max_values = ChannelsOf(maxValue);
  float r[kChannels];
  LensMean(sources, maps, alphas, lensMask, mx, my, mapWidth, mapHeight, sourceWidth, sourceHeight,
           count, GainSample<kRaw, V>{applyGain ? &gainMaps : nullptr, max_values}, r);
  const float m = hasVr180 ? Bilinear(vr180Mask, TapsAt(mx0, my0, mapWidth, mapHeight)) : 1;
  const float* fill = ChannelsOf(fillColour);
  Scalar* out = ChannelsOf(dst.ptr(c.y)[c.x]);
  for (int n = 0; n < kChannels; ++n) {
    float value = r[n];
    if (hasVr180) value = kRaw ? value * m : value * m + fill[n] * (1 - m);
    out[n] = static_cast<Scalar>(fminf(value, max_values[n]) + 0.5f);
  }
}

// The blend with a logo over the bottom band: the logo covers the last logoHeight rows of a
// logoWidth x logoWidth / 2 panorama, its alpha in 0 to 255. kOverlay false draws no logo.
template <bool kOverlay, typename T>
__device__ void BlendLogo(const PtrStepSz<T>* sources, PtrStepSz<T>& dst, const PtrStepSz<T>& logo,
                          const PtrStepSz<uchar>& logoAlpha, const PtrStepSz<float2>& maps,
                          const PtrStepSz<float>& alphas, const PtrStepSz<uchar>& lensMask,
                          const PtrStepSz<float4>& sphereMap, const PtrStepSz<float>& rotation,
                          int mapWidth, int mapHeight, int sourceWidth, int sourceHeight,
                          int logoWidth, int logoHeight, int count) {
  using Scalar = typename Element<T>::Scalar;
  constexpr int kChannels = Element<T>::kChannels;
  const Cell c = ThisCell();
  if (Outside(c, dst)) return;
  const MapPosition p =
      PositionOf(c.x, c.y, dst.cols, dst.rows, mapWidth, mapHeight, false, sphereMap, rotation);
  const float mx = p.mx, my = p.my;
  float r[kChannels];
  LensMean(sources, maps, alphas, lensMask, mx, my, mapWidth, mapHeight, sourceWidth, sourceHeight,
           count, KeepSample{}, r);
  if (kOverlay) {
    OverlayLogo(logo, logoAlpha, 1 / 255.0f, c.x, c.y, dst.cols, dst.rows, logoWidth, logoHeight,
                r);
  }
  Scalar* out = ChannelsOf(dst.ptr(c.y)[c.x]);
  for (int n = 0; n < kChannels; ++n) out[n] = SaturateEven<Scalar>(r[n] + 0.5f);
}

}  // namespace

#define TVQ_DEFINE(suffix, T, V)                                                             \
  __global__ void kernel_alphaBlendAll_##suffix(TVQ_BLEND_ALL_PARAMS(T, V)) {                \
    BlendAll(sources, dst, maps, alphas, lensMask, sphereMap, rotation, gainMaps, applyGain, \
             vr180Mask, hasVr180, maxValue, fillColour, mapWidth, mapHeight, sourceWidth,    \
             sourceHeight, count);                                                           \
  }
TVQ_BLEND_ALL_TYPES(TVQ_DEFINE)
#undef TVQ_DEFINE

#define TVQ_DEFINE(suffix, T, overlay)                                                             \
  __global__ void kernel_alphaBlendLogo##suffix(TVQ_BLEND_LOGO_PARAMS(T)) {                        \
    BlendLogo<overlay>(sources, dst, logo, logoAlpha, maps, alphas, lensMask, sphereMap, rotation, \
                       mapWidth, mapHeight, sourceWidth, sourceHeight, logoWidth, logoHeight,      \
                       count);                                                                     \
  }
TVQ_BLEND_LOGO_TYPES(TVQ_DEFINE)
#undef TVQ_DEFINE

__global__ void kernel_alphaBlend(TVQ_ALPHA_BLEND_PARAMS) {
  const Cell c = ThisCell();
  if (c.x >= dstWidth || c.y >= dstHeight || Outside(c, dst)) return;
  float mx = static_cast<float>(c.x) * mapWidth / dstWidth;
  float my = static_cast<float>(c.y) * mapHeight / dstHeight;
  if (rotation.rows == 3 && rotation.cols == 3) {
    const float4 d = Bilinear(sphereMap, TapsAt(mx, my, mapWidth, mapHeight));
    float p[3];
    for (int r = 0; r < 3; ++r) p[r] = Dot3(rotation.ptr(r), d.x, d.y, d.z);
    const float norm = hypotf(hypotf(p[0], p[1]), p[2]);
    for (float& v : p) v /= norm;
    const float turn = static_cast<float>(2 * kPI);
    mx = fmodf(mapWidth * (turn - fmodf(atan2f(p[1], p[0]) + turn, turn)) / turn,
               static_cast<float>(mapWidth));
    my = fmodf(static_cast<float>(mapHeight * acosf(ClampTo(p[2], -1, 1)) / kPI),
               static_cast<float>(mapHeight));
  }
  const uchar bits = lensMask.ptr(
      ClampIndex(static_cast<int>(my), mapHeight))[ClampIndex(static_cast<int>(mx), mapWidth)];
  float sum[3] = {}, weights = 0;
  for (int i = 0; i < count && i < 8; ++i) {
    if (!(bits & (1 << i))) continue;
    const Taps at = TapsAt(mx, my, mapWidth, mapHeight);
    const float alpha = Bilinear(alphas[i], at);
    if (!(alpha > 0)) continue;
    const float2 uv = Bilinear(maps[i], at);
    const PtrStepSz<uchar3>& source = sources[i];
    const float sx = WrapInto(uv.x, static_cast<float>(source.cols));
    const float sy = ClampTo(uv.y, 0, source.rows - 1);
    const int x0 = ClampIndex(static_cast<int>(sx), source.cols), y0 = static_cast<int>(sy);
    const Taps taps = MakeTaps(sx, sy, x0, y0, x0 + 1 < source.cols ? x0 + 1 : 0,
                               y0 + 1 < source.rows ? y0 + 1 : source.rows - 1);
    for (int n = 0; n < 3; ++n) sum[n] += alpha * MixChannel(source, taps, n);
    weights += alpha;
  }
  const float w = weights > 0 ? weights : 1.0f;
  uchar* out = ChannelsOf(dst.ptr(c.y)[c.x]);
  for (int n = 0; n < 3; ++n) out[n] = SaturateEven<uchar>(sum[n] / w + 0.5f);
}

__global__ void kernel_alphaBlendAllRaw_ushort3(TVQ_BLEND_ALL_RAW_PARAMS) {
  BlendAll<true>(sources, dst, maps, alphas, lensMask, sphereMap, rotation, gainMaps, applyGain,
                 vr180Mask, hasVr180, float3{maxValue, maxValue, maxValue}, float3{0, 0, 0},
                 mapWidth, mapHeight, sourceWidth, sourceHeight, count);
}

namespace {

template <typename V>
V Channels(const double* values) {
  V result;
  float* out = ChannelsOf(result);
  for (int n = 0; n < Element<V>::kChannels; ++n) out[n] = static_cast<float>(values[n]);
  return result;
}

}  // namespace

int alphaBlendAll(const std::vector<cv::cuda::GpuMat>& sources, cv::cuda::GpuMat& dst,
                  const cv::cuda::GpuMat& maps, const cv::cuda::GpuMat& alphas,
                  const cv::cuda::GpuMat& lensMask, const cv::cuda::GpuMat& sphereMap,
                  const cv::cuda::GpuMat& rotation, const cv::cuda::GpuMat& gainMaps,
                  bool applyGain, const cv::cuda::GpuMat& vr180Mask, const cv::Scalar& maxValue,
                  const cv::Vec3d& fillColour, int mapWidth, int mapHeight, int sourceWidth,
                  int sourceHeight, cudaStream_t stream) {
  const int type = dst.type(), channels = dst.channels();
  if ((dst.depth() != CV_8U && dst.depth() != CV_16U) || channels > 3) {
    std::printf("not support alphaBlendAll type\n");
    return -1;
  }
  // Everything that the kernel reads must be there: the lens count bounds the stacked planes.
  // The stacked planes' rows are counted in 64 bits; the kernels index them with an int.
  const int count = static_cast<int>(std::min<size_t>(sources.size(), INT_MAX));
  const int64_t stacked = int64_t{count} * mapHeight;
  const int rows = static_cast<int>(std::min<int64_t>(stacked, INT_MAX));
  const bool rotated = rotation.rows == 3 && rotation.cols == 3;
  bool fits = count <= 8 && mapWidth > 0 && mapHeight > 0 && sourceWidth > 0 && sourceHeight > 0 &&
              stacked <= INT_MAX && !dst.empty() && Covers(maps, CV_32FC2, mapWidth, rows) &&
              Covers(alphas, CV_32FC1, mapWidth, rows) &&
              Covers(lensMask, CV_8UC1, mapWidth, mapHeight) &&
              (!rotated ||
               (Covers(sphereMap, CV_32FC4, mapWidth, mapHeight) && rotation.type() == CV_32FC1)) &&
              (!applyGain || Covers(gainMaps, CV_32FC(channels), mapWidth, rows)) &&
              (!vr180Mask.data || Covers(vr180Mask, CV_32FC1, mapWidth, mapHeight));
  for (const cv::cuda::GpuMat& source : sources) {
    fits = fits && Covers(source, type, sourceWidth, sourceHeight);
  }
  if (!fits) return -1;

  std::vector<PtrStepSz<uchar>> views;
  for (const cv::cuda::GpuMat& source : sources) views.push_back(PtrStepSz<uchar>(source));
  // An empty list still blends: no lens reaches any pixel, so each gets 0 or the fill's share.
  void* list = nullptr;
  const size_t bytes = views.size() * sizeof views[0];
  if (const cudaError_t allocated = count > 0 ? cudaMalloc(&list, bytes) : cudaSuccess;
      allocated != cudaSuccess) {
    cudaGetLastError();  // Reported here, and not again by the next call.
    hqc::cud::CudaStatus(allocated, "cudaMalloc");
    return hqc::kCudaError;
  }
  const cudaError_t copied =
      count > 0 ? cudaMemcpyAsync(list, views.data(), bytes, cudaMemcpyHostToDevice, stream)
                : cudaSuccess;
  const bool has_vr180 = vr180Mask.data != nullptr;
  const double max_values[] = {maxValue[0], maxValue[1], maxValue[2]};
  const double fill[] = {fillColour[0], fillColour[1], fillColour[2]};
  const auto launch = [&]<typename T, typename V, auto kernel>() {
    const dim3 grid((dst.cols + 31) / 32, (dst.rows + 15) / 16);
    LaunchKernel<kernel>(grid, dim3(32, 16), stream, static_cast<const PtrStepSz<T>*>(list),
                         PtrStepSz<T>(dst), PtrStepSz<float2>(maps), PtrStepSz<float>(alphas),
                         PtrStepSz<uchar>(lensMask), PtrStepSz<float4>(sphereMap),
                         PtrStepSz<float>(rotation), PtrStepSz<V>(gainMaps), applyGain,
                         PtrStepSz<float>(vr180Mask), has_vr180, Channels<V>(max_values),
                         Channels<V>(fill), mapWidth, mapHeight, sourceWidth, sourceHeight, count);
    return cudaGetLastError();
  };
  cudaError_t launched = copied;
  if (copied == cudaSuccess) {
    switch (type) {
      case CV_8UC1:
        launched = launch.operator()<uchar, float, kernel_alphaBlendAll_uchar>();
        break;
      case CV_8UC2:
        launched = launch.operator()<uchar2, float2, kernel_alphaBlendAll_uchar2>();
        break;
      case CV_8UC3:
        launched = launch.operator()<uchar3, float3, kernel_alphaBlendAll_uchar3>();
        break;
      case CV_16UC1:
        launched = launch.operator()<unsigned short, float, kernel_alphaBlendAll_ushort>();
        break;
      case CV_16UC2:
        launched = launch.operator()<ushort2, float2, kernel_alphaBlendAll_ushort2>();
        break;
      default:
        launched = launch.operator()<ushort3, float3, kernel_alphaBlendAll_ushort3>();
        break;
    }
  }
  // Freeing waits for the device, so the list outlives the kernel; without a list the stream is
  // waited for instead.
  const cudaError_t freed = list ? cudaFree(list) : cudaStreamSynchronize(stream);
  const cudaError_t error = launched != cudaSuccess ? launched : freed;
  if (error == cudaSuccess) return 0;
  cudaGetLastError();
  hqc::cud::CudaStatus(error, "alphaBlendAll");
  return hqc::kCudaError;
}

}  // namespace tvq::cuda_tvq_template
