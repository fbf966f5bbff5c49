// Device kernels of the CUDA Poisson fusion, one thread per pixel. Views are pitched (pitch in
// bytes); a thread outside its kernel's domain does nothing. Kernels that must see their input as
// it was before the launch take a read-only copy of it. Bytes are written truncated and capped at
// 0 and 255.
#pragma once

#include "gpu/cuda/cud_buffer_dev.h"
#include "platform/cuda/runtime.h"

namespace hqc {

template <typename T>
using FusionView = cud::CudBuffer2DDev<T>;

struct BlurSize {
  int width, height;
};

// Turns both pictures through the tables, which address the pictures themselves (no padded column)
// from -1 up to their width and height, wrapping round; a position outside, or not a number, leaves
// its pixel as it was. `wide_*` take the turned pictures with a wrapped margin of a tenth of the
// width each side.
__global__ void kernel_remap_extend(FusionView<const uchar3> src_l, FusionView<const uchar3> src_r,
                                    FusionView<const float> map_x, FusionView<const float> map_y,
                                    FusionView<uchar3> out_l, FusionView<uchar3> out_r,
                                    FusionView<uchar3> wide_l, FusionView<uchar3> wide_r);
__global__ void kernel_GetLaplacian(FusionView<const uchar3> a, FusionView<const uchar3> b,
                                    FusionView<float3> t, float lambda);
__global__ void kernelFusionSide(FusionView<const uchar3> s, FusionView<uchar3> o);
__global__ void kernel_calRatio(FusionView<const uchar3> l, FusionView<const uchar3> r,
                                FusionView<const uchar3> f, FusionView<float3> ml,
                                FusionView<float3> mr);
// Box means of `a_in` and `b_in` over windows clipped at the edges, into `a` and `b`.
__global__ void kernel_blur(FusionView<float3> a, FusionView<float3> b, BlurSize k,
                            FusionView<const float3> a_in, FusionView<const float3> b_in);
__global__ void kernel_controlRatioMap(FusionView<float3> l, FusionView<float3> r, int n);
// `m_in` holds the map's values from before the launch.
__global__ void kernel_controlLeftAndRight(FusionView<float3> m, int n,
                                           FusionView<const float3> m_in);
// Bilinear, border 0: dst(y, x) = src at (map_x(y, x), map_y(y, x)); 0 where that is not a number.
__global__ void kernel_remap_bilinear(FusionView<const float3> src, FusionView<const float> map_x,
                                      FusionView<const float> map_y, FusionView<float3> dst);

// A cosine-transform pipeline and two blends that the engine does not use.
__global__ void kenel_DCTPrec(FusionView<const float3> s, FusionView<float3> d);
__global__ void kenel_DCTComputionAndDiv(FusionView<const float3> s, FusionView<const float> q,
                                         FusionView<float3> d);
__global__ void kenel_Div(FusionView<const float3> s, FusionView<const float> q,
                          FusionView<float3> d);
__global__ void kernel_IDCTPrec(FusionView<const float3> s, FusionView<float3> d);
__global__ void kernel_IDCTCompution(FusionView<const float3> s, FusionView<uchar3> d);

namespace image_fusion_cuda {
__global__ void kernelAlpha(FusionView<const uchar3> a, FusionView<const uchar3> b, float alpha,
                            FusionView<uchar3> o);
__global__ void kernelFusion(FusionView<const float3> ma, FusionView<const float3> mb,
                             FusionView<const uchar3> a, FusionView<const uchar3> b, float alpha,
                             FusionView<uchar3> o);
}  // namespace image_fusion_cuda

// Host launchers on the default stream; they return once the launch is queued.
namespace fusion_kernels {
void RemapExtend(dim3 grid, dim3 block, FusionView<const uchar3> src_l,
                 FusionView<const uchar3> src_r, FusionView<const float> map_x,
                 FusionView<const float> map_y, FusionView<uchar3> out_l, FusionView<uchar3> out_r,
                 FusionView<uchar3> wide_l, FusionView<uchar3> wide_r);
void Laplacian(dim3 grid, dim3 block, FusionView<const uchar3> a, FusionView<const uchar3> b,
               FusionView<float3> t, float lambda);
void FusionSide(dim3 grid, dim3 block, FusionView<const uchar3> s, FusionView<uchar3> o);
void CalRatio(dim3 grid, dim3 block, FusionView<const uchar3> l, FusionView<const uchar3> r,
              FusionView<const uchar3> f, FusionView<float3> ml, FusionView<float3> mr);
void Blur(dim3 grid, dim3 block, FusionView<float3> a, FusionView<float3> b, BlurSize k,
          FusionView<const float3> a_in, FusionView<const float3> b_in);
void ControlRatioMap(dim3 grid, dim3 block, FusionView<float3> l, FusionView<float3> r, int n);
void ControlLeftAndRight(dim3 grid, dim3 block, FusionView<float3> m, int n,
                         FusionView<const float3> m_in);
void RemapBilinear(dim3 grid, dim3 block, FusionView<const float3> src,
                   FusionView<const float> map_x, FusionView<const float> map_y,
                   FusionView<float3> dst);
void DctRows(dim3 grid, dim3 block, FusionView<const float3> s, FusionView<float3> d);
void DctColumnsAndDivide(dim3 grid, dim3 block, FusionView<const float3> s,
                         FusionView<const float> q, FusionView<float3> d);
void Divide(dim3 grid, dim3 block, FusionView<const float3> s, FusionView<const float> q,
            FusionView<float3> d);
void InverseDctRows(dim3 grid, dim3 block, FusionView<const float3> s, FusionView<float3> d);
void InverseDctColumns(dim3 grid, dim3 block, FusionView<const float3> s, FusionView<uchar3> d);
void Alpha(dim3 grid, dim3 block, FusionView<const uchar3> a, FusionView<const uchar3> b,
           float alpha, FusionView<uchar3> o);
void Fusion(dim3 grid, dim3 block, FusionView<const float3> ma, FusionView<const float3> mb,
            FusionView<const uchar3> a, FusionView<const uchar3> b, float alpha,
            FusionView<uchar3> o);
}  // namespace fusion_kernels

}  // namespace hqc
