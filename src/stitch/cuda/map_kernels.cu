#include "stitch/cuda/map_kernels.h"

#include <opencv2/core.hpp>

#include <cstdio>
#include <vector>

#include "lens/curve/vision_table.h"
#include "stitch/cuda/device.cuh"

namespace tvq::cuda_tvq {

using namespace cuda_device;

namespace {

__host__ __device__ inline float Radius(const LensPolynomial& lens, float a) {
  return lens.c[0] + a * (lens.c[1] + a * (lens.c[2] + a * (lens.c[3] + a * lens.c[4])));
}

// The lens-frame direction of a ray: rotated and normalised.
struct Ray {
  float x, y, z;
};

__device__ inline Ray Rotate(const PtrStep<float>& rotation, double dx, double dy, double dz) {
  const auto x = static_cast<float>(dx), y = static_cast<float>(dy), z = static_cast<float>(dz);
  Ray p{Dot3(rotation.ptr(0), x, y, z), Dot3(rotation.ptr(1), x, y, z),
        Dot3(rotation.ptr(2), x, y, z)};
  const float norm = sqrtf(p.x * p.x + p.y * p.y + p.z * p.z);
  return {p.x / norm, p.y / norm, p.z / norm};
}

// Where the ray meets the image, before scaling: false beyond half the field of view.
__device__ inline bool Project(const Ray& p, const LensPolynomial& lens, float radiusScale,
                               float fovDeg, float cx, float cy, float& px, float& py) {
  const auto alpha = static_cast<float>(acosf(ClampTo(p.z, -1, 1)) * kDegrees);
  if (alpha > fovDeg / 2 || alpha < 0) return false;
  const float r = Radius(lens, alpha) * radiusScale;
  const float psi = atan2f(p.y, p.x);
  px = r * cosf(psi) + cx;
  py = r * sinf(psi) + cy;
  return true;
}

__device__ inline Ray SphereRay(int x, int y, int sphereWidth, double rows,
                                const PtrStep<float>& rotation) {
  const auto theta = static_cast<float>(kPI * y / rows);
  const auto phi = static_cast<float>(2 * kPI - 2 * kPI * x / sphereWidth);
  return Rotate(rotation, sinf(theta) * cosf(phi), sinf(theta) * sinf(phi), cosf(theta));
}

// Pixel positions for the non-normalised members.
__device__ inline void WritePixelEntry(float2& entry, const Ray& p, float scaleX, float scaleY,
                                       float radiusScale, float cx, float cy, float fovDeg,
                                       const LensPolynomial& lens, int imageWidth,
                                       int imageHeight) {
  float px, py;
  if (!Project(p, lens, radiusScale, fovDeg, cx, cy, px, py)) return;
  px *= scaleX;
  py *= scaleY;
  const bool inside = px >= 0 && px < imageWidth - 1 && py >= 0 && py < imageHeight - 1;
  entry = inside ? float2{px, py} : float2{0, 0};
}

template <bool kMask>
__device__ void MapNorm(PtrStepSz<float2>& map, PtrStepSz<uchar>* mask, float cx, float cy,
                        int imageWidth, int imageHeight, float radiusScale, int regionX,
                        int regionY, int regionWidth, int regionHeight, int sphereWidth,
                        int sphereHeight, float fovDeg, const LensPolynomial& lens,
                        const PtrStep<float>& rotation) {
  const Cell c = ThisCell();
  if (c.x >= regionWidth || c.y >= regionHeight || Outside(c, map)) return;
  if (kMask && Outside(c, *mask)) return;
  const Ray p = SphereRay(c.x + regionX, c.y + regionY, sphereWidth, sphereHeight - 1.0, rotation);
  float2& entry = map.ptr(c.y)[c.x];
  float px, py;
  if (!Project(p, lens, radiusScale, fovDeg, cx, cy, px, py)) {
    if (kMask) {
      entry = {0, 0};
      mask->ptr(c.y)[c.x] = 0;
    }
    return;
  }
  const float u = px / imageWidth, v = py / imageHeight;
  const bool inside = u >= 0 && u < 1 && v >= 0 && v < 1;
  entry = inside ? float2{u, v} : float2{0, 0};
  if (kMask) mask->ptr(c.y)[c.x] = inside ? 255 : 0;
}

// Bilinear through a pixel table. Positions are clamped into the source, and the neighbours past
// the last column and row wrap to the first.
template <typename T>
__device__ void MapPixels(const PtrStepSz<T>& src, PtrStepSz<T>& dst,
                          const PtrStepSz<float2>& map) {
  using Scalar = typename Element<T>::Scalar;
  const Cell c = ThisCell();
  if (Outside(c, dst)) return;
  const float2 at = map.ptr(c.y)[c.x];
  const float x = ClampTo(at.x, 0, src.cols - 1), y = ClampTo(at.y, 0, src.rows - 1);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = x0 + 1 >= src.cols ? 0 : x0 + 1, y1 = y0 + 1 >= src.rows ? 0 : y0 + 1;
  const Taps t = MakeTaps(x, y, x0, y0, x1, y1);
  Scalar* out = ChannelsOf(dst.ptr(c.y)[c.x]);
  for (int n = 0; n < Element<T>::kChannels; ++n) {
    out[n] = static_cast<Scalar>(MixChannel(src, t, n));
  }
}

// The normalised family. kTestEntry writes 0 for entries that are 0 in either coordinate; kScale
// narrows 16-bit samples to 8 bits.
template <typename From, typename To, bool kTestEntry, bool kScale>
__device__ void MapNormalised(const PtrStepSz<From>& src, PtrStepSz<To>& dst,
                              const PtrStepSz<float2>& map, float scale) {
  using FromScalar = typename Element<From>::Scalar;
  using ToScalar = typename Element<To>::Scalar;
  const Cell c = ThisCell();
  if (Outside(c, dst)) return;
  const float2 at =
      map.cols == dst.cols && map.rows == dst.rows
          ? map.ptr(c.y)[c.x]
          : SampleClamped2(static_cast<const PtrStep<float2>&>(map),
                           static_cast<float>(c.x) * map.cols / dst.cols,
                           static_cast<float>(c.y) * map.rows / dst.rows, map.cols, map.rows);
  ToScalar* out = ChannelsOf(dst.ptr(c.y)[c.x]);
  if (kTestEntry && !(at.x > 0 && at.y > 0)) {
    for (int n = 0; n < Element<To>::kChannels; ++n) out[n] = 0;
    return;
  }
  const float x = ClampTo(at.x * src.cols, 0, src.cols - 1);
  const float y = ClampTo(at.y * src.rows, 0, src.rows - 1);
  const int x0 = static_cast<int>(floorf(x)), y0 = static_cast<int>(floorf(y));
  const int x1 = x0 + 1 < src.cols ? x0 + 1 : src.cols - 1;
  const int y1 = y0 + 1 < src.rows ? y0 + 1 : src.rows - 1;
  const Taps t = MakeTaps(x, y, x0, y0, x1, y1);
  for (int n = 0; n < Element<To>::kChannels; ++n) {
    const auto value = static_cast<FromScalar>(MixChannel(src, t, n));
    if constexpr (kScale) {
      out[n] = static_cast<ToScalar>(fminf(255.0f, truncf(value * scale + 0.5f)));
    } else {
      out[n] = value;
    }
  }
}

// A texel of normalised floats written as T: + 0.5, rounded to even and saturated. 16-bit
// elements are scaled by 65536.
template <typename T>
__device__ void WriteTexel(T& out, float4 texel) {
  using Scalar = typename Element<T>::Scalar;
  const float scale = sizeof(Scalar) == 1 ? 255.0f : 65536.0f;
  const float values[4] = {texel.x, texel.y, texel.z, texel.w};
  Scalar* channels = ChannelsOf(out);
  for (int n = 0; n < Element<T>::kChannels; ++n) {
    channels[n] = SaturateEven<Scalar>(values[n] * scale + 0.5f);
  }
}

template <typename T>
__device__ float4 ReadTexel(cudaTextureObject_t texture, float u, float v) {
  if constexpr (Element<T>::kChannels == 1) {
    return {tex2D<float>(texture, u, v), 0, 0, 0};
  } else if constexpr (Element<T>::kChannels == 2) {
    const float2 texel = tex2D<float2>(texture, u, v);
    return {texel.x, texel.y, 0, 0};
  } else {
    return tex2D<float4>(texture, u, v);
  }
}

template <typename T>
__device__ void MapTexture(cudaTextureObject_t src, PtrStepSz<T>& dst, const PtrStepSz<float2>& map,
                           int sourceWidth, int sourceHeight) {
  const Cell c = ThisCell();
  if (Outside(c, dst) || Outside(c, map)) return;
  const float2 at = map.ptr(c.y)[c.x];
  WriteTexel(dst.ptr(c.y)[c.x],
             ReadTexel<T>(src, at.x + 0.5f / sourceWidth, at.y + 0.5f / sourceHeight));
}

template <typename T>
__device__ void MapTex(cudaTextureObject_t src, PtrStepSz<T>& dst, cudaTextureObject_t map,
                       int sourceWidth, int sourceHeight, int mapWidth, int mapHeight) {
  const Cell c = ThisCell();
  if (Outside(c, dst)) return;
  const float2 at = tex2D<float2>(map, static_cast<float>(c.x) / dst.cols + 0.5f / mapWidth,
                                  static_cast<float>(c.y) / dst.rows + 0.5f / mapHeight);
  WriteTexel(dst.ptr(c.y)[c.x],
             ReadTexel<T>(src, at.x + 0.5f / sourceWidth, at.y + 0.5f / sourceHeight));
}

}  // namespace

LensPolynomial LensPolynomialOf(int lensType) {
  std::vector<double> coefficients;
  hqc::GetLensDistortion(coefficients, lensType);
  LensPolynomial lens{};
  for (size_t i = 0; i < 5 && i < coefficients.size(); ++i) {
    lens.c[i] = static_cast<float>(coefficients[i]);
  }
  return lens;
}

float lensRadiusFromAngle(float degrees, int lensType) {
  return Radius(LensPolynomialOf(lensType), degrees);
}

__global__ void kernel_getMap(TVQ_GET_MAP_PARAMS) {
  const Cell c = ThisCell();
  if (c.x >= regionWidth || c.y >= regionHeight || Outside(c, map)) return;
  const Ray p = SphereRay(c.x + regionX, c.y + regionY, sphereWidth, sphereHeight, rotation);
  WritePixelEntry(map.ptr(c.y)[c.x], p, scaleX, scaleY, radiusScale, cx, cy, fovDeg, lens,
                  imageWidth, imageHeight);
}

__global__ void kernel_getMapNorm(PtrStepSz<float2> map, TVQ_GET_MAP_NORM_PARAMS) {
  MapNorm<false>(map, nullptr, cx, cy, imageWidth, imageHeight, radiusScale, regionX, regionY,
                 regionWidth, regionHeight, sphereWidth, sphereHeight, fovDeg, lens, rotation);
}

__global__ void kernel_getMapNorm(PtrStepSz<float2> map, PtrStepSz<uchar> mask,
                                  TVQ_GET_MAP_NORM_PARAMS) {
  MapNorm<true>(map, &mask, cx, cy, imageWidth, imageHeight, radiusScale, regionX, regionY,
                regionWidth, regionHeight, sphereWidth, sphereHeight, fovDeg, lens, rotation);
}

__global__ void kernerl_getMapRect(TVQ_GET_MAP_RECT_PARAMS) {
  const Cell c = ThisCell();
  if (c.x >= mapWidth || c.y >= mapHeight || Outside(c, map)) return;
  const double a = (2.0 * c.x - mapWidth) / focal, b = (mapHeight - 2.0 * c.y) / focal;
  double p[3];
  for (int r = 0; r < 3; ++r) {
    const float* row = rotation.ptr(r);
    p[r] = -row[0] + a * row[1] + b * row[2];
  }
  const auto norm = static_cast<float>(sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]));
  const Ray ray{static_cast<float>(p[0]) / norm, static_cast<float>(p[1]) / norm,
                static_cast<float>(p[2]) / norm};
  WritePixelEntry(map.ptr(c.y)[c.x], ray, scaleX, scaleY, radiusScale, cx, cy, fovDeg, lens,
                  imageWidth, imageHeight);
}

__global__ void kernel_getMapCube(TVQ_GET_MAP_CUBE_PARAMS) {
  const Cell c = ThisCell();
  if (c.x >= faceSize || c.y >= faceSize || Outside(c, map)) return;
  const double a = (2.0 * c.x - faceSize) / faceSize, b = (faceSize - 2.0 * c.y) / faceSize;
  double d[3];
  switch (face) {
    case CUBETYPE::FRONT:
      d[0] = a, d[1] = 1, d[2] = b;
      break;
    case CUBETYPE::BACK:
      d[0] = -a, d[1] = -1, d[2] = b;
      break;
    case CUBETYPE::TOP:
      d[0] = b, d[1] = a, d[2] = 1;
      break;
    case CUBETYPE::BOTTOM:
      d[0] = -b, d[1] = a, d[2] = -1;
      break;
    case CUBETYPE::LEFT:
      d[0] = -1, d[1] = a, d[2] = b;
      break;
    case CUBETYPE::RIGHT:
      d[0] = 1, d[1] = -a, d[2] = b;
      break;
    default:
      return;
  }
  const double norm = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  float p[3] = {static_cast<float>(d[0] / norm), static_cast<float>(d[1] / norm),
                static_cast<float>(d[2] / norm)};
  if (rotation.rows == 3 && rotation.cols == 3) {
    const float q[3] = {p[0], p[1], p[2]};
    for (int r = 0; r < 3; ++r) p[r] = Dot3(rotation.ptr(r), q[0], q[1], q[2]);
  }
  const float phi = atan2f(p[1], p[0]);
  const auto mx = static_cast<float>(mapWidth * (2 - phi / (2 * kPI)));
  const auto my = static_cast<float>(mapHeight * acosf(ClampTo(p[2], -1, 1)) / kPI);
  map.ptr(c.y)[c.x] = {fmodf(mx, static_cast<float>(mapWidth)),
                       fmodf(my, static_cast<float>(mapHeight))};
}

__global__ void kernel_getAlphaIndex(TVQ_GET_ALPHA_INDEX_PARAMS) {
  const Cell c = ThisCell();
  if (Outside(c, mask)) return;
  uchar bits = mask.ptr(c.y)[c.x];
  for (int i = 0; i < count && i < 8; ++i) {
    if (!Outside(c, alphas[i]) && alphas[i].ptr(c.y)[c.x] > 0) bits |= 1 << i;
  }
  mask.ptr(c.y)[c.x] = bits;
}

__global__ void kernel_getRealMap(TVQ_GET_REAL_MAP_PARAMS) {
  const Cell c = ThisCell();
  if (Outside(c, outMap) || Outside(c, sphereMap)) return;
  const float t = static_cast<float>(c.y) / (mapHeight - 1) < 0.5f ? distanceTop : distanceBottom;
  const float4 d = sphereMap.ptr(c.y)[c.x];
  const float k = t / fabsf(d.z);
  float px = d.x * k - lensOffset.x, py = d.y * k - lensOffset.y, pz = d.z * k - lensOffset.z;
  const float norm = sqrtf(px * px + py * py + pz * pz);
  px /= norm, py /= norm, pz /= norm;
  float phi = atan2f(py, px);
  if (phi < 0) phi += static_cast<float>(2 * kPI);
  const float mx =
      WrapInto(static_cast<float>(mapWidth * (1 - phi / (2 * kPI))), static_cast<float>(mapWidth));
  const float my = ClampTo(static_cast<float>((mapHeight - 1) * acosf(ClampTo(pz, -1, 1)) / kPI), 0,
                           mapHeight - 1);
  // Both are at least 0, so truncation is the floor.
  outMap.ptr(c.y)[c.x] = SampleWrapX(inMap, mx, my, mapWidth, mapHeight);
}

#define TVQ_DEFINE(suffix, T) \
  __global__ void kernel_mapImage_##suffix(TVQ_MAP_IMAGE_PARAMS(T)) { MapPixels(src, dst, map); }
TVQ_MAP_IMAGE_TYPES(TVQ_DEFINE)
#undef TVQ_DEFINE

#define TVQ_DEFINE(suffix, From, To, tests)                                     \
  __global__ void kernel_mapImageNorm_##suffix(TVQ_MAP_NORM_PARAMS(From, To)) { \
    MapNormalised<From, To, tests, false>(src, dst, map, 1.0f);                 \
  }
TVQ_MAP_NORM_TYPES(TVQ_DEFINE)
#undef TVQ_DEFINE

#define TVQ_DEFINE(suffix, From, To)                                                         \
  __global__ void kernel_mapImageNorm_##suffix(TVQ_MAP_NORM_PARAMS(From, To), float scale) { \
    MapNormalised<From, To, false, true>(src, dst, map, scale);                              \
  }
TVQ_MAP_NORM_SCALED_TYPES(TVQ_DEFINE)
#undef TVQ_DEFINE

#define TVQ_DEFINE(suffix, To)                                                 \
  __global__ void kernel_mapImageTexture##suffix(TVQ_MAP_TEXTURE_PARAMS(To)) { \
    MapTexture(src, dst, map, sourceWidth, sourceHeight);                      \
  }
TVQ_MAP_TEXTURE_TYPES(TVQ_DEFINE)
#undef TVQ_DEFINE

#define TVQ_DEFINE(suffix, To)                                             \
  __global__ void kernel_mapImageTex##suffix(TVQ_MAP_TEX_PARAMS(To)) {     \
    MapTex(src, dst, map, sourceWidth, sourceHeight, mapWidth, mapHeight); \
  }
TVQ_MAP_TEX_TYPES(TVQ_DEFINE)
#undef TVQ_DEFINE

namespace {

// The overload without a mask.
constexpr void (*kGetMapNorm)(PtrStepSz<float2> map, TVQ_GET_MAP_NORM_PARAMS) = kernel_getMapNorm;

// The launch's error, then on the null stream the wait's; each is reported once, here.
cudaError_t Finish(cudaStream_t stream) {
  const cudaError_t launched = cudaGetLastError();
  if (launched != cudaSuccess || stream) return launched;
  const cudaError_t waited = cudaDeviceSynchronize();
  if (waited != cudaSuccess) cudaGetLastError();
  return waited;
}

}  // namespace

cudaError_t getMapNorm(cv::cuda::GpuMat& map, float cx, float cy, float radius, int imageWidth,
                       int imageHeight, int sphereWidth, int sphereHeight, int lensType,
                       const cv::cuda::GpuMat& rotation, int regionX, int regionY, int regionWidth,
                       int regionHeight, int, float fovDeg, cudaStream_t stream) {
  const auto lensFov = static_cast<float>(hqc::GetLensFov(lensType));
  if (fovDeg == 0) fovDeg = lensFov;
  if (regionWidth == 0 || regionHeight == 0) {
    regionX = regionY = 0;
    regionWidth = sphereWidth;
    regionHeight = sphereHeight;
  }
  // The kernel skips map entries outside the matrix, but reads every row of the rotation.
  if (map.empty() || map.type() != CV_32FC2 || !Covers(rotation, CV_32FC1, 3, 3)) {
    return cudaErrorInvalidValue;
  }
  const float radiusScale = radius / lensRadiusFromAngle(lensFov / 2, lensType);
  LaunchKernel<kGetMapNorm>(GridOver(regionWidth, regionHeight), kBlock, stream,
                            PtrStepSz<float2>(map), cx, cy, imageWidth, imageHeight, radiusScale,
                            regionX, regionY, regionWidth, regionHeight, sphereWidth, sphereHeight,
                            fovDeg, LensPolynomialOf(lensType), PtrStep<float>(rotation));
  return Finish(stream);
}

cudaError_t mapImageNorm(const cv::cuda::GpuMat& src, cv::cuda::GpuMat& dst,
                         const cv::cuda::GpuMat& map, float scale, cudaStream_t stream) {
  const dim3 grid = GridOver(dst.cols, dst.rows);
  const auto launch = [&]<auto kernel, typename From, typename To>(auto... extra) {
    using Scalar = typename Element<To>::Scalar;
    if (dst.type() != CV_MAKETYPE(cv::DataType<Scalar>::depth, Element<To>::kChannels) ||
        dst.empty() || src.empty() || map.empty() || map.type() != CV_32FC2) {
      return cudaErrorInvalidValue;
    }
    LaunchKernel<kernel>(grid, kBlock, stream, PtrStepSz<From>(src), PtrStepSz<To>(dst),
                         PtrStepSz<float2>(map), extra...);
    return Finish(stream);
  };
  switch (src.type()) {
    case CV_8UC1:
      return launch.operator()<kernel_mapImageNorm_uchar, uchar, uchar>();
    case CV_8UC2:
      return launch.operator()<kernel_mapImageNorm_uchar2, uchar2, uchar2>();
    case CV_8UC3:
      return launch.operator()<kernel_mapImageNorm_uchar3, uchar3, uchar3>();
    case CV_16UC1:
      return launch.operator()<kernel_mapImageNorm_ushort_uchar, unsigned short, uchar>(scale);
    case CV_16UC2:
      return launch.operator()<kernel_mapImageNorm_ushort2_uchar2, ushort2, uchar2>(scale);
    case CV_16UC3:
      return launch.operator()<kernel_mapImageNorm_ushort3_uchar3, ushort3, uchar3>(scale);
    default:
      std::printf("not supported mapImageNorm type\n");
      return cudaErrorNotSupported;
  }
}

}  // namespace tvq::cuda_tvq
