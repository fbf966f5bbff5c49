#include "vision/fusion/fisheye_remap_kernel.h"

#include "platform/cuda/kernel.h"

namespace hqc::fusion {
namespace {

// Coefficient sets by 2 * encoding + range.
constexpr RemapColour kColours[4] = {
    {22970, 29032, -11700, -5638, 16384, 0},   // BT.601 full
    {26149, 33050, -13320, -6419, 19077, 16},  // BT.601 limited
    {25802, 30402, -7670, -3069, 16384, 0},    // BT.709 full
    {29372, 34610, -8731, -3494, 19077, 16},   // BT.709 limited
};

struct Bilinear {
  int x0, y0, x1, y1;
  float fx, fy;
};

__device__ inline float ClampPosition(float p, int size) {
  const auto last = static_cast<float>(size - 1);
  p = last < p ? last : p;
  return p > 0.0f ? p : 0.0f;
}

__device__ inline Bilinear Clamped(float px, float py, int width, int height) {
  px = ClampPosition(px, width);
  py = ClampPosition(py, height);
  Bilinear b;
  b.x0 = static_cast<int>(px);
  b.y0 = static_cast<int>(py);
  b.x1 = b.x0 + 1 < width - 1 ? b.x0 + 1 : width - 1;
  b.y1 = b.y0 + 1 < height - 1 ? b.y0 + 1 : height - 1;
  b.fx = px - static_cast<float>(b.x0);
  b.fy = py - static_cast<float>(b.y0);
  return b;
}

__device__ inline float Mix(const Bilinear& b, float a00, float a10, float a01, float a11) {
  return (1 - b.fy) * ((1 - b.fx) * a00 + b.fx * a10) + b.fy * ((1 - b.fx) * a01 + b.fx * a11);
}

__device__ inline float2 SampleMap(const cud::CudBuffer2DDev<float2>& map, float px, float py) {
  const Bilinear b = Clamped(px, py, map.width, map.height);
  const float2* top = map.row(b.y0);
  const float2* bottom = map.row(b.y1);
  float2 out;
  out.x = Mix(b, top[b.x0].x, top[b.x1].x, bottom[b.x0].x, bottom[b.x1].x);
  out.y = Mix(b, top[b.x0].y, top[b.x1].y, bottom[b.x0].y, bottom[b.x1].y);
  return out;
}

__device__ inline int Pack(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

__device__ inline void SampleLens(const cud::CudBuffer2DDev<unsigned char>& luma,
                                  const cud::CudBuffer2DDev<uchar2>& chroma, float2 uv, uchar3* out,
                                  int v_to_r, int u_to_b, int v_to_g, int u_to_g, int luma_scale,
                                  int luma_offset) {
  const Bilinear l = Clamped(static_cast<float>(luma.width) * uv.x,
                             static_cast<float>(luma.height) * uv.y, luma.width, luma.height);
  const unsigned char* ltop = luma.row(l.y0);
  const unsigned char* lbottom = luma.row(l.y1);
  const float yf = Mix(l, ltop[l.x0], ltop[l.x1], lbottom[l.x0], lbottom[l.x1]);
  const Bilinear c = Clamped(static_cast<float>(chroma.width) * uv.x,
                             static_cast<float>(chroma.height) * uv.y, chroma.width, chroma.height);
  const uchar2* ctop = chroma.row(c.y0);
  const uchar2* cbottom = chroma.row(c.y1);
  const float uf = Mix(c, ctop[c.x0].x, ctop[c.x1].x, cbottom[c.x0].x, cbottom[c.x1].x);
  const float vf = Mix(c, ctop[c.x0].y, ctop[c.x1].y, cbottom[c.x0].y, cbottom[c.x1].y);
  const int y = static_cast<int>(yf + 0.5f);
  const int u = static_cast<int>(uf + 0.5f) - 128;
  const int v = static_cast<int>(vf + 0.5f) - 128;
  const int base = (y - luma_offset) * luma_scale + 8192;
  out->x = static_cast<unsigned char>(Pack((base + u * u_to_b) >> 14));
  out->y = static_cast<unsigned char>(Pack((base + u * u_to_g + v * v_to_g) >> 14));
  out->z = static_cast<unsigned char>(Pack((base + v * v_to_r) >> 14));
}

}  // namespace

__global__ void kernel_fish2pano_inner_interp(
    cud::CudBuffer2DDev<unsigned char> left_luma, cud::CudBuffer2DDev<uchar2> left_chroma,
    cud::CudBuffer2DDev<unsigned char> right_luma, cud::CudBuffer2DDev<uchar2> right_chroma,
    cud::CudBuffer2DDev<float2> left_map, cud::CudBuffer2DDev<float2> right_map, uchar3* left_out,
    uchar3* right_out, int pitch, int width, int height, int v_to_r, int u_to_b, int v_to_g,
    int u_to_g, int luma_scale, int luma_offset) {
  const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
  if (x >= width || y >= height) return;
  const float s = static_cast<float>(x) / static_cast<float>(width - 1);
  const float t = static_cast<float>(y) / static_cast<float>(height - 1);
  const float mx = static_cast<float>(left_map.width - 1) * s;
  const float my = static_cast<float>(left_map.height - 1) * t;
  const float2 left_uv = SampleMap(left_map, mx, my);
  const float2 right_uv = SampleMap(right_map, mx, my);
  auto* left_row = reinterpret_cast<uchar3*>(reinterpret_cast<char*>(left_out) + y * pitch);
  auto* right_row = reinterpret_cast<uchar3*>(reinterpret_cast<char*>(right_out) + y * pitch);
  SampleLens(left_luma, left_chroma, left_uv, left_row + x, v_to_r, u_to_b, v_to_g, u_to_g,
             luma_scale, luma_offset);
  SampleLens(right_luma, right_chroma, right_uv, right_row + x, v_to_r, u_to_b, v_to_g, u_to_g,
             luma_scale, luma_offset);
}

RemapColour RemapColourFor(int color_range, int yuv_encode) {
  return kColours[2 * (yuv_encode != 0 ? 1 : 0) + (color_range == 1 ? 1 : 0)];
}

void LaunchFish2PanoRemap(dim3 grid, dim3 block, const RemapPlanes& left, const RemapPlanes& right,
                          cud::CudBuffer2DDev<float2> left_map,
                          cud::CudBuffer2DDev<float2> right_map, uchar3* left_out,
                          uchar3* right_out, int pitch, int width, int height,
                          const RemapColour& colour) {
  LaunchKernel<kernel_fish2pano_inner_interp>(
      grid, block, nullptr, left.luma, left.chroma, right.luma, right.chroma, left_map, right_map,
      left_out, right_out, pitch, width, height, colour.v_to_r, colour.u_to_b, colour.v_to_g,
      colour.u_to_g, colour.luma_scale, colour.luma_offset);
}

}  // namespace hqc::fusion
