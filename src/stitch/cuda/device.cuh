// What the stitching kernels share: thread positions, angles and the bilinear taps.
#pragma once

#include <opencv2/core/cvdef.h>
#include <opencv2/core/cuda.hpp>
#include <opencv2/core/cuda_types.hpp>

#include <cmath>
#include <type_traits>

#include "platform/cuda/kernel.h"

namespace tvq::cuda_device {

inline constexpr double kPI = 3.14159265358979323846;
inline constexpr double kDegrees = 180.0 / kPI;

// 16 x 16 blocks over an image of that size.
inline dim3 GridOver(int cols, int rows) { return dim3((cols + 15) / 16, (rows + 15) / 16); }
inline constexpr dim3 kBlock{16, 16};

// Whether a GPU matrix is of `type` and holds at least cols x rows elements: the kernels address
// a matrix as elements of their own type at positions the launch's sizes give, so a launcher
// checks this before it starts one over a caller's matrix.
inline bool Covers(const cv::cuda::GpuMat& m, int type, int cols, int rows) {
  return !m.empty() && m.type() == type && m.cols >= cols && m.rows >= rows;
}

struct Cell {
  int x, y;
};

__device__ inline Cell ThisCell() {
  return {static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x),
          static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y)};
}

template <typename View>
__device__ bool Outside(const Cell& c, const View& view) {
  return c.x < 0 || c.y < 0 || c.x >= view.cols || c.y >= view.rows;
}

__device__ inline float Degrees(float radians) { return static_cast<float>(radians * kDegrees); }

// C's fmod: the result has the sign of `a`.
__device__ inline float Wrap360(float a) { return fmodf(a, 360.0f); }

// A longitude in [0, 360) from atan2's result in radians.
__device__ inline float Longitude(float y, float x) {
  return Wrap360(static_cast<float>(atan2f(y, x) * kDegrees + 360.0));
}

// fminf(fmaxf(value, low), high), NaN giving `low`, in comparisons that the host build inlines.
__device__ inline float ClampTo(float value, float low, float high) {
  const float raised = value >= low ? value : low;
  return raised <= high ? raised : high;
}
__device__ inline int ClampIndex(int index, int size) {
  return index < 0 ? 0 : index < size ? index : size - 1;
}

// Into [0, size): negative values gain a period, and a result that rounds up to `size` is 0.
__device__ inline float WrapInto(float value, float size) {
  if (value >= 0 && value < size) return value;  // What fmodf would give, without its cost.
  float wrapped = fmodf(value, size);
  if (wrapped < 0) wrapped += size;
  return wrapped < size ? wrapped : 0.0f;
}

__device__ inline float Dot3(const float* row, float x, float y, float z) {
  return row[0] * x + row[1] * y + row[2] * z;
}

// The four taps of a bilinear read at (x, y) whose integer parts are `x0`, `y0`.
struct Taps {
  int x0, x1, y0, y1;
  float fx, fy;
};

__device__ inline Taps MakeTaps(float x, float y, int x0, int y0, int x1, int y1) {
  return {x0, x1, y0, y1, x - x0, y - y0};
}

template <typename T>
__device__ T Mix(const Taps& t, const T& a, const T& b, const T& c, const T& d) {
  return a * ((1 - t.fx) * (1 - t.fy)) + b * (t.fx * (1 - t.fy)) + c * ((1 - t.fx) * t.fy) +
         d * (t.fx * t.fy);
}

__device__ inline float2 Mix2(const Taps& t, float2 a, float2 b, float2 c, float2 d) {
  return {Mix(t, a.x, b.x, c.x, d.x), Mix(t, a.y, b.y, c.y, d.y)};
}

template <typename T>
__device__ float2 Sample2(const cv::cuda::PtrStep<T>& map, const Taps& t) {
  return Mix2(t, map.ptr(t.y0)[t.x0], map.ptr(t.y0)[t.x1], map.ptr(t.y1)[t.x0],
              map.ptr(t.y1)[t.x1]);
}

// A float2 map read at (x, y), x in [0, width) and y in [0, height - 1]: the right neighbour wraps
// to column 0 and the lower one stops at the last row.
__device__ inline float2 SampleWrapX(const cv::cuda::PtrStep<float2>& map, float x, float y,
                                     int width, int height) {
  const int x0 = ClampIndex(static_cast<int>(x), width);
  const int y0 = ClampIndex(static_cast<int>(y), height);
  const int x1 = x0 + 1 >= width ? 0 : x0 + 1;
  const int y1 = y0 + 1 >= height ? height - 1 : y0 + 1;
  return Sample2(map, MakeTaps(x, y, x0, y0, x1, y1));
}

// The same with both neighbours stopping at the edges; x and y are clamped first.
template <typename T>
__device__ float2 SampleClamped2(const cv::cuda::PtrStep<T>& map, float x, float y, int width,
                                 int height) {
  x = ClampTo(x, 0, width - 1);
  y = ClampTo(y, 0, height - 1);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  return Sample2(map, MakeTaps(x, y, x0, y0, x0 + 1 < width ? x0 + 1 : width - 1,
                               y0 + 1 < height ? y0 + 1 : height - 1));
}

// Rounds to nearest even and saturates to T's range, as a device's conversions do.
template <typename T>
__device__ T SaturateEven(float value) {
  if constexpr (sizeof(T) == 4) {
    return value;
  } else {
    constexpr float kMax = sizeof(T) == 1 ? 255.0f : 65535.0f;
    const float rounded = rintf(value);
    return static_cast<T>(rounded >= kMax ? kMax : rounded > 0 ? rounded : 0.0f);
  }
}

// The element types of the OpenCV matrices, as arrays of their channels.
template <typename T, int N>
struct Pixel {
  T c[N];
};

}  // namespace tvq::cuda_device

namespace tvq::cuda_device {

// The scalar type and channel count of a kernel element type.
template <typename T>
struct Element {
  using Scalar = T;
  static constexpr int kChannels = 1;
};
#define TVQ_ELEMENT(type, scalar, channels)    \
  template <>                                  \
  struct Element<type> {                       \
    using Scalar = scalar;                     \
    static constexpr int kChannels = channels; \
  };
TVQ_ELEMENT(uchar2, unsigned char, 2)
TVQ_ELEMENT(uchar3, unsigned char, 3)
TVQ_ELEMENT(uchar4, unsigned char, 4)
TVQ_ELEMENT(short2, short, 2)
TVQ_ELEMENT(ushort2, unsigned short, 2)
TVQ_ELEMENT(ushort3, unsigned short, 3)
TVQ_ELEMENT(float2, float, 2)
TVQ_ELEMENT(float3, float, 3)
TVQ_ELEMENT(float4, float, 4)
#undef TVQ_ELEMENT

// The channels of an element, which vector types keep in order without padding between them.
template <typename T>
__host__ __device__ auto* ChannelsOf(T& element) {
  using Scalar = typename Element<std::remove_const_t<T>>::Scalar;
  if constexpr (std::is_const_v<T>) {
    return reinterpret_cast<const Scalar*>(&element);
  } else {
    return reinterpret_cast<Scalar*>(&element);
  }
}

// Channel n of an element image read at the four taps, in float.
template <typename T>
__device__ float MixChannel(const cv::cuda::PtrStep<T>& image, const Taps& t, int n) {
  return Mix<float>(t, ChannelsOf(image.ptr(t.y0)[t.x0])[n], ChannelsOf(image.ptr(t.y0)[t.x1])[n],
                    ChannelsOf(image.ptr(t.y1)[t.x0])[n], ChannelsOf(image.ptr(t.y1)[t.x1])[n]);
}

// The unturned direction of pixel (x, y) in a cube layout of 3 x 2 faces of side `face` (top:
// left, middle, right; then bottom), each widened by 1 % about its centre. False outside the
// layout.
__device__ inline bool CubeDirection(int x, int y, int face, float* d) {
  if (face <= 0) return false;
  const int column = x / face, row = y / face;
  if (column > 2 || row > 1) return false;
  const float u = ((x - column * face + 0.5f) / face - 0.5f) * 1.01f + 0.5f;
  const float v = ((y - row * face + 0.5f) / face - 0.5f) * 1.01f + 0.5f;
  const float table[6][3] = {{u - 0.5f, 0.5f, 0.5f - v},  {0.5f - u, -0.5f, 0.5f - v},
                             {0.5f - v, u - 0.5f, 0.5f},  {v - 0.5f, u - 0.5f, -0.5f},
                             {-0.5f, u - 0.5f, 0.5f - v}, {0.5f, 0.5f - u, 0.5f - v}};
  for (int n = 0; n < 3; ++n) d[n] = table[row * 3 + column][n];
  return true;
}

}  // namespace tvq::cuda_device
