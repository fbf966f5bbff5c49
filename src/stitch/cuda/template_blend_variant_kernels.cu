// The panorama blend's variants: the VR180 cut-out, the colour look-up tables, the top colour
// adjustment of the map, and the cube layout with a logo.
#include "stitch/cuda/template_blend_kernels.h"

#include "stitch/cuda/template_blend_device.cuh"

namespace tvq::cuda_tvq_template {

using namespace blend_device;

namespace {

template <typename T>
__device__ void BlendVr180(const PtrStepSz<T>* sources, PtrStepSz<T>& dst,
                           const PtrStepSz<float2>& maps, const PtrStepSz<float>& alphas,
                           const PtrStepSz<uchar>& lensMask, const PtrStepSz<float4>& sphereMap,
                           const PtrStepSz<float>& rotation, const PtrStepSz<float>& vr180Mask,
                           int mapWidth, int mapHeight, int sourceWidth, int sourceHeight,
                           int count, float fillValue) {
  using Scalar = typename Element<T>::Scalar;
  constexpr int kChannels = Element<T>::kChannels;
  // The four-channel member keeps the whole map's width and its fourth channel has no fill.
  constexpr bool kFourth = kChannels == 4;
  const Cell c = ThisCell();
  if (Outside(c, dst)) return;
  const auto [mx0, my0, mx, my] =
      PositionOf(c.x, c.y, dst.cols, dst.rows, mapWidth, mapHeight, !kFourth, sphereMap, rotation);
  float r[kChannels];
  LensMean(sources, maps, alphas, lensMask, mx, my, mapWidth, mapHeight, sourceWidth, sourceHeight,
           count, KeepSample{}, r);
  const float m = Bilinear(vr180Mask, TapsAt(mx0, my0, mapWidth, mapHeight));
  Scalar* out = ChannelsOf(dst.ptr(c.y)[c.x]);
  for (int n = 0; n < kChannels; ++n) {
    const float fill = kFourth && n == 3 ? 0.0f : fillValue * (1 - m);
    out[n] = SaturateEven<Scalar>(r[n] * m + fill);
  }
}

struct LookUpTables {
  PtrStepSz<float> weight;
  PtrStepSz<uchar3> a, b;
};

// kTop: the result is multiplied by the top gain at the blend's position; kVr180: the middle half
// of the longitudes, multiplied by the cut-out mask at the unturned position.
template <bool kTop, bool kVr180>
__device__ void BlendLookUp(const PtrStepSz<uchar3>* sources, PtrStepSz<uchar3>& dst,
                            const PtrStepSz<float2>& maps, const PtrStepSz<float>& alphas,
                            const PtrStepSz<uchar>& lensMask, const PtrStepSz<float4>& sphereMap,
                            const PtrStepSz<float>& rotation, const LookUpTables& tables,
                            const PtrStepSz<float3>& topGain, const PtrStepSz<float>& vr180Mask,
                            int mapWidth, int mapHeight, int sourceWidth, int sourceHeight,
                            int count) {
  const Cell c = ThisCell();
  if (Outside(c, dst)) return;
  const auto [mx0, my0, mx, my] =
      PositionOf(c.x, c.y, dst.cols, dst.rows, mapWidth, mapHeight, kVr180, sphereMap, rotation);
  const Taps at = TapsAt(mx, my, mapWidth, mapHeight);
  float r[3];
  LensMean(sources, maps, alphas, lensMask, mx, my, mapWidth, mapHeight, sourceWidth, sourceHeight,
           count, LookUpSample{&tables.a, &tables.b, Bilinear(tables.weight, at)}, r);
  if constexpr (kTop) {
    const float3 gain = Bilinear(topGain, at);
    r[0] *= gain.x;
    r[1] *= gain.y;
    r[2] *= gain.z;
  }
  if constexpr (kVr180) {
    const float m = Bilinear(vr180Mask, TapsAt(mx0, my0, mapWidth, mapHeight));
    for (float& value : r) value *= m;
  }
  uchar* out = ChannelsOf(dst.ptr(c.y)[c.x]);
  for (int n = 0; n < 3; ++n) out[n] = SaturateEven<uchar>(r[n] + 0.5f);
}

// kWide: 16-bit data holding 8-bit levels, scaled by 255, with a logo alpha of 0 to 1.
template <typename T, typename A>
__device__ void BlendCube(const PtrStepSz<T>* sources, PtrStepSz<T>& dst, const PtrStepSz<T>& logo,
                          const PtrStepSz<A>& logoAlpha, const PtrStepSz<float2>& maps,
                          const PtrStepSz<float>& alphas, const PtrStepSz<uchar>& lensMask,
                          const PtrStepSz<float>& rotation, int mapWidth, int mapHeight,
                          int sourceWidth, int sourceHeight, int logoWidth, int logoHeight,
                          int count) {
  using Scalar = typename Element<T>::Scalar;
  constexpr int kChannels = Element<T>::kChannels;
  constexpr bool kWide = sizeof(Scalar) == 2;
  const Cell c = ThisCell();
  float d[3];
  if (Outside(c, dst) || !CubeDirection(c.x, c.y, dst.cols / 3, d)) return;
  float u, polar;
  CubeAngles(rotation, d, u, polar);
  const float mx = mapWidth * u;
  const float my = fminf((mapHeight - 1) * polar, static_cast<float>(mapHeight - 1));
  float r[kChannels];
  LensMean(sources, maps, alphas, lensMask, mx, my, mapWidth, mapHeight, sourceWidth, sourceHeight,
           count, ScaleSample<kChannels>{kWide ? 255.0f : 1.0f}, r);
  OverlayLogo(logo, logoAlpha, kWide ? 1.0f : 1 / 255.0f, c.x, c.y, dst.cols, dst.rows, logoWidth,
              logoHeight, r);
  Scalar* out = ChannelsOf(dst.ptr(c.y)[c.x]);
  for (int n = 0; n < kChannels; ++n) out[n] = SaturateEven<Scalar>(r[n] + 0.5f);
}

}  // namespace

#define TVQ_DEFINE(suffix, T)                                                                  \
  __global__ void kernel_alphaBlend##suffix##AndVR180(TVQ_BLEND_VR180_PARAMS(T)) {             \
    BlendVr180(sources, dst, maps, alphas, lensMask, sphereMap, rotation, vr180Mask, mapWidth, \
               mapHeight, sourceWidth, sourceHeight, count, fillValue);                        \
  }
TVQ_BLEND_VR180_TYPES(TVQ_DEFINE)
#undef TVQ_DEFINE

__global__ void kernel_alphaBlendWidthColorAdjustUchar3(TVQ_LOOK_UP_HEAD, TVQ_LOOK_UP_TAIL) {
  BlendLookUp<false, false>(sources, dst, maps, alphas, lensMask, sphereMap, rotation,
                            {lutWeight, lutA, lutB}, {}, {}, mapWidth, mapHeight, sourceWidth,
                            sourceHeight, count);
}

__global__ void kernel_alphaBlendWidthColorAdjustUchar3AndVR180(TVQ_LOOK_UP_HEAD,
                                                                PtrStepSz<float> vr180Mask,
                                                                TVQ_LOOK_UP_TAIL) {
  BlendLookUp<false, true>(sources, dst, maps, alphas, lensMask, sphereMap, rotation,
                           {lutWeight, lutA, lutB}, {}, vr180Mask, mapWidth, mapHeight, sourceWidth,
                           sourceHeight, count);
}

__global__ void kernel_alphaBlendWidthColorAdjustUchar3AndTop(TVQ_LOOK_UP_HEAD,
                                                              PtrStepSz<float3> topGain,
                                                              TVQ_LOOK_UP_TAIL) {
  BlendLookUp<true, false>(sources, dst, maps, alphas, lensMask, sphereMap, rotation,
                           {lutWeight, lutA, lutB}, topGain, {}, mapWidth, mapHeight, sourceWidth,
                           sourceHeight, count);
}

__global__ void kernel_alphaBlendWidthColorAdjustUchar3AndTopAndVR180(TVQ_LOOK_UP_HEAD,
                                                                      PtrStepSz<float3> topGain,
                                                                      PtrStepSz<float> vr180Mask,
                                                                      TVQ_LOOK_UP_TAIL) {
  BlendLookUp<true, true>(sources, dst, maps, alphas, lensMask, sphereMap, rotation,
                          {lutWeight, lutA, lutB}, topGain, vr180Mask, mapWidth, mapHeight,
                          sourceWidth, sourceHeight, count);
}

__global__ void kernel_topColorAdjustGetImage(TVQ_TOP_LOOK_UP_PARAMS) {
  const Cell c = ThisCell();
  if (Outside(c, dst) || c.x >= mapWidth || c.y >= static_cast<int>(mapHeight * topRatio)) return;
  const uchar bits = lensMask.ptr(c.y)[c.x];
  const LookUpSample look_up{&lutA, &lutB, lutWeight.ptr(c.y)[c.x]};
  float sum[3] = {}, weights = 0;
  for (int i = 0; i < count && i < 8; ++i) {
    if (!(bits & (1 << i))) continue;
    const int row = c.y + i * mapHeight;
    const float alpha = alphas.ptr(row)[c.x];
    if (!(alpha > 0)) continue;
    float sample[3];
    SampleSource<uchar3, 3>(sources[i], maps.ptr(row)[c.x], sourceWidth, sourceHeight, sample);
    look_up(i, {}, sample);
    for (int n = 0; n < 3; ++n) sum[n] += alpha * sample[n];
    weights += alpha;
  }
  if (!(weights > 0)) return;
  uchar* out = ChannelsOf(dst.ptr(c.y)[c.x]);
  for (int n = 0; n < 3; ++n) out[n] = SaturateEven<uchar>(sum[n] / weights + 0.5f);
}

#define TVQ_DEFINE(suffix, T, A)                                                         \
  __global__ void kernel_cubeAlphaBlendLogo##suffix(TVQ_CUBE_LOGO_PARAMS(T, A)) {        \
    BlendCube(sources, dst, logo, logoAlpha, maps, alphas, lensMask, rotation, mapWidth, \
              mapHeight, sourceWidth, sourceHeight, logoWidth, logoHeight, count);       \
  }
TVQ_CUBE_LOGO_TYPES(TVQ_DEFINE)
#undef TVQ_DEFINE

}  // namespace tvq::cuda_tvq_template
