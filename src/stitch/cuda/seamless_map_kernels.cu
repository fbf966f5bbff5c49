#include "stitch/cuda/seamless_map_kernels.h"

#include "stitch/cuda/device.cuh"

namespace tvq::cuda_tvq_seamless {

using namespace cuda_device;
using hqc::cud::CudBuffer1DDev;
using hqc::cud::CudBuffer2DDev;

namespace {

// Per element: image 0, image 1, mask, flow 0, flow 1.
__device__ constexpr float kMean[5] = {110.1753f, 110.1753f, 0, 0, 0};
__device__ constexpr float kScale[5] = {0.0039216f, 0.0039216f, 1, 1, 1};
__device__ constexpr float kMin[5] = {-1, -1, 0, -8, -8};
__device__ constexpr float kMax[5] = {1, 1, 1, 8, 8};

// A float2 map read at (x, y) clamped into it, with neighbours stopping at the edges; `valid`
// turns false when a neighbour's u is below 1e-8.
__device__ inline float2 SampleBelt(const PtrStepSz<float2>& map, float x, float y, int width,
                                    int height, bool* valid) {
  x = ClampTo(x, 0, width - 1);
  y = ClampTo(y, 0, height - 1);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = x0 + 1 < width ? x0 + 1 : width - 1, y1 = y0 + 1 < height ? y0 + 1 : height - 1;
  const float2 a = map.ptr(y0)[x0], b = map.ptr(y0)[x1], c = map.ptr(y1)[x0], d = map.ptr(y1)[x1];
  if (valid) *valid = a.x >= 1e-8f && b.x >= 1e-8f && c.x >= 1e-8f && d.x >= 1e-8f;
  return Mix2(MakeTaps(x, y, x0, y0, x1, y1), a, b, c, d);
}

// A float map read with the column wrapped at `width` and the row clamped.
__device__ inline float SampleWrapped(const PtrStepSz<float>& map, float x, float y, int width,
                                      int height) {
  x = WrapInto(x, static_cast<float>(width));
  y = ClampTo(y, 0, height - 1);
  const int x0 = ClampIndex(static_cast<int>(x), width), y0 = static_cast<int>(y);
  const int x1 = x0 + 1 >= width ? 0 : x0 + 1, y1 = y0 + 1 < height ? y0 + 1 : height - 1;
  return Mix<float>(MakeTaps(x, y, x0, y0, x1, y1), map.ptr(y0)[x0], map.ptr(y0)[x1],
                    map.ptr(y1)[x0], map.ptr(y1)[x1]);
}

__device__ inline float3 Rotated(const PtrStepSz<float>& rotation, float x, float y, float z) {
  float3 p{Dot3(rotation.ptr(0), x, y, z), Dot3(rotation.ptr(1), x, y, z),
           Dot3(rotation.ptr(2), x, y, z)};
  const float norm = sqrtf(p.x * p.x + p.y * p.y + p.z * p.z);
  return {p.x / norm, p.y / norm, p.z / norm};
}

enum class Side { kMiddle, kLeft, kRight };

template <Side kSide>
__device__ void Sphere2Line(PtrStepSz<float2>& out, int W, int H, int beltWidth, int beltHeight,
                            float startDeg, float stepDeg, float radius,
                            const PtrStepSz<float>& rotation) {
  const Cell c = ThisCell();
  if (c.x >= beltWidth || c.y >= beltHeight || Outside(c, out)) return;
  const auto theta = static_cast<float>((startDeg + c.y * stepDeg) * kPI / 180);
  const float t = ((beltWidth - 1) / 2.0f - c.x) / radius;
  const float s = sinf(theta), k = cosf(theta);
  const float3 p = kSide == Side::kMiddle ? Rotated(rotation, s, t, k)
                   : kSide == Side::kLeft ? Rotated(rotation, t, -s, k)
                                          : Rotated(rotation, -t, s, k);
  const auto phi = static_cast<float>(fmod(2 * kPI - atan2f(p.y, p.x) + 4 * kPI, 2 * kPI));
  out.ptr(c.y)[c.x] = {static_cast<float>(W * phi / (2 * kPI)),
                       static_cast<float>((H - 1) * acosf(ClampTo(p.z, -1, 1)) / kPI)};
}

template <Side kSide>
__device__ void Line2Sphere(PtrStepSz<float2>& out, PtrStepSz<float>& alpha,
                            const PtrStepSz<float4>& directions, int beltWidth, int W, int H,
                            float startDeg, float stepDeg, float radius,
                            const PtrStepSz<float>& rotation) {
  const Cell c = ThisCell();
  if (c.x >= W || c.y >= H || Outside(c, alpha)) return;
  float& a = alpha.ptr(c.y)[c.x];
  if (!(a > 0 && a < 1)) return;
  const float4 d = directions.ptr(c.y)[c.x];
  const float3 q = Rotated(rotation, d.x, d.y, d.z);
  const float centre = (beltWidth - 1) / 2.0f;
  float theta, lx;
  if (kSide == Side::kMiddle) {
    theta = atan2f(q.x, q.z);
    lx = centre - q.y / sqrtf(q.x * q.x + q.z * q.z) * radius;
  } else {
    theta = atan2f(kSide == Side::kLeft ? -q.y : q.y, q.z);
    const float t = q.x / sqrtf(q.y * q.y + q.z * q.z);
    lx = kSide == Side::kLeft ? centre - t * radius : centre + t * radius;
  }
  const auto degrees = static_cast<float>(fmod(theta * kDegrees + 360, 360.0));
  const float ly = (degrees - startDeg) / stepDeg;
  if (lx >= 0 && ly >= 0) {
    out.ptr(c.y)[c.x] = {lx, ly};
  } else {
    a = 0;  // Outside the belt: the cell leaves the blend band.
  }
}

__device__ inline void ConvertImages(const PtrStep<uchar>& image0, const PtrStep<uchar>& image1,
                                     CudBuffer2DDev<float>& out0, CudBuffer2DDev<float>& out1,
                                     const Cell& c) {
  out0.row(c.y)[c.x] = (image0.ptr(c.y)[c.x] - kMean[0]) * kScale[0];
  out1.row(c.y)[c.x] = (image1.ptr(c.y)[c.x] - kMean[1]) * kScale[1];
}

__device__ inline void ConvertFlows(const CudBuffer1DDev<float>& flow0,
                                    const CudBuffer1DDev<float>& flow1,
                                    CudBuffer1DDev<float>& outFlow0,
                                    CudBuffer1DDev<float>& outFlow1, int planeSize) {
  const int i = static_cast<int>(
      ((blockIdx.y * gridDim.x + blockIdx.x) * blockDim.y + threadIdx.y) * blockDim.x +
      threadIdx.x);
  const auto convert = [&](const CudBuffer1DDev<float>& in, CudBuffer1DDev<float>& out, int k) {
    if (2 * i + 1 >= in.size || i + planeSize >= out.size || planeSize < 0) return;
    out.data[i] = ClampTo(in.data[2 * i] * kScale[k], kMin[k], kMax[k]);
    out.data[i + planeSize] = ClampTo(in.data[2 * i + 1] * kScale[k], kMin[k], kMax[k]);
  };
  convert(flow0, outFlow0, 3);
  convert(flow1, outFlow1, 4);
}

}  // namespace

__global__ void kernel_filterLeftFisheye2LineMap(TVQ_FILTER_LINE_MAP_PARAMS) {
  const Cell c = ThisCell();
  if (c.x != 0 || c.y >= rows || c.y >= map.rows || start + 1 >= cols) return;
  float2* row = map.ptr(c.y);
  bool cut = false;
  for (int x = start + 1; x < cols && x < map.cols; ++x) {
    if (!cut && x >= 1 && fabsf(row[x].x - row[x - 1].x) > threshold) cut = true;
    if (cut) row[x] = {0, 0};
  }
}

__global__ void kernel_filterRightFisheye2LineMap(TVQ_FILTER_LINE_MAP_PARAMS) {
  const Cell c = ThisCell();
  if (c.x != 0 || c.y >= rows || c.y >= map.rows || start < 0) return;
  float2* row = map.ptr(c.y);
  bool cut = false;
  // x + 1 stays inside the row.
  const int last = (cols < map.cols ? cols : map.cols) - 2;
  for (int x = start < last ? start : last; x >= 0; --x) {
    if (!cut && fabsf(row[x].x - row[x + 1].x) > threshold) cut = true;
    if (cut) row[x] = {0, 0};
  }
}

__global__ void kernel_gpu_getLineSphereMap(TVQ_GPU_LINE_SPHERE_MAP_PARAMS) {
  const Cell c = ThisCell();
  if (c.x >= W || c.y >= H || Outside(c, out)) return;
  const float a = alpha.ptr(c.y)[c.x];
  if (!(a > 0 && a < 1)) return;
  const float2 line = line2Sphere.ptr(c.y)[c.x];
  const float2 shift = SampleBelt(displacement, line.x, line.y, beltWidth, beltHeight, nullptr);
  bool valid;
  const float2 fisheye = SampleBelt(fisheye2Line, line.x + (1 - a) * shift.x,
                                    line.y + (1 - a) * shift.y, beltWidth, beltHeight, &valid);
  if (valid && fisheye.x > 1e-8f && fisheye.y > 1e-8f) out.ptr(c.y)[c.x] = fisheye;
}

__global__ void kernel_getLineSphereMap(TVQ_LINE_SPHERE_MAP_PARAMS) {
  const Cell c = ThisCell();
  if (c.x >= width || c.y >= height || Outside(c, out)) return;
  const float a = alpha.ptr(c.y)[c.x];
  if (!(a > 0 && a < 1)) return;
  const float2 s = sphereCoords.ptr(c.y)[c.x];
  const float fx = SampleWrapped(flowX, s.x, s.y, W, H);
  const float fy = SampleWrapped(flowY, s.x, s.y, W, H);
  const float qx = ClampTo(s.x + (1 - a) * fx, 0, W - 1);
  const float qy = ClampTo(s.y + (1 - a) * fy, 0, H - 1);
  out.ptr(c.y)[c.x] = SampleWrapX(fisheye2Sphere, qx, qy, W, H);
}

__global__ void kernel_getSphere2LineMap(TVQ_SPHERE_TO_LINE_PARAMS) {
  Sphere2Line<Side::kMiddle>(out, W, H, beltWidth, beltHeight, startDeg, stepDeg, radius, rotation);
}
__global__ void kernel_getLeftSphere2LineMap(TVQ_SIDE_SPHERE_TO_LINE_PARAMS) {
  Sphere2Line<Side::kLeft>(out, W, H, beltWidth, beltHeight, startDeg, stepDeg, radius, rotation);
}
__global__ void kernel_getRightSphere2LineMap(TVQ_SIDE_SPHERE_TO_LINE_PARAMS) {
  Sphere2Line<Side::kRight>(out, W, H, beltWidth, beltHeight, startDeg, stepDeg, radius, rotation);
}

__global__ void kernel_getLine2SphereMap(TVQ_LINE_TO_SPHERE_PARAMS) {
  Line2Sphere<Side::kMiddle>(out, alpha, sphereDirections, beltWidth, W, H, startDeg, stepDeg,
                             radius, rotation);
}
__global__ void kernel_getLeftLine2SphereMap(TVQ_SIDE_LINE_TO_SPHERE_PARAMS) {
  Line2Sphere<Side::kLeft>(out, alpha, sphereDirections, beltWidth, W, H, startDeg, stepDeg, radius,
                           rotation);
}
__global__ void kernel_getRightLine2SphereMap(TVQ_SIDE_LINE_TO_SPHERE_PARAMS) {
  Line2Sphere<Side::kRight>(out, alpha, sphereDirections, beltWidth, W, H, startDeg, stepDeg,
                            radius, rotation);
}

__global__ void kernel_dataConvertMatInit(TVQ_DATA_CONVERT_INIT_PARAMS) {
  const Cell c = ThisCell();
  if (c.x < out0.width && c.y < out0.height) {
    ConvertImages(image0, image1, out0, out1, c);
    outMask.row(c.y)[c.x] = (mask.row(c.y)[c.x] - kMean[2]) * kScale[2];
  }
  ConvertFlows(flow0, flow1, outFlow0, outFlow1, planeSize);
}

__global__ void kernel_dataConvertMat(TVQ_DATA_CONVERT_PARAMS) {
  const Cell c = ThisCell();
  if (c.x < out0.width && c.y < out0.height) ConvertImages(image0, image1, out0, out1, c);
  ConvertFlows(flow0, flow1, outFlow0, outFlow1, planeSize);
}

namespace {

cudaError_t LaunchedAndWaited(bool wait) {
  const cudaError_t launched = cudaGetLastError();
  if (launched != cudaSuccess || !wait) return launched;
  return cudaDeviceSynchronize();
}

}  // namespace

namespace {

// The kernels clamp and wrap positions into the belt and the lens view, which needs both to hold
// a pixel; a negative size would also ask for a grid of billions of blocks.
bool Sized(int beltWidth, int beltHeight, int W, int H) {
  return beltWidth > 0 && beltHeight > 0 && W > 0 && H > 0;
}

}  // namespace

cudaError_t mapMerge(cv::cuda::GpuMat& sphere2Line, cv::cuda::GpuMat& fisheye2SphereView,
                     cv::cuda::GpuMat& fisheye2Line, int beltWidth, int beltHeight, int W, int H) {
  if (!Sized(beltWidth, beltHeight, W, H) ||
      !Covers(sphere2Line, CV_32FC2, beltWidth, beltHeight) ||
      !Covers(fisheye2Line, CV_32FC2, beltWidth, beltHeight) ||
      !Covers(fisheye2SphereView, CV_32FC2, W, H)) {
    return cudaErrorInvalidValue;
  }
  LaunchKernel<kernel_mapMerge>(GridOver(beltWidth, beltHeight), kBlock, nullptr,
                                PtrStepSz<float2>(sphere2Line),
                                PtrStepSz<float2>(fisheye2SphereView),
                                PtrStepSz<float2>(fisheye2Line), beltWidth, beltHeight, W, H);
  return LaunchedAndWaited(true);
}

cudaError_t filterFisheye2LineMaps(cv::cuda::GpuMat& left, cv::cuda::GpuMat& right) {
  const int cols = left.cols, rows = left.rows;
  if (!Covers(left, CV_32FC2, cols, rows) || !Covers(right, CV_32FC2, cols, rows)) {
    return cudaErrorInvalidValue;
  }
  const dim3 grid(1, (rows + 15) / 16), block(1, 16);
  LaunchKernel<kernel_filterLeftFisheye2LineMap>(grid, block, nullptr, PtrStepSz<float2>(left),
                                                 cols, rows, cols / 2, 0.005f);
  const cudaError_t first = cudaGetLastError();
  LaunchKernel<kernel_filterRightFisheye2LineMap>(grid, block, nullptr, PtrStepSz<float2>(right),
                                                  cols, rows, cols / 2, 0.005f);
  const cudaError_t second = LaunchedAndWaited(true);
  return first != cudaSuccess ? first : second;
}

cudaError_t gpu_getLineSphereMap(cv::cuda::GpuMat& fisheye2Line, cv::cuda::GpuMat& displacement,
                                 cv::cuda::GpuMat& alpha, cv::cuda::GpuMat& line2Sphere,
                                 cv::cuda::GpuMat& fisheye2SphereView, int beltWidth,
                                 int beltHeight, int W, int H, cudaStream_t stream) {
  if (!Sized(beltWidth, beltHeight, W, H) ||
      !Covers(fisheye2Line, CV_32FC2, beltWidth, beltHeight) ||
      !Covers(displacement, CV_32FC2, beltWidth, beltHeight) || !Covers(alpha, CV_32FC1, W, H) ||
      !Covers(line2Sphere, CV_32FC2, W, H) || !Covers(fisheye2SphereView, CV_32FC2, W, H)) {
    return cudaErrorInvalidValue;
  }
  LaunchKernel<kernel_gpu_getLineSphereMap>(
      GridOver(W, H), kBlock, stream, PtrStepSz<float2>(fisheye2Line),
      PtrStepSz<float2>(displacement), PtrStepSz<float>(alpha), PtrStepSz<float2>(line2Sphere),
      PtrStepSz<float2>(fisheye2SphereView), beltWidth, beltHeight, W, H);
  return LaunchedAndWaited(stream == nullptr);
}

}  // namespace tvq::cuda_tvq_seamless
