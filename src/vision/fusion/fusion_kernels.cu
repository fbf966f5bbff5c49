#include "vision/fusion/fusion_kernels.h"

#include <cmath>

#include "platform/cuda/kernel.h"

namespace hqc {
namespace {

constexpr float kPi = 3.14159265f;

__device__ inline int ThreadX() { return static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); }
__device__ inline int ThreadY() { return static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y); }

// Truncated and capped at both ends; not a number gives 0.
__device__ inline unsigned char StoreByte(float v) {
  if (!(v > 0)) return 0;
  return v < 255 ? static_cast<unsigned char>(static_cast<unsigned>(v)) : 255;
}

__device__ inline float Get(const uchar3& p, int c) { return c == 0 ? p.x : c == 1 ? p.y : p.z; }
__device__ inline float Get(const float3& p, int c) { return c == 0 ? p.x : c == 1 ? p.y : p.z; }
__device__ inline void Set(float3& p, int c, float v) { (c == 0 ? p.x : c == 1 ? p.y : p.z) = v; }
__device__ inline void Set(uchar3& p, int c, float v) {
  (c == 0 ? p.x : c == 1 ? p.y : p.z) = StoreByte(v);
}

__device__ inline float Ratio(float f, float s) { return (f + 255.0f) / (s + 255.0f); }

__device__ inline float RowWeight(int r, int h) {
  const float w = 0.2f * static_cast<float>(h + 2 - r);
  return w < 0 ? 0 : w > 1 ? 1 : w;
}

}  // namespace

__global__ void kernel_remap_extend(FusionView<const uchar3> src_l, FusionView<const uchar3> src_r,
                                    FusionView<const float> map_x, FusionView<const float> map_y,
                                    FusionView<uchar3> out_l, FusionView<uchar3> out_r,
                                    FusionView<uchar3> wide_l, FusionView<uchar3> wide_r) {
  const int x = ThreadX(), y = ThreadY();
  const int cols = src_l.width, rows = src_l.height;
  if (x >= cols || y >= rows) return;
  const int pad = (static_cast<int>(static_cast<float>(cols) * 1.20001f) - cols) / 2;
  const float px = map_x.row(y)[x], py = map_y.row(y)[x];
  // Written so that a position that is not a number fails.
  if (!(px >= -1 && px < cols && py >= -1 && py < rows)) return;
  // Floored, so that the positions left of the first column and above the first row wrap round.
  const int ix = static_cast<int>(floorf(px)), iy = static_cast<int>(floorf(py));
  const int x0 = (ix + cols) % cols, y0 = (iy + rows) % rows;
  const int x1 = (x0 + 1) % cols, y1 = (y0 + 1) % rows;
  const float fx = px - static_cast<float>(ix), fy = py - static_cast<float>(iy);
  const FusionView<const uchar3>* sources[2] = {&src_l, &src_r};
  FusionView<uchar3>* outs[2] = {&out_l, &out_r};
  FusionView<uchar3>* wides[2] = {&wide_l, &wide_r};
  for (int k = 0; k < 2; ++k) {
    const FusionView<const uchar3>& s = *sources[k];
    uchar3 v;
    for (int c = 0; c < 3; ++c) {
      const float value = (1 - fx) * (1 - fy) * Get(s.row(y0)[x0], c) +
                          fx * (1 - fy) * Get(s.row(y0)[x1], c) +
                          (1 - fx) * fy * Get(s.row(y1)[x0], c) + fx * fy * Get(s.row(y1)[x1], c);
      Set(v, c, value);
    }
    outs[k]->row(y)[x] = v;
    uchar3* wide = wides[k]->row(y);
    wide[pad + x] = v;
    if (x < pad) wide[pad + x + cols] = v;
    if (x >= cols - pad) wide[pad + x - cols] = v;
  }
}

__global__ void kernel_GetLaplacian(FusionView<const uchar3> a, FusionView<const uchar3> b,
                                    FusionView<float3> t, float lambda) {
  const int x = ThreadX(), y = ThreadY();
  const int cols = a.width, rows = a.height;
  if (x >= cols || y >= rows) return;
  const int h = rows / 2;
  const float w = RowWeight(y, h);
  const float wd = (w + RowWeight(y + 1, h)) / 2;
  const float wu = (w + RowWeight(y - 1, h)) / 2;
  const int xl = x - 1 > 0 ? x - 1 : 0, xr = x + 1 < cols - 1 ? x + 1 : cols - 1;
  const int yu = y - 1 > 0 ? y - 1 : 0, yd = y + 1 < rows - 1 ? y + 1 : rows - 1;
  float3 out;
  for (int c = 0; c < 3; ++c) {
    const int av = static_cast<int>(Get(a.row(y)[x], c)),
              bv = static_cast<int>(Get(b.row(y)[x], c));
    const int la =
        static_cast<int>(Get(a.row(y)[xl], c)) - 2 * av + static_cast<int>(Get(a.row(y)[xr], c));
    const int lb =
        static_cast<int>(Get(b.row(y)[xl], c)) - 2 * bv + static_cast<int>(Get(b.row(y)[xr], c));
    const float lx = w * static_cast<float>(la) + (1 - w) * static_cast<float>(lb);
    const float gd = wd * (Get(a.row(yd)[x], c) - av) + (1 - wd) * (Get(b.row(yd)[x], c) - bv);
    const float gu = wu * (av - Get(a.row(yu)[x], c)) + (1 - wu) * (bv - Get(b.row(yu)[x], c));
    Set(out, c, -lx - (gd - gu) + lambda * (w * av + (1 - w) * bv));
  }
  t.row(y)[x] = out;
}

__global__ void kernelFusionSide(FusionView<const uchar3> s, FusionView<uchar3> o) {
  const int x = ThreadX(), y = ThreadY();
  if (x >= o.width || y >= s.height) return;
  const int d = s.width - o.width, pad = d / 2, e = o.width - pad;
  const uchar3* in = s.row(y);
  uchar3 v;
  for (int c = 0; c < 3; ++c) {
    float value;
    if (x < pad) {
      const float a = static_cast<float>(pad + x) / static_cast<float>(d);
      value = a * Get(in[pad + x], c) + (1 - a) * Get(in[x + d + e], c);
    } else if (x < e) {
      value = Get(in[pad + x], c);
    } else {
      const float a = static_cast<float>(x - e) / static_cast<float>(d);
      value = a * Get(in[x - e], c) + (1 - a) * Get(in[pad + x], c);
    }
    Set(v, c, value);
  }
  o.row(y)[x] = v;
}

__global__ void kernel_calRatio(FusionView<const uchar3> l, FusionView<const uchar3> r,
                                FusionView<const uchar3> f, FusionView<float3> ml,
                                FusionView<float3> mr) {
  const int x = ThreadX(), y = ThreadY();
  if (x >= l.width || y >= l.height) return;
  const int h = l.height / 2;
  const int left_row = y < h ? y : h - 1;
  const int right_row = y < h ? h : y;
  float3 a, b;
  for (int c = 0; c < 3; ++c) {
    Set(a, c, Ratio(Get(f.row(left_row)[x], c), Get(l.row(left_row)[x], c)));
    Set(b, c, Ratio(Get(f.row(right_row)[x], c), Get(r.row(right_row)[x], c)));
  }
  ml.row(y)[x] = a;
  mr.row(y)[x] = b;
}

__global__ void kernel_blur(FusionView<float3> a, FusionView<float3> b, BlurSize k,
                            FusionView<const float3> a_in, FusionView<const float3> b_in) {
  const int x = ThreadX(), y = ThreadY();
  const int cols = a.width, rows = a.height;
  if (x >= cols || y >= rows) return;
  const int x0 = x - k.width / 2 > 0 ? x - k.width / 2 : 0;
  const int x1 = x + k.width / 2 < cols - 1 ? x + k.width / 2 : cols - 1;
  const int y0 = y - k.height / 2 > 0 ? y - k.height / 2 : 0;
  const int y1 = y + k.height / 2 < rows - 1 ? y + k.height / 2 : rows - 1;
  float sa[3] = {0, 0, 0}, sb[3] = {0, 0, 0};
  for (int j = y0; j <= y1; ++j) {
    for (int i = x0; i <= x1; ++i) {
      for (int c = 0; c < 3; ++c) {
        sa[c] += Get(a_in.row(j)[i], c);
        sb[c] += Get(b_in.row(j)[i], c);
      }
    }
  }
  const float count = static_cast<float>((x1 - x0 + 1) * (y1 - y0 + 1));
  float3 ma, mb;
  for (int c = 0; c < 3; ++c) {
    Set(ma, c, sa[c] / count);
    Set(mb, c, sb[c] / count);
  }
  a.row(y)[x] = ma;
  b.row(y)[x] = mb;
}

__global__ void kernel_controlRatioMap(FusionView<float3> l, FusionView<float3> r, int n) {
  const int x = ThreadX(), y = ThreadY();
  if (x >= l.width || y >= n) return;
  const float b = static_cast<float>(y) / static_cast<float>(n);
  const float a = static_cast<float>(n - 1 - y) / static_cast<float>(n);
  float3& lv = l.row(y)[x];
  float3& rv = r.row(l.height - n + y)[x];
  for (int c = 0; c < 3; ++c) {
    Set(lv, c, b * Get(lv, c) + 1 - b);
    Set(rv, c, a * Get(rv, c) + 1 - a);
  }
}

__global__ void kernel_controlLeftAndRight(FusionView<float3> m, int n,
                                           FusionView<const float3> m_in) {
  const int x = ThreadX(), y = ThreadY();
  const int cols = m.width;
  if (x >= n || y >= m.height) return;
  const float3* before = m_in.row(y);
  float3* row = m.row(y);
  for (int c = 0; c < 3; ++c) {
    const float p0 = Get(before[0], c), q0 = Get(before[cols - 1], c);
    const float p = p0 > 1e-6f ? p0 : 1e-6f, q = q0 > 1e-6f ? q0 : 1e-6f;
    const float mean = (p + q) / 2, kp = mean / p, kq = mean / q;
    Set(row[x], c, Get(before[x], c) * (kp + x * (1 - kp) / n));
    Set(row[cols - 1 - x], c, Get(before[cols - 1 - x], c) * (kq + x * (1 - kq) / n));
  }
}

__global__ void kernel_remap_bilinear(FusionView<const float3> src, FusionView<const float> map_x,
                                      FusionView<const float> map_y, FusionView<float3> dst) {
  const int x = ThreadX(), y = ThreadY();
  if (x >= dst.width || y >= dst.height) return;
  const float px = map_x.row(y)[x], py = map_y.row(y)[x];
  // No neighbour lies inside, and the conversions below would leave the int range.
  if (!(px > -1 && px < src.width && py > -1 && py < src.height)) {
    dst.row(y)[x] = float3{0, 0, 0};
    return;
  }
  const float fx0 = floorf(px), fy0 = floorf(py);
  const int x0 = static_cast<int>(fx0), y0 = static_cast<int>(fy0);
  const float fx = px - fx0, fy = py - fy0;
  float3 out;
  for (int c = 0; c < 3; ++c) {
    float sum = 0;
    for (int j = 0; j < 2; ++j) {
      for (int i = 0; i < 2; ++i) {
        const int xi = x0 + i, yj = y0 + j;
        if (xi < 0 || yj < 0 || xi >= src.width || yj >= src.height) continue;
        const float w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
        sum += w * Get(src.row(yj)[xi], c);
      }
    }
    Set(out, c, sum);
  }
  dst.row(y)[x] = out;
}

__global__ void kenel_DCTPrec(FusionView<const float3> s, FusionView<float3> d) {
  const int k = ThreadX(), y = ThreadY();
  const int n = s.width;
  if (k >= n || y >= s.height) return;
  const float scale = k == 0 ? sqrtf(1.0f / n) : sqrtf(2.0f / n);
  float sum[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const float w = cosf(kPi * (2 * i + 1) * k / (2.0f * n));
    for (int c = 0; c < 3; ++c) sum[c] += Get(s.row(y)[i], c) * w;
  }
  float3 out;
  for (int c = 0; c < 3; ++c) Set(out, c, scale * sum[c]);
  d.row(y)[k] = out;
}

__global__ void kenel_DCTComputionAndDiv(FusionView<const float3> s, FusionView<const float> q,
                                         FusionView<float3> d) {
  const int x = ThreadX(), k = ThreadY();
  const int n = s.height;
  if (x >= s.width || k >= n) return;
  const float scale = k == 0 ? sqrtf(1.0f / n) : sqrtf(2.0f / n);
  float sum[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const float w = cosf(kPi * (2 * i + 1) * k / (2.0f * n));
    for (int c = 0; c < 3; ++c) sum[c] += Get(s.row(i)[x], c) * w;
  }
  float3 out;
  for (int c = 0; c < 3; ++c) Set(out, c, scale * sum[c] / q.row(k)[x]);
  d.row(k)[x] = out;
}

__global__ void kenel_Div(FusionView<const float3> s, FusionView<const float> q,
                          FusionView<float3> d) {
  const int x = ThreadX(), y = ThreadY();
  if (x >= s.width || y >= s.height) return;
  float3 out;
  for (int c = 0; c < 3; ++c) Set(out, c, Get(s.row(y)[x], c) / q.row(y)[x]);
  d.row(y)[x] = out;
}

__global__ void kernel_IDCTPrec(FusionView<const float3> s, FusionView<float3> d) {
  const int i = ThreadX(), y = ThreadY();
  const int n = s.width;
  if (i >= n || y >= s.height) return;
  float sum[3] = {0, 0, 0};
  for (int k = 0; k < n; ++k) {
    const float w =
        (k == 0 ? sqrtf(1.0f / n) : sqrtf(2.0f / n)) * cosf(kPi * (2 * i + 1) * k / (2.0f * n));
    for (int c = 0; c < 3; ++c) sum[c] += Get(s.row(y)[k], c) * w;
  }
  float3 out;
  for (int c = 0; c < 3; ++c) Set(out, c, sum[c]);
  d.row(y)[i] = out;
}

__global__ void kernel_IDCTCompution(FusionView<const float3> s, FusionView<uchar3> d) {
  const int x = ThreadX(), i = ThreadY();
  const int n = s.height;
  if (x >= s.width || i >= n) return;
  double sum[3] = {0, 0, 0};
  for (int k = 0; k < n; ++k) {
    const double w = (k == 0 ? sqrt(1.0 / n) : sqrt(2.0 / n)) *
                     cos(3.14159265358979323846 * (2 * i + 1) * k / (2.0 * n));
    for (int c = 0; c < 3; ++c) sum[c] += Get(s.row(k)[x], c) * w;
  }
  uchar3 out;
  for (int c = 0; c < 3; ++c) {
    const double v = sum[c] < 0 ? 0 : sum[c] > 255 ? 255 : sum[c];
    Set(out, c, static_cast<float>(v));
  }
  d.row(i)[x] = out;
}

namespace image_fusion_cuda {

__global__ void kernelAlpha(FusionView<const uchar3> a, FusionView<const uchar3> b, float alpha,
                            FusionView<uchar3> o) {
  const int x = ThreadX(), y = ThreadY();
  if (x >= a.width || y >= b.height) return;
  uchar3 v;
  for (int c = 0; c < 3; ++c) {
    Set(v, c, alpha * Get(a.row(y)[x], c) + (1 - alpha) * Get(b.row(y)[x], c));
  }
  o.row(y)[x] = v;
}

__global__ void kernelFusion(FusionView<const float3> ma, FusionView<const float3> mb,
                             FusionView<const uchar3> a, FusionView<const uchar3> b, float alpha,
                             FusionView<uchar3> o) {
  const int x = ThreadX(), y = ThreadY();
  if (x >= a.width || y >= b.height) return;
  uchar3 v;
  for (int c = 0; c < 3; ++c) {
    float fa = Get(ma.row(y)[x], c) * (Get(a.row(y)[x], c) + 255) - 255;
    float fb = Get(mb.row(y)[x], c) * (Get(b.row(y)[x], c) + 255) - 255;
    fa = fa < 0 ? 0 : fa > 255 ? 255 : fa;
    fb = fb < 0 ? 0 : fb > 255 ? 255 : fb;
    Set(v, c, alpha * fa + (1 - alpha) * fb);
  }
  o.row(y)[x] = v;
}

}  // namespace image_fusion_cuda

namespace fusion_kernels {

void RemapExtend(dim3 grid, dim3 block, FusionView<const uchar3> src_l,
                 FusionView<const uchar3> src_r, FusionView<const float> map_x,
                 FusionView<const float> map_y, FusionView<uchar3> out_l, FusionView<uchar3> out_r,
                 FusionView<uchar3> wide_l, FusionView<uchar3> wide_r) {
  LaunchKernel<kernel_remap_extend>(grid, block, nullptr, src_l, src_r, map_x, map_y, out_l, out_r,
                                    wide_l, wide_r);
}
void Laplacian(dim3 grid, dim3 block, FusionView<const uchar3> a, FusionView<const uchar3> b,
               FusionView<float3> t, float lambda) {
  LaunchKernel<kernel_GetLaplacian>(grid, block, nullptr, a, b, t, lambda);
}
void FusionSide(dim3 grid, dim3 block, FusionView<const uchar3> s, FusionView<uchar3> o) {
  LaunchKernel<kernelFusionSide>(grid, block, nullptr, s, o);
}
void CalRatio(dim3 grid, dim3 block, FusionView<const uchar3> l, FusionView<const uchar3> r,
              FusionView<const uchar3> f, FusionView<float3> ml, FusionView<float3> mr) {
  LaunchKernel<kernel_calRatio>(grid, block, nullptr, l, r, f, ml, mr);
}
void Blur(dim3 grid, dim3 block, FusionView<float3> a, FusionView<float3> b, BlurSize k,
          FusionView<const float3> a_in, FusionView<const float3> b_in) {
  LaunchKernel<kernel_blur>(grid, block, nullptr, a, b, k, a_in, b_in);
}
void ControlRatioMap(dim3 grid, dim3 block, FusionView<float3> l, FusionView<float3> r, int n) {
  LaunchKernel<kernel_controlRatioMap>(grid, block, nullptr, l, r, n);
}
void ControlLeftAndRight(dim3 grid, dim3 block, FusionView<float3> m, int n,
                         FusionView<const float3> m_in) {
  LaunchKernel<kernel_controlLeftAndRight>(grid, block, nullptr, m, n, m_in);
}
void RemapBilinear(dim3 grid, dim3 block, FusionView<const float3> src,
                   FusionView<const float> map_x, FusionView<const float> map_y,
                   FusionView<float3> dst) {
  LaunchKernel<kernel_remap_bilinear>(grid, block, nullptr, src, map_x, map_y, dst);
}
void DctRows(dim3 grid, dim3 block, FusionView<const float3> s, FusionView<float3> d) {
  LaunchKernel<kenel_DCTPrec>(grid, block, nullptr, s, d);
}
void DctColumnsAndDivide(dim3 grid, dim3 block, FusionView<const float3> s,
                         FusionView<const float> q, FusionView<float3> d) {
  LaunchKernel<kenel_DCTComputionAndDiv>(grid, block, nullptr, s, q, d);
}
void Divide(dim3 grid, dim3 block, FusionView<const float3> s, FusionView<const float> q,
            FusionView<float3> d) {
  LaunchKernel<kenel_Div>(grid, block, nullptr, s, q, d);
}
void InverseDctRows(dim3 grid, dim3 block, FusionView<const float3> s, FusionView<float3> d) {
  LaunchKernel<kernel_IDCTPrec>(grid, block, nullptr, s, d);
}
void InverseDctColumns(dim3 grid, dim3 block, FusionView<const float3> s, FusionView<uchar3> d) {
  LaunchKernel<kernel_IDCTCompution>(grid, block, nullptr, s, d);
}
void Alpha(dim3 grid, dim3 block, FusionView<const uchar3> a, FusionView<const uchar3> b,
           float alpha, FusionView<uchar3> o) {
  LaunchKernel<image_fusion_cuda::kernelAlpha>(grid, block, nullptr, a, b, alpha, o);
}
void Fusion(dim3 grid, dim3 block, FusionView<const float3> ma, FusionView<const float3> mb,
            FusionView<const uchar3> a, FusionView<const uchar3> b, float alpha,
            FusionView<uchar3> o) {
  LaunchKernel<image_fusion_cuda::kernelFusion>(grid, block, nullptr, ma, mb, a, b, alpha, o);
}

}  // namespace fusion_kernels
}  // namespace hqc
