#include "stitch/cuda/cube_blend_kernels.h"

#include <string>

#include "base/log.h"
#include "gpu/cuda/cuda_error.h"
#include "stitch/cuda/device.cuh"
#include "stitch/cuda/template_blend_device.cuh"

namespace tvq::stitcher {
namespace cuda_kernel {
namespace {

using hqc::cud::CudBuffer2DDev;
using namespace tvq::cuda_device;

// The wrapped bilinear rule of the template blend: column wrapped into [0, w) with the seam
// between the last column and the first, row clamped.
using cuda_tvq_template::blend_device::TapsAt;

template <typename T>
__device__ float Channel(const T& value, int n) {
  if constexpr (Element<T>::kChannels == 1) {
    return static_cast<float>(value);
  } else {
    return static_cast<float>(ChannelsOf(value)[n]);
  }
}

// Every channel of `b` read bilinearly through `t`, each tap read once.
template <typename T, int N = Element<T>::kChannels>
__device__ Pixel<float, N> Sample(const CudBuffer2DDev<T>& b, const Taps& t) {
  const T a = b.row(t.y0)[t.x0], r = b.row(t.y0)[t.x1], c = b.row(t.y1)[t.x0],
          d = b.row(t.y1)[t.x1];
  const float wa = (1 - t.fx) * (1 - t.fy), wr = t.fx * (1 - t.fy), wc = (1 - t.fx) * t.fy,
              wd = t.fx * t.fy;
  Pixel<float, N> out;
  for (int n = 0; n < N; ++n) {
    out.c[n] = wa * Channel(a, n) + wr * Channel(r, n) + wc * Channel(c, n) + wd * Channel(d, n);
  }
  return out;
}

// The taps of a map-space table: those already made for a table of its size, or its own.
template <typename T>
__device__ Taps TapsFor(const CudBuffer2DDev<T>& table, const Taps& made, int width, int height,
                        float u, float v) {
  return table.width == width && table.height == height ? made
                                                        : TapsAt(u, v, table.width, table.height);
}

template <typename T>
__device__ void Blend(const CudBufferArray<T>& sources, CudBuffer2DDev<T>& dst,
                      const CudBufferArray<float>& alphas, const CudBufferArray<float2>& maps,
                      const CudBuffer2DDev<uchar>& lensMask,
                      const CudBuffer2DDev<float4>& sphereMap, const Cube2PanoMap& cube,
                      const ColorGainMapYUV& colorGain, const float3* rotation, int dstWidth,
                      int dstHeight, int mapWidth, int mapHeight, bool rotate, bool applyGain) {
  constexpr int kChannels = Element<T>::kChannels;
  constexpr bool kUV = kChannels == 2;
  const Cell c = ThisCell();
  if (c.x >= dstWidth || c.y >= dstHeight) return;
  const int f = dstWidth / 3;
  const int face = (c.y / f) * 3 + c.x / f;
  const Cube2PanoFace& entry = kUV ? cube.uv[face] : cube.y[face];
  const float2 position =
      tex2D<float2>(entry.texture, static_cast<float>(c.x % f), static_cast<float>(c.y % f));
  float u = position.x, v = position.y;
  if (rotate) {
    const Pixel<float, 4> direction =
        Sample(sphereMap, TapsAt(u, v, sphereMap.width, sphereMap.height));
    const float* d = direction.c;
    float p[3];
    for (int r = 0; r < 3; ++r) {
      const float3 row = rotation[r];
      p[r] = row.x * d[0] + row.y * d[1] + row.z * d[2];
    }
    const float norm = sqrtf(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    const float theta = acosf(ClampTo(p[2] / norm, -1, 1));
    const float turn = static_cast<float>(2 * kPI);
    const float phi = fmodf(atan2f(p[1], p[0]) + turn, turn);
    u = mapWidth * (turn - phi) / turn;
    v = static_cast<float>((mapHeight - 1) * theta / kPI);
  }
  // The mask's row is clamped into it: face positions may lie past the map's last row.
  const int mask_x0 =
      ClampIndex(static_cast<int>(floorf(WrapInto(u, lensMask.width))), lensMask.width);
  const int mask_y0 = ClampIndex(static_cast<int>(floorf(v)), lensMask.height);
  const int mask_x1 = mask_x0 + 1 >= lensMask.width ? 0 : mask_x0 + 1;
  const int mask_y1 = mask_y0 + 1 >= lensMask.height ? 0 : mask_y0 + 1;
  const uchar bits = lensMask.row(mask_y0)[mask_x0] | lensMask.row(mask_y0)[mask_x1] |
                     lensMask.row(mask_y1)[mask_x0] | lensMask.row(mask_y1)[mask_x1];
  float sum[kChannels] = {}, weights = 0;
  for (int i = 0; i < 2; ++i) {
    if (!(bits & (1 << i))) continue;
    const int w = alphas.lens[i].width, h = alphas.lens[i].height;
    const Taps t = TapsAt(u, v, w, h);
    const float a = Sample(alphas.lens[i], t).c[0];
    weights += a;
    if (!(a > 0)) continue;
    const Pixel<float, 2> m = Sample(maps.lens[i], TapsFor(maps.lens[i], t, w, h, u, v));
    const CudBuffer2DDev<T>& source = sources.lens[i];
    const float sx = ClampTo(source.width * m.c[0], 0, source.width - 1);
    const float sy = ClampTo(source.height * m.c[1], 0, source.height - 1);
    const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
    const Taps st{x0,      x0 + 1 < source.width ? x0 + 1 : source.width - 1,
                  y0,      y0 + 1 < source.height ? y0 + 1 : source.height - 1,
                  sx - x0, sy - y0};
    const Pixel<float, kChannels> sample = Sample(source, st);
    Pixel<float, kChannels> gain{};
    if (applyGain) {
      if constexpr (kUV) {
        gain = Sample(colorGain.uv.lens[i], TapsFor(colorGain.uv.lens[i], t, w, h, u, v));
      } else {
        gain = Sample(colorGain.y.lens[i], TapsFor(colorGain.y.lens[i], t, w, h, u, v));
      }
    }
    for (int n = 0; n < kChannels; ++n) {
      float p = truncf(sample.c[n]);
      if (applyGain) {
        const auto g = static_cast<float>(static_cast<int16_t>(truncf(gain.c[n])));
        p = truncf(ClampTo(p + g, 0, 255));
      }
      sum[n] += a * p;
    }
  }
  const float d = weights > 0 ? weights : 1.0f;
  uchar* out = reinterpret_cast<uchar*>(&dst.row(c.y)[c.x]);
  for (int n = 0; n < kChannels; ++n) out[n] = SaturateEven<uchar>(sum[n] / d + (kUV ? 0.5f : 0));
}

}  // namespace

#define TVQ_DEFINE(name, T, turn, ...)                                                        \
  __global__ void name(TVQ_CUBE_BLEND_PARAMS(T), __VA_ARGS__) {                               \
    Blend(sources, dst, alphas, maps, lensMask, sphereMap, cube2PanoMap, colorGain, rotation, \
          dstWidth, dstHeight, mapWidth, mapHeight, turn, applyGain);                         \
  }
TVQ_CUBE_BLEND_KERNELS(TVQ_DEFINE)
#undef TVQ_DEFINE

}  // namespace cuda_kernel

namespace {

bool FacesReady(const Cube2PanoFace (&faces)[6]) {
  for (const Cube2PanoFace& face : faces) {
    if (face.texture == 0) return false;
  }
  return true;
}

// A plane or table that the kernels can read: memory of at least one element, in rows that hold
// `width` elements of the view's type whatever element size the buffer was made with.
template <typename T>
bool Holds(const hqc::cud::CudBuffer2DDev<T>& buffer) {
  return buffer.data != nullptr && buffer.width > 0 && buffer.height > 0 &&
         buffer.pitch / static_cast<int>(sizeof(T)) >= buffer.width;
}

template <typename T>
bool Holds(const CudBufferArray<T>& pair) {
  return Holds(pair.lens[0]) && Holds(pair.lens[1]);
}

// What the kernels read besides the frames: the sphere map and rotation only when turning, the
// gains only when applied.
bool Holds(const CubeBlendData& data) {
  return Holds(data.alphas) && Holds(data.maps) && Holds(data.lensMask) &&
         (!data.useRotation || (Holds(data.sphereMap) && data.rotation != nullptr)) &&
         (!data.useColorGain || (Holds(data.colorGain.y) && Holds(data.colorGain.uv)));
}

template <typename T>
CudBufferArray<T> Pair(hqc::cud::CudBuffer2DDev<T> left, hqc::cud::CudBuffer2DDev<T> right) {
  return {{left, right}};
}

// A launch or execution error of the kernel, reported with its label.
hqc::Status Finish(const char* label) {
  cudaError_t error = cudaGetLastError();
  if (error == cudaSuccess) error = cudaDeviceSynchronize();
  if (error == cudaSuccess) error = cudaGetLastError();
  if (error != cudaSuccess) cudaGetLastError();  // Leaves no error for the next call to find.
  return hqc::cud::CudaStatus(error, label);
}

}  // namespace

hqc::Status AlphaCubeBlend(hqc::cud::CudBuffer2DDev<uchar> leftY,
                           hqc::cud::CudBuffer2DDev<uchar2> leftUV,
                           hqc::cud::CudBuffer2DDev<uchar> rightY,
                           hqc::cud::CudBuffer2DDev<uchar2> rightUV,
                           hqc::cud::CudBuffer2DDev<uchar> outY,
                           hqc::cud::CudBuffer2DDev<uchar2> outUV, const Cube2PanoMap& faces,
                           const CubeBlendData& data, hqc::cud::CudKernelHelper& yHelper,
                           hqc::cud::CudKernelHelper& uvHelper) {
  const int W = outY.width, H = outY.height;
  // Three faces across and two down in both planes, every face with its texture.
  const int f = W / 3;
  if (f <= 0 || f % 2 || W != 3 * f || H != 2 * f || outUV.width != W / 2 ||
      outUV.height != H / 2 || !FacesReady(faces.y) || !FacesReady(faces.uv)) {
    return hqc::Status(hqc::kInvalidParam);
  }
  if (!Holds(leftY) || !Holds(leftUV) || !Holds(rightY) || !Holds(rightUV) || !Holds(outY) ||
      !Holds(outUV) || !Holds(data)) {
    return hqc::Status(hqc::kInvalidParam);
  }
  using namespace cuda_kernel;
  const auto run = [&]<auto kernel, typename T>(
      hqc::cud::CudKernelHelper & helper, CudBufferArray<T> sources,
      hqc::cud::CudBuffer2DDev<T> dst, int width, int height, const char* label) {
    if (hqc::Status status = helper.Init(kernel, width, height); !status.ok()) {
      LOG(E) << "hqc: " << status;
      return status;
    }
    LaunchKernel<kernel>(helper.grid, helper.block, nullptr, sources, dst, data.alphas, data.maps,
                         data.lensMask, data.sphereMap, faces, data.colorGain, data.rotation, width,
                         height, data.mapWidth, data.mapHeight, data.useColorGain);
    return Finish(label);
  };
  hqc::Status status =
      data.useRotation
          ? run.operator()<AlphaBlendYRotate, uchar>(yHelper, Pair(leftY, rightY), outY, W, H,
                                                     "kernel::AlphaBlendYRotate")
          : run.operator()<AlphaBlendYNoRotate, uchar>(yHelper, Pair(leftY, rightY), outY, W, H,
                                                       "kernel::AlphaBlendYNoRotate");
  if (!status.ok()) return status;
  return data.useRotation
             ? run.operator()<AlphaBlendUVRotate, uchar2>(uvHelper, Pair(leftUV, rightUV), outUV,
                                                          W / 2, H / 2,
                                                          "kernel::AlphaBlendUVRotate")
             : run.operator()<AlphaBlendUVNoRotate, uchar2>(uvHelper, Pair(leftUV, rightUV), outUV,
                                                            W / 2, H / 2,
                                                            "kernel::AlphaBlendUVNoRotate");
}

}  // namespace tvq::stitcher
