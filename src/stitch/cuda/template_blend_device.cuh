// What the panorama blend kernels share: map-space taps, the view's turn and the alpha-weighted
// mean of the lenses at one map position.
#pragma once

#include <opencv2/core/cvdef.h>
#include <opencv2/core/cuda_types.hpp>

#include "stitch/cuda/device.cuh"

namespace tvq::cuda_tvq_template::blend_device {

using cv::cuda::PtrStepSz;
using namespace cuda_device;

// A position in map space: the column wrapped into [0, width), the row clamped into [0, rows).
__device__ inline Taps TapsAt(float mx, float my, int width, int rows) {
  mx = WrapInto(mx, static_cast<float>(width));
  my = ClampTo(my, 0, rows - 1);
  const int x0 = ClampIndex(static_cast<int>(mx), width), y0 = static_cast<int>(my);
  return MakeTaps(mx, my, x0, y0, x0 + 1 >= width ? 0 : x0 + 1, y0 + 1 < rows ? y0 + 1 : rows - 1);
}

// Every channel of an element image read at the taps.
template <typename T>
__device__ T Bilinear(const PtrStepSz<T>& map, const Taps& t) {
  T result;
  auto* out = ChannelsOf(result);
  for (int n = 0; n < Element<T>::kChannels; ++n) out[n] = MixChannel(map, t, n);
  return result;
}

__device__ inline bool IsRotation(const PtrStepSz<float>& rotation) {
  return rotation.rows == 3 && rotation.cols == 3;
}

// p = rotation d, normalised with an overflow-safe length.
__device__ inline void Rotate(const PtrStepSz<float>& rotation, float x, float y, float z,
                              float* p) {
  for (int r = 0; r < 3; ++r) p[r] = Dot3(rotation.ptr(r), x, y, z);
  const float norm = hypotf(hypotf(p[0], p[1]), p[2]);
  for (int r = 0; r < 3; ++r) p[r] /= norm;
}

// The map position that the rotation turns (mx, my) to; unchanged without a 3 x 3 rotation.
__device__ inline void Turn(const PtrStepSz<float4>& sphereMap, const PtrStepSz<float>& rotation,
                            int mapWidth, int mapHeight, float& mx, float& my) {
  if (!IsRotation(rotation)) return;
  const float4 d = Bilinear(sphereMap, TapsAt(mx, my, mapWidth, mapHeight));
  float p[3];
  Rotate(rotation, d.x, d.y, d.z, p);
  const float turn = static_cast<float>(2 * kPI);
  mx = mapWidth * (turn - fmodf(atan2f(p[1], p[0]) + turn, turn)) / turn;
  my = static_cast<float>((mapHeight - 1) * acosf(ClampTo(p[2], -1, 1)) / kPI);
}

// Leaves every lens's sample as it is read.
struct KeepSample {
  __device__ void operator()(int, const Taps&, float*) const {}
};

// With the gain map of the lens: max(0, g (c + M) - M), or for raw data max(0, g c).
template <bool kRaw, typename V>
struct GainSample {
  const PtrStepSz<V>* gainMaps;
  const float* max_values;
  __device__ void operator()(int, const Taps& stacked, float* sample) const {
    if (!gainMaps) return;
    const V gain = Bilinear(*gainMaps, stacked);
    const float* g = ChannelsOf(gain);
    for (int n = 0; n < Element<V>::kChannels; ++n) {
      sample[n] = kRaw ? fmaxf(0.0f, g[n] * sample[n])
                       : fmaxf(0.0f, g[n] * (sample[n] + max_values[n]) - max_values[n]);
    }
  }
};

// Each sample rounded to 8 bits, then replaced per channel by the weighted mix of the lens's two
// look-up tables: w lutA[lens][c] + (1 - w) lutB[lens][c].
struct LookUpSample {
  const PtrStepSz<uchar3>* lutA;
  const PtrStepSz<uchar3>* lutB;
  float weight;
  __device__ void operator()(int lens, const Taps&, float* sample) const {
    const unsigned char* a = ChannelsOf(lutA->ptr(lens)[0]);
    const unsigned char* b = ChannelsOf(lutB->ptr(lens)[0]);
    for (int n = 0; n < 3; ++n) {
      const int level = SaturateEven<unsigned char>(sample[n] + 0.5f);
      sample[n] = weight * a[3 * level + n] + (1 - weight) * b[3 * level + n];
    }
  }
};

// Multiplies every channel of a sample by a constant.
template <int kChannels>
struct ScaleSample {
  float factor;
  __device__ void operator()(int, const Taps&, float* sample) const {
    for (int n = 0; n < kChannels; ++n) sample[n] *= factor;
  }
};

// The source of lens i read bilinearly at (u, v) in [0, 1) of its size, neighbours clamped.
template <typename T, int kChannels>
__device__ void SampleSource(const PtrStepSz<T>& source, float2 uv, int sourceWidth,
                             int sourceHeight, float* sample) {
  const float sx = ClampTo(uv.x * sourceWidth, 0, sourceWidth - 1);
  const float sy = ClampTo(uv.y * sourceHeight, 0, sourceHeight - 1);
  const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
  const Taps t = MakeTaps(sx, sy, x0, y0, x0 + 1 < sourceWidth ? x0 + 1 : sourceWidth - 1,
                          y0 + 1 < sourceHeight ? y0 + 1 : sourceHeight - 1);
  for (int n = 0; n < kChannels; ++n) sample[n] = MixChannel(source, t, n);
}

// The alpha-weighted mean of the lenses whose mask bits are set around (mx, my), per channel,
// from the stacked tables and alphas, each sample passed through `adjust` first. Without a lens
// the mean is 0.
template <typename T, typename Adjust>
__device__ void LensMean(const PtrStepSz<T>* sources, const PtrStepSz<float2>& maps,
                         const PtrStepSz<float>& alphas, const PtrStepSz<uchar>& lensMask, float mx,
                         float my, int mapWidth, int mapHeight, int sourceWidth, int sourceHeight,
                         int count, const Adjust& adjust, float* r) {
  constexpr int kChannels = Element<T>::kChannels;
  const Taps at = TapsAt(mx, my, mapWidth, mapHeight);
  const uchar bits = lensMask.ptr(at.y0)[at.x0] | lensMask.ptr(at.y0)[at.x1] |
                     lensMask.ptr(at.y1)[at.x0] | lensMask.ptr(at.y1)[at.x1];
  float sum[kChannels] = {}, weights = 0;
  for (int i = 0; i < count && i < 8; ++i) {
    if (!(bits & (1 << i))) continue;
    const Taps stacked = TapsAt(mx, my + i * mapHeight, mapWidth, (i + 1) * mapHeight);
    const float alpha = Bilinear(alphas, stacked);
    if (!(alpha > 0)) continue;
    float sample[kChannels];
    SampleSource<T, kChannels>(sources[i], Bilinear(maps, stacked), sourceWidth, sourceHeight,
                               sample);
    adjust(i, stacked, sample);
    for (int n = 0; n < kChannels; ++n) sum[n] += alpha * sample[n];
    weights += alpha;
  }
  const float w = weights > 0 ? weights : 1.0f;
  for (int n = 0; n < kChannels; ++n) r[n] = sum[n] / w;
}

// The map column of output column x: the whole map, or with a VR180 cut-out its middle half.
__device__ inline float MapColumn(int x, int cols, int mapWidth, bool vr180) {
  return vr180 ? static_cast<float>(x + cols / 2) * mapWidth / (2 * cols)
               : static_cast<float>(x) * mapWidth / cols;
}

__device__ inline float MapRow(int y, int rows, int mapHeight) {
  return rows > 1 ? static_cast<float>(y) * (mapHeight - 1) / (rows - 1) : 0;
}

// Where output pixel (x, y) of a cols x rows panorama looks in map space: unturned (mx0, my0), as
// the VR180 mask is read, and turned by the rotation (mx, my), as the lenses are.
struct MapPosition {
  float mx0, my0, mx, my;
};

__device__ inline MapPosition PositionOf(int x, int y, int cols, int rows, int mapWidth,
                                         int mapHeight, bool vr180,
                                         const PtrStepSz<float4>& sphereMap,
                                         const PtrStepSz<float>& rotation) {
  MapPosition p;
  p.mx = p.mx0 = MapColumn(x, cols, mapWidth, vr180);
  p.my = p.my0 = MapRow(y, rows, mapHeight);
  Turn(sphereMap, rotation, mapWidth, mapHeight, p.mx, p.my);
  return p;
}

// The logo over the bottom band of a logoWidth x logoWidth / 2 panorama, whose last logoHeight
// rows it covers, at output pixel (x, y): r becomes L a + r (1 - a), with a the logo's alpha times
// `alphaScale`. Nothing without a logo or outside the band.
template <typename T, typename A>
__device__ void OverlayLogo(const PtrStepSz<T>& logo, const PtrStepSz<A>& logoAlpha,
                            float alphaScale, int x, int y, int cols, int rows, int logoWidth,
                            int logoHeight, float* r) {
  if (!logo.data || !logoAlpha.data || logoWidth < 2 || logoHeight < 1) return;
  const float band = rows * (1 - static_cast<float>(logoHeight) / (logoWidth / 2));
  if (y - band < 0) return;
  const float k = static_cast<float>(logoWidth) / cols;
  const Taps t = TapsAt(x * k, (y - band) * k, logoWidth, logoHeight);
  const float a = MixChannel(logoAlpha, t, 0) * alphaScale;
  for (int n = 0; n < Element<T>::kChannels; ++n) {
    r[n] = MixChannel(logo, t, n) * a + r[n] * (1 - a);
  }
}

// The direction turned (3 x 3 rotation only) and normalised, as the normalised longitude u in
// [0, 1) (the map column over its width) and the polar angle over pi.
__device__ inline void CubeAngles(const PtrStepSz<float>& rotation, const float* d, float& u,
                                  float& polar) {
  float p[3];
  if (IsRotation(rotation)) {
    Rotate(rotation, d[0], d[1], d[2], p);
  } else {
    const float norm = hypotf(hypotf(d[0], d[1]), d[2]);
    for (int n = 0; n < 3; ++n) p[n] = d[n] / norm;
  }
  u = static_cast<float>(atan2f(-p[1], p[0]) / (2 * kPI));
  if (u < 0) u += 1;
  polar = static_cast<float>(acosf(ClampTo(p[2], -1, 1)) / kPI);
}

}  // namespace tvq::cuda_tvq_template::blend_device
