// The GPU remap of the CUDA fisheye fusion: one thread per region pixel samples both lenses' NV12
// planes through their band maps and writes B, G, R bytes.
#pragma once

#include "gpu/cuda/cud_buffer_dev.h"
#include "platform/cuda/runtime.h"

namespace hqc::fusion {

// Fixed-point YUV to RGB in units of 1/16384; the luma offset is a code value.
struct RemapColour {
  int v_to_r, u_to_b, v_to_g, u_to_g, luma_scale, luma_offset;
};

// 1 limited, else full range; 0 BT.601, else BT.709.
RemapColour RemapColourFor(int color_range, int yuv_encode);

struct RemapPlanes {
  cud::CudBuffer2DDev<unsigned char> luma;
  cud::CudBuffer2DDev<uchar2> chroma;
};

// Starts the kernel over `width` x `height` region pixels. Learn the outcome from
// cudaGetLastError() after a device-wide wait.
void LaunchFish2PanoRemap(dim3 grid, dim3 block, const RemapPlanes& left, const RemapPlanes& right,
                          cud::CudBuffer2DDev<float2> left_map,
                          cud::CudBuffer2DDev<float2> right_map, uchar3* left_out,
                          uchar3* right_out, int pitch, int width, int height,
                          const RemapColour& colour);

// The kernel itself, for the launch configuration's limits.
__global__ void kernel_fish2pano_inner_interp(
    cud::CudBuffer2DDev<unsigned char> left_luma, cud::CudBuffer2DDev<uchar2> left_chroma,
    cud::CudBuffer2DDev<unsigned char> right_luma, cud::CudBuffer2DDev<uchar2> right_chroma,
    cud::CudBuffer2DDev<float2> left_map, cud::CudBuffer2DDev<float2> right_map, uchar3* left_out,
    uchar3* right_out, int pitch, int width, int height, int v_to_r, int u_to_b, int v_to_g,
    int u_to_g, int luma_scale, int luma_offset);

}  // namespace hqc::fusion
