#include "stitch/cuda/template_mask_kernels.h"

#include "stitch/cuda/device.cuh"

namespace tvq::cuda_tvq_template {

using namespace cuda_device;

namespace {

__device__ inline float3 Direction(const PtrStepSz<float4>& sphereMap, int y, int x) {
  const float4 d = sphereMap.ptr(y)[x];
  return {d.x, d.y, d.z};
}

__device__ inline float Dot(const PtrStepSz<float>& frame, int row, float3 d) {
  return Dot3(frame.ptr(row), d.x, d.y, d.z);
}

__device__ inline float AcosDegrees(float cosine) { return Degrees(acosf(cosine)); }

template <int kCentre>
__device__ void SectorAlpha(PtrStepSz<float>& alpha, const PtrStepSz<float4>& sphereMap,
                            const PtrStepSz<float>& frame, float marginDeg, int lensCount) {
  const Cell c = ThisCell();
  if (Outside(c, alpha)) return;
  const float3 d = Direction(sphereMap, c.y, c.x);
  const float e0 = Dot(frame, 0, d), e1 = Dot(frame, 1, d);
  const float a = AcosDegrees(-e0);
  const float lambda = Longitude(e1, e0);
  const float s = 180.0f / lensCount;
  const bool inside = lambda + 0.00001f >= kCentre - s && lambda < kCentre + s &&
                      a > 90 - marginDeg && a < 90 + marginDeg;
  alpha.ptr(c.y)[c.x] = inside ? 1.0f : 0.0f;
}

struct Run {
  int start, end;
  __device__ int length() const { return end - start + 1; }
};

}  // namespace

__global__ void kernel_getSphereMap(TVQ_SPHERE_MAP_PARAMS) {
  const Cell c = ThisCell();
  if (Outside(c, sphereMap)) return;
  // A map of one row lies on the first, as the template blender's own map does.
  const auto theta =
      static_cast<float>(sphereMap.rows > 1 ? c.y * kPI / (sphereMap.rows - 1) : 0.0);
  const auto phi = static_cast<float>(2 * kPI - c.x * 2 * kPI / sphereMap.cols);
  sphereMap.ptr(c.y)[c.x] = {sinf(theta) * cosf(phi), sinf(theta) * sinf(phi), cosf(theta), 1.0f};
}

__global__ void kernel_flipLeftMap(TVQ_FLIP_LEFT_MAP_PARAMS) {
  const Cell c = ThisCell();
  if (Outside(c, map)) return;
  float2& entry = map.ptr(c.y)[c.x];
  entry.x = 0.5f - entry.x;
}

__global__ void kernel_getCylinderAlpha(TVQ_CYLINDER_ALPHA_PARAMS) {
  const Cell c = ThisCell();
  if (Outside(c, alpha)) return;
  const float lambda = 360.0f - c.x * 360.0f / (alpha.cols - 1);
  const float psi = c.y * 180.0f / (alpha.rows - 1);
  const float half = 180.0f / lensCount - blendDeg;
  float value = 0;
  if (psi > 30 && psi < 150) {
    const float d = fabsf(Wrap360(lambda - centreDeg));
    value = d < half ? 1.0f : d < half + 2 * blendDeg ? 1.0f - (d - half) / (2 * blendDeg) : 0.0f;
  } else if (psi <= 30) {
    const float3 d = Direction(sphereMap, c.y, c.x);
    const float t = tanf(static_cast<float>(30 / kDegrees)) / d.z;
    const float top = Longitude(d.y * t, d.x * t - 0.5f);
    value = fabsf(Wrap360(top - centreDeg)) < half - 10 ? 1.0f : 0.0f;
  }
  alpha.ptr(c.y)[c.x] = value;
}

__global__ void kernel_getMidSphereAlpha(TVQ_MID_SPHERE_ALPHA_PARAMS) {
  const Cell c = ThisCell();
  if (Outside(c, alpha)) return;
  const float3 d = Direction(sphereMap, c.y, c.x);
  const float lambda =
      Wrap360(static_cast<float>(atan2f(d.y, d.x) * kDegrees + 360.0 + longitudeOffsetDeg));
  const float a0 = AcosDegrees(-Dot(axis0, 0, d));
  const float a1 = AcosDegrees(-Dot(axis1, 0, d));
  const float limit = 90 - marginDeg;
  if ((lambda >= 180 && lambda <= 360 && a0 >= 0 && a0 <= limit) ||
      (lambda >= 0 && lambda < 180 && a1 >= 0 && a1 <= limit)) {
    alpha.ptr(c.y)[c.x] = 1.0f;
  }
}

__global__ void kernel_getMidSphereAlpha1(TVQ_MID_SPHERE_ALPHA1_PARAMS) {
  const Cell c = ThisCell();
  if (Outside(c, alpha)) return;
  const float3 d = Direction(sphereMap, c.y, c.x);
  if (AcosDegrees(Dot(frame0, 1, d)) >= 90 + marginDeg &&
      AcosDegrees(Dot(frame1, 1, d)) <= 90 - marginDeg) {
    alpha.ptr(c.y)[c.x] = 1.0f;
  }
}

__global__ void kernel_getLeftSphereAlpha0(TVQ_SIDE_SPHERE_ALPHA0_PARAMS) {
  SectorAlpha<270>(alpha, sphereMap, frame, marginDeg, lensCount);
}

__global__ void kernel_getRightSphereAlpha0(TVQ_SIDE_SPHERE_ALPHA0_PARAMS) {
  SectorAlpha<90>(alpha, sphereMap, frame, marginDeg, lensCount);
}

__global__ void kernel_getSphereAlpha1(TVQ_SPHERE_ALPHA1_PARAMS) {
  const Cell c = ThisCell();
  const int width = alpha.cols;
  if (c.x != 0 || c.y <= 0 || c.y >= alpha.rows - 1) return;
  // Only the first two runs and the last one decide, so those are all that is kept.
  Run first{}, second{}, last{};
  int runs = 0;
  bool in_run = false;
  for (int x = 0; x < width; ++x) {
    const float3 d = Direction(sphereMap, c.y, x);
    const float lambda = Longitude(-d.y, d.x);
    const bool in_range = fromDeg <= toDeg ? lambda >= fromDeg && lambda < toDeg
                                           : lambda >= fromDeg || lambda < toDeg;
    const float a = AcosDegrees(Dot(frame, 1, d));
    const bool inside = in_range && a >= 90 - marginDeg && a <= 90 + marginDeg;
    if (inside && !in_run) {
      last = {x, x};
      ++runs;
    } else if (inside) {
      last.end = x;
    }
    if (inside && runs == 1) first = last;
    if (inside && runs == 2) second = last;
    in_run = inside;
  }
  if (runs == 0) return;
  if (runs >= 2 && first.start == 0 && last.end == width - 1) {
    first = {last.start, first.end + width};
    --runs;
  }
  Run chosen = first;
  if (runs >= 2 && second.length() >= first.length()) chosen = second;
  const int n = chosen.length();
  float* row = alpha.ptr(c.y);
  for (int k = 0; k < n; ++k) {
    const float ramp = static_cast<float>(k + 1) / (n + 1);
    row[(chosen.start + k) % width] = descending ? 1.0f - ramp : ramp;
  }
}

__global__ void kernel_blendTopFisheyeMap(TVQ_BLEND_TOP_FISHEYE_MAP_PARAMS) {
  const Cell c = ThisCell();
  if (Outside(c, map)) return;
  const int band = static_cast<int>(map.rows * ratio);
  float t;
  if (c.y < band) {
    t = static_cast<float>(c.y) / band;
  } else if (c.y > map.rows - 1 - band) {
    t = static_cast<float>(map.rows - 1 - c.y) / band;
  } else {
    return;
  }
  float2& entry = map.ptr(c.y)[c.x];
  const float2 top = topMap.ptr(c.y)[c.x];
  entry = {t * entry.x + (1 - t) * top.x, t * entry.y + (1 - t) * top.y};
}

__global__ void kernel_textureImage(TVQ_TEXTURE_IMAGE_PARAMS) {
  const Cell c = ThisCell();
  if (Outside(c, output)) return;
  output.ptr(c.y)[c.x] = tex2D<float4>(texture, c.x + 0.5f, c.y + 0.5f);
}

cudaError_t getSphereMap(cv::cuda::GpuMat& sphereMap, cudaStream_t stream) {
  if (!Covers(sphereMap, CV_32FC4, 1, 1)) return cudaErrorInvalidValue;
  LaunchKernel<kernel_getSphereMap>(GridOver(sphereMap.cols, sphereMap.rows), kBlock, stream,
                                    PtrStepSz<float4>(sphereMap));
  return cudaGetLastError();
}

cudaError_t flipLeftMap(cv::cuda::GpuMat& map) {
  if (!Covers(map, CV_32FC2, 1, 1)) return cudaErrorInvalidValue;
  LaunchKernel<kernel_flipLeftMap>(GridOver(map.cols, map.rows), kBlock, nullptr,
                                   PtrStepSz<float2>(map));
  return cudaGetLastError();
}

}  // namespace tvq::cuda_tvq_template
