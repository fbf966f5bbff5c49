#include "gpu/cuda/primitives/pixel.cuh"
#include "vision/isp/demosaic/rcd_kernels.h"
#include "vision/isp/demosaic/rcd_steps.h"

namespace hqc::isp {

using primitives::Pixel;
using primitives::ThisPixel;
using rcd::Plane;

namespace {

// Every step reaches at most 4 pixels away; nearer the edge the border kernel fills in.
constexpr int kReach = 4;

__device__ inline int ColourOf(uint32_t filters, int y, int x) {
  return static_cast<int>((filters >> ((((y << 1) & 14) | (x & 1)) << 1)) & 3);
}

__device__ inline bool IsInterior(const Pixel& p, int width, int height) {
  return p.x >= kReach && p.y >= kReach && p.x < width - kReach && p.y < height - kReach;
}

}  // namespace

__global__ void kernel_prepare(Plane cfa, Plane rgb, Plane dir_vh, Plane dir_pq, Plane low_pass,
                               int width, int height, uint32_t filters, float epsilon_squared) {
  const Pixel p = ThisPixel();
  if (p.x >= width || p.y >= height) return;
  const int colour = ColourOf(filters, p.y, p.x);
  const float sample = cfa.at(p.y, p.x);
  for (int c = 0; c < 3; ++c) rgb.at(p.y, p.x, c) = 0;
  rgb.at(p.y, p.x, 2 - colour) = sample;
  const bool interior = IsInterior(p, width, height);
  dir_vh.at(p.y, p.x) =
      interior ? rcd::DirectionShare(cfa, p.y, p.x, false, epsilon_squared) : 0.5F;
  const bool inside_one =
      p.x >= 1 && p.y >= 1 && p.x < width - 1 && p.y < height - 1 && colour != 1;
  low_pass.at(p.y, p.x) = inside_one ? rcd::LowPass(cfa, p.y, p.x) : 0;
  dir_pq.at(p.y, p.x) =
      interior && colour != 1 ? rcd::DirectionShare(cfa, p.y, p.x, true, epsilon_squared) : 0.5F;
}

__global__ void kernel_computeGatRB(Plane cfa, Plane rgb, Plane dir_vh, Plane low_pass, int width,
                                    int height, uint32_t filters, float epsilon) {
  const Pixel p = ThisPixel();
  if (!IsInterior(p, width, height) || ColourOf(filters, p.y, p.x) == 1) return;
  rgb.at(p.y, p.x, 1) = rcd::GreenAtColour(cfa, dir_vh, low_pass, p.y, p.x, epsilon);
}

__global__ void kernel_computeBRatRB(Plane rgb, Plane dir_pq, int width, int height,
                                     uint32_t filters, float epsilon) {
  const Pixel p = ThisPixel();
  if (!IsInterior(p, width, height)) return;
  const int colour = ColourOf(filters, p.y, p.x);
  if (colour == 1) return;
  rgb.at(p.y, p.x, colour) = rcd::ColourAtColour(rgb, dir_pq, p.y, p.x, colour, epsilon);
}

__global__ void kernel_computeRBatG(Plane rgb, Plane dir_vh, int width, int height,
                                    uint32_t filters, float epsilon) {
  const Pixel p = ThisPixel();
  if (!IsInterior(p, width, height) || ColourOf(filters, p.y, p.x) != 1) return;
  for (int c = 0; c < 3; c += 2) {
    rgb.at(p.y, p.x, c) = rcd::ColourAtGreen(rgb, dir_vh, p.y, p.x, c, epsilon);
  }
}

// The means of each colour over the 3 × 3 window, for the outer band; the mosaic comes from
// `cfa`, so that no pixel reads what another writes.
__global__ void kernel_borderInterpolate(Plane cfa, Plane rgb, int border, int width, int height,
                                         uint32_t filters) {
  const Pixel p = ThisPixel();
  if (p.x >= width || p.y >= height) return;
  if (p.x >= border && p.y >= border && p.x < width - border && p.y < height - border) return;
  float sum[3] = {0, 0, 0};
  int count[3] = {0, 0, 0};
  for (int y = p.y - 1; y <= p.y + 1; ++y) {
    for (int x = p.x - 1; x <= p.x + 1; ++x) {
      if (x < 0 || y < 0 || x >= width || y >= height) continue;
      const int colour = ColourOf(filters, y, x);
      sum[colour] += cfa.at(y, x);
      ++count[colour];
    }
  }
  const int own = ColourOf(filters, p.y, p.x);
  rgb.at(p.y, p.x, 2 - own) = cfa.at(p.y, p.x);
  for (int k = 0; k < 3; ++k) {
    if (k != own && count[k] > 0) rgb.at(p.y, p.x, 2 - k) = sum[k] / static_cast<float>(count[k]);
  }
}

__global__ void kernel_toFloat(primitives::View<const uint16_t> src, primitives::View<float> dst,
                               float scale) {
  const Pixel p = ThisPixel();
  if (p.IsIn(dst)) dst.row(p.y)[p.x] = static_cast<float>(src.row(p.y)[p.x]) * scale;
}

__global__ void kernel_toSixteenBit(primitives::View<const float> src,
                                    primitives::View<uint16_t> dst, float scale) {
  const Pixel p = ThisPixel();
  if (!p.IsIn(dst)) return;
  const float value = src.row(p.y)[p.x] * scale;
  const float clamped = value > 0 ? (value < 65535.0F ? value : 65535.0F) : 0.0F;
  dst.row(p.y)[p.x] = static_cast<uint16_t>(clamped + 0.5F);
}

namespace rcd {
namespace {

Plane PlaneOf(const primitives::Image& image) {
  return {static_cast<char*>(image.data), static_cast<ptrdiff_t>(image.pitch),
          (image.type >> CV_CN_SHIFT) + 1};
}

// The conversions read the source at the destination's pixels.
bool SameSize(const primitives::Image& a, const primitives::Image& b) {
  return a.cols == b.cols && a.rows == b.rows;
}

}  // namespace

cudaError_t LaunchRcd(const WorkImages& work, uint32_t filters, float epsilon,
                      float epsilon_squared, int border, cudaStream_t stream) {
  // Every kernel reads and writes all five images at the mosaic's pixels.
  for (const primitives::Image* statistic :
       {&work.cfa, &work.dir_vh, &work.dir_pq, &work.low_pass}) {
    if (statistic->type != CV_32FC1 || !SameSize(*statistic, work.cfa))
      return cudaErrorInvalidValue;
  }
  if (work.rgb.type != CV_32FC3 || !SameSize(work.rgb, work.cfa)) return cudaErrorInvalidValue;
  const int width = work.cfa.cols, height = work.cfa.rows;
  const dim3 block(32, 16);
  const dim3 grid((width + block.x - 1) / block.x, (height + block.y - 1) / block.y);
  const Plane cfa = PlaneOf(work.cfa), rgb = PlaneOf(work.rgb), dir_vh = PlaneOf(work.dir_vh),
              dir_pq = PlaneOf(work.dir_pq), low_pass = PlaneOf(work.low_pass);
  LaunchKernel<kernel_prepare>(grid, block, stream, cfa, rgb, dir_vh, dir_pq, low_pass, width,
                               height, filters, epsilon_squared);
  if (cudaError_t error = cudaGetLastError(); error != cudaSuccess) return error;
  LaunchKernel<kernel_computeGatRB>(grid, block, stream, cfa, rgb, dir_vh, low_pass, width, height,
                                    filters, epsilon);
  if (cudaError_t error = cudaGetLastError(); error != cudaSuccess) return error;
  LaunchKernel<kernel_computeBRatRB>(grid, block, stream, rgb, dir_pq, width, height, filters,
                                     epsilon);
  if (cudaError_t error = cudaGetLastError(); error != cudaSuccess) return error;
  LaunchKernel<kernel_computeRBatG>(grid, block, stream, rgb, dir_vh, width, height, filters,
                                    epsilon);
  if (cudaError_t error = cudaGetLastError(); error != cudaSuccess) return error;
  LaunchKernel<kernel_borderInterpolate>(grid, block, stream, cfa, rgb, border, width, height,
                                         filters);
  return cudaGetLastError();
}

cudaError_t LaunchToFloat(const primitives::Image& src, const primitives::Image& dst, float scale) {
  if (src.type != CV_16UC1 || dst.type != CV_32FC1 || !SameSize(src, dst)) {
    return cudaErrorInvalidValue;
  }
  return primitives::LaunchOver<kernel_toFloat>(dst, primitives::ViewOf<const uint16_t>(src),
                                                primitives::ViewOf<float>(dst), scale);
}

cudaError_t LaunchToSixteenBit(const primitives::Image& src, const primitives::Image& dst,
                               float scale) {
  if (src.type != CV_32FC3 || dst.type != CV_16UC3 || !SameSize(src, dst)) {
    return cudaErrorInvalidValue;
  }
  const primitives::Image values = primitives::Flatten(dst);
  return primitives::LaunchOver<kernel_toSixteenBit>(
      values, primitives::ViewOf<const float>(primitives::Flatten(src)),
      primitives::ViewOf<uint16_t>(values), scale);
}

}  // namespace rcd
}  // namespace hqc::isp
