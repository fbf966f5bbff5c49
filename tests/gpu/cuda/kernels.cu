#include "kernels.h"
#include "platform/cuda/kernel.h"

namespace hqc::cud {
namespace {

__global__ void CountKernel(CudBuffer1DDev<int> counts) {
  const unsigned x = blockIdx.x * blockDim.x + threadIdx.x;
  const unsigned y = blockIdx.y * blockDim.y + threadIdx.y;
  const unsigned z = blockIdx.z * blockDim.z + threadIdx.z;
  ++counts.data[(z * gridDim.y * blockDim.y + y) * gridDim.x * blockDim.x + x];
}

__global__ void SampleKernel(cudaTextureObject_t texture, CudBuffer2DDev<float2> positions) {
  float2& value = positions.row(blockIdx.y)[blockIdx.x];
  value = tex2D<float2>(texture, value.x, value.y);
}

__global__ void PaintKernel(cudaSurfaceObject_t surface, int width, int height) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x;
  const int y = blockIdx.y * blockDim.y + threadIdx.y;
  if (x < width && y < height) surf2Dwrite(static_cast<unsigned char>(x + 2 * y), surface, x, y);
}

}  // namespace

void CountThreads(dim3 grid, dim3 block, CudBuffer1DDev<int> counts) {
  LaunchKernel<CountKernel>(grid, block, nullptr, counts);
  cudaDeviceSynchronize();
}

void SampleTexture(cudaTextureObject_t texture, CudBuffer2DDev<float2> positions) {
  LaunchKernel<SampleKernel>(dim3(positions.width, positions.height), dim3(), nullptr, texture,
                             positions);
  cudaDeviceSynchronize();
}

Status PaintSurface(CudKernelHelper& helper, cudaSurfaceObject_t surface, int width, int height) {
  const Status status = helper.Init(PaintKernel, width, height);
  if (!status.ok()) return status;
  LaunchKernel<PaintKernel>(helper.grid, helper.block, nullptr, surface, width, height);
  cudaDeviceSynchronize();
  return status;
}

}  // namespace hqc::cud
