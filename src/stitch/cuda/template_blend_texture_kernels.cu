// The logo blends through texture objects: the hardware's filtering in place of the explicit taps.
#include "stitch/cuda/template_blend_kernels.h"

#include "stitch/cuda/template_blend_device.cuh"

namespace tvq::cuda_tvq_template {

using namespace blend_device;

namespace {

// The first kChannels channels of a texel read as normalised floats.
template <int kChannels>
__device__ void Texel(cudaTextureObject_t texture, float x, float y, float* out) {
  if constexpr (kChannels == 1) {
    out[0] = tex2D<float>(texture, x, y);
  } else if constexpr (kChannels == 2) {
    const float2 texel = tex2D<float2>(texture, x, y);
    out[0] = texel.x;
    out[1] = texel.y;
  } else {
    const float4 texel = tex2D<float4>(texture, x, y);
    const float all[4] = {texel.x, texel.y, texel.z, texel.w};
    for (int n = 0; n < kChannels; ++n) out[n] = all[n];
  }
}

// Where a normalised map position is read in a map-space texture of width x rows cells.
__device__ inline float TexColumn(float mx, int width) { return mx + 0.5f / width; }
__device__ inline float TexRow(float my, int rows) { return my * (rows - 1) / rows + 0.5f / rows; }

struct Textures {
  const cudaTextureObject_t* sources;
  cudaTextureObject_t logo, logoAlpha, maps, alphas, lensMask;
};

// The blend at normalised map position (mx, my) whose texture row is `row`, then the logo of the
// band on the map row, written + 0.5, rounded and saturated. kWide: 16-bit sources, no logo.
template <typename T>
__device__ void BlendTextured(const Textures& t, T& pixel, float mx, float my, float row,
                              int mapWidth, int mapHeight, int sourceWidth, int sourceHeight,
                              int logoWidth, int logoHeight, int count) {
  using Scalar = typename Element<T>::Scalar;
  constexpr int kChannels = Element<T>::kChannels;
  constexpr bool kWide = sizeof(Scalar) == 2;
  const float column = TexColumn(mx, mapWidth);
  const int bits = tex2D<int>(t.lensMask, column, row) & 0xFF;
  float sum[kChannels] = {}, weights = 0;
  for (int i = 0; i < count && i < 8; ++i) {
    if (!(bits & (1 << i))) continue;
    const float stacked = (row + i) / count;
    const float alpha = tex2D<float>(t.alphas, column, stacked);
    if (!(alpha > 0)) continue;
    const float2 uv = tex2D<float2>(t.maps, column, stacked);
    float sample[kChannels];
    Texel<kChannels>(t.sources[i], uv.x * sourceWidth + 0.5f, uv.y * sourceHeight + 0.5f, sample);
    for (int n = 0; n < kChannels; ++n) sum[n] += alpha * sample[n] * (kWide ? 65536.0f : 255.0f);
    weights += alpha;
  }
  const float w = weights > 0 ? weights : 1.0f;
  float r[kChannels];
  for (int n = 0; n < kChannels; ++n) r[n] = sum[n] / w;
  if (!kWide && t.logo && t.logoAlpha && logoWidth > 0 && logoHeight > 0) {
    const float q = my * (mapHeight - 1) / mapHeight;
    const float h = 2.0f * logoHeight / logoWidth;
    if (q - (1 - h) >= 0) {
      const float lx = mx + 0.5f / logoWidth, ly = (q - (1 - h)) / h + 0.5f / logoHeight;
      const float a = tex2D<float>(t.logoAlpha, lx, ly);
      float logo[kChannels];
      Texel<kChannels>(t.logo, lx, ly, logo);
      for (int n = 0; n < kChannels; ++n) r[n] = r[n] * (1 - a) + 255 * logo[n] * a;
    }
  }
  Scalar* out = ChannelsOf(pixel);
  for (int n = 0; n < kChannels; ++n) out[n] = SaturateEven<Scalar>(r[n] + 0.5f);
}

template <typename T>
__device__ void BlendPanoramaTextured(const Textures& t, PtrStepSz<T>& dst,
                                      cudaTextureObject_t sphereMap,
                                      const PtrStepSz<float>& rotation, int mapWidth, int mapHeight,
                                      int sourceWidth, int sourceHeight, int logoWidth,
                                      int logoHeight, int count) {
  const Cell c = ThisCell();
  if (Outside(c, dst)) return;
  float mx = static_cast<float>(c.x) / dst.cols;
  float my = dst.rows > 1 ? static_cast<float>(c.y) / (dst.rows - 1) : 0;
  if (IsRotation(rotation)) {
    const float4 d = tex2D<float4>(sphereMap, TexColumn(mx, mapWidth), TexRow(my, mapHeight));
    float p[3];
    Rotate(rotation, d.x, d.y, d.z, p);
    const float turn = static_cast<float>(2 * kPI);
    mx = (turn - fmodf(atan2f(p[1], p[0]) + turn, turn)) / turn;
    my = static_cast<float>(acosf(ClampTo(p[2], -1, 1)) / kPI);
  }
  BlendTextured(t, dst.ptr(c.y)[c.x], mx, my, TexRow(my, mapHeight), mapWidth, mapHeight,
                sourceWidth, sourceHeight, logoWidth, logoHeight, count);
}

template <typename T>
__device__ void BlendCubeTextured(const Textures& t, PtrStepSz<T>& dst,
                                  const PtrStepSz<float>& rotation, int mapWidth, int mapHeight,
                                  int sourceWidth, int sourceHeight, int logoWidth, int logoHeight,
                                  int count) {
  const Cell c = ThisCell();
  float d[3];
  if (Outside(c, dst) || !CubeDirection(c.x, c.y, dst.cols / 3, d)) return;
  float u, my;
  CubeAngles(rotation, d, u, my);
  const float last = static_cast<float>(mapHeight - 1) / mapHeight;
  const float row = fminf(my * (mapHeight - 1) / mapHeight, last) + 0.5f / mapHeight;
  BlendTextured(t, dst.ptr(c.y)[c.x], u, my, row, mapWidth, mapHeight, sourceWidth, sourceHeight,
                logoWidth, logoHeight, count);
}

}  // namespace

#define TVQ_DEFINE(suffix, T)                                                                  \
  __global__ void kernel_alphaBlendLogoTexture##suffix(TVQ_BLEND_LOGO_TEXTURE_PARAMS(T)) {     \
    BlendPanoramaTextured({sources, logo, logoAlpha, maps, alphas, lensMask}, dst, sphereMap,  \
                          rotation, mapWidth, mapHeight, sourceWidth, sourceHeight, logoWidth, \
                          logoHeight, count);                                                  \
  }
TVQ_BLEND_LOGO_TEXTURE_TYPES(TVQ_DEFINE)
#undef TVQ_DEFINE

#define TVQ_DEFINE(suffix, T)                                                                      \
  __global__ void kernel_cubeAlphaBlendLogoTexture##suffix(TVQ_CUBE_LOGO_TEXTURE_PARAMS(T)) {      \
    BlendCubeTextured({sources, logo, logoAlpha, maps, alphas, lensMask}, dst, rotation, mapWidth, \
                      mapHeight, sourceWidth, sourceHeight, logoWidth, logoHeight, count);         \
  }
TVQ_CUBE_LOGO_TEXTURE_TYPES(TVQ_DEFINE)
#undef TVQ_DEFINE

}  // namespace tvq::cuda_tvq_template
