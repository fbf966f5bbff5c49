// The stitching kernels on the CUDA runtime, beside the CPU code that does the same work.
#include <opencv2/imgproc.hpp>

#include <memory>
#include <vector>

#include "gpu/cuda/cud_buffer_2d.h"
#include "gpu/cuda/cud_texture.h"
#include "gpu/cuda/cuda_stream.h"
#include "gpu/cuda/cumat/cumat.h"
#include "stitch/cuda/cube_blend_kernels.h"
#include "stitch/cuda/map_kernels.h"
#include "stitch/cuda/seamless_map_kernels.h"
#include "stitch/cuda/template_blend_kernels.h"
#include "stitch/cuda/template_mask_kernels.h"
#include "stitch/seamless/map_kernels.h"
#include "support/compare.h"
#include "support/cuda.h"

namespace {

// The upper bound is exclusive, so 0 to 256 covers each value of a byte. The size is width first,
// while the CUMat constructors below that take numbers have rows first.
cv::Mat Uniform(cv::Size size, int type, double low, double high) {
  cv::Mat m(size, type);
  cv::randu(m, low, high);
  return m;
}

// A pair of 6080 x 3040 lens pictures into a 3840 x 1920 panorama through 800 x 400 tables, with
// no rotation, beside two remaps with full-size maps and a linear blend.
void AlphaBlendAll(benchmark::State& state) {
  support::UseCudaDevice();
  const cv::Size source_size(6080, 3040), pano(3840, 1920), map_size(800, 400);
  // The clone gives the second lens memory of its own. Plain assignment would share the pixels,
  // and both remaps would then read the same cache lines.
  const cv::Mat left = Uniform(source_size, CV_8UC3, 0, 256), right = left.clone();
  // Two 800 x 400 tables stacked, the first lens in rows 0 to 399 and the second below. The range
  // is a share of the picture, so x falls between pixels 304 and 5776 and linear sampling never
  // reaches past an edge.
  const cv::Mat maps = Uniform({800, 800}, CV_32FC2, 0.05, 0.95);
  const cv::Mat alphas = Uniform({800, 800}, CV_32FC1, 0, 1);
  const cv::Mat mask(map_size, CV_8UC1, cv::Scalar(3));
  const hqc::CUMat left_gpu(left), right_gpu(right), maps_gpu(maps), alphas_gpu(alphas);
  const hqc::CUMat mask_gpu(mask);
  hqc::CUMat sphere(400, 800, CV_32FC4), out(pano.height, pano.width, CV_8UC3);
  cv::cuda::GpuMat sphere_header = sphere.toGpuMat(), out_header = out.toGpuMat();
  tvq::cuda_tvq_template::getSphereMap(sphere_header, nullptr);
  // Waits for the sphere table, which every timed round reads, so that its making is not counted
  // in the first one.
  cudaDeviceSynchronize();
  const std::vector<cv::cuda::GpuMat> sources = {left_gpu.toGpuMat(), right_gpu.toGpuMat()};

  // The peer's full-size maps and weights, made before the timing.
  cv::Mat map0, map1, weight0, weight1;
  // Channel 0 is scaled by the width and channel 1 by the height, as remap wants pixels: (0.5,
  // 0.5) becomes (3040, 1520).
  cv::Mat pixels = maps.mul(cv::Scalar(source_size.width, source_size.height));
  cv::resize(pixels.rowRange(0, 400), map0, pano);
  cv::resize(pixels.rowRange(400, 800), map1, pano);
  cv::resize(alphas.rowRange(0, 400), weight0, pano);
  // The peer's weights add up to 1 at each pixel, so it uses only the first lens's half of the
  // alphas.
  weight1 = 1 - weight0;
  // Made at their final size and type, so that remap and blendLinear find them ready and allocate
  // no output while timed.
  cv::Mat a(pano, CV_8UC3), b(pano, CV_8UC3), blended(pano, CV_8UC3);
  const cv::cuda::GpuMat none;
  support::Compare(
      state,
      [&] {
        tvq::cuda_tvq_template::alphaBlendAll(
            sources, out_header, maps_gpu.toGpuMat(), alphas_gpu.toGpuMat(), mask_gpu.toGpuMat(),
            sphere.toGpuMat(), none, none, false, none, cv::Scalar::all(255), cv::Vec3d(), 800, 400,
            source_size.width, source_size.height, nullptr);
      },
      [&] {
        cv::remap(left, a, map0, cv::noArray(), cv::INTER_LINEAR);
        cv::remap(right, b, map1, cv::noArray(), cv::INTER_LINEAR);
        cv::blendLinear(a, b, weight0, weight1, blended);
      });
}
// Wall time, because the CPU time of the calling thread would miss work done on the device or on
// OpenCV's worker threads.
BENCHMARK(AlphaBlendAll)->UseRealTime();

// Two 60 x 1080 belts from a 6080 x 3040 grey frame, beside remap with the map in pixels.
void MapImageNorm(benchmark::State& state) {
  support::UseCudaDevice();
  const cv::Mat frame = Uniform({6080, 3040}, CV_8UC1, 0, 256);
  const cv::Mat map = Uniform({60, 1080}, CV_32FC2, 0.05, 0.95);
  const cv::Mat pixels = map.mul(cv::Scalar(6080, 3040));
  const hqc::CUMat frame_gpu(frame), map_gpu(map);
  hqc::CUMat belt0(1080, 60, CV_8UC1), belt1(1080, 60, CV_8UC1);
  cv::cuda::GpuMat out0 = belt0.toGpuMat(), out1 = belt1.toGpuMat();
  cv::Mat cpu0(1080, 60, CV_8UC1), cpu1(1080, 60, CV_8UC1);
  support::Compare(
      state,
      [&] {
        // Both belts use the same frame and map, but each has its own output, as in the peer's two
        // remaps.
        tvq::cuda_tvq::mapImageNorm(frame_gpu.toGpuMat(), out0, map_gpu.toGpuMat(), 1, nullptr);
        tvq::cuda_tvq::mapImageNorm(frame_gpu.toGpuMat(), out1, map_gpu.toGpuMat(), 1, nullptr);
      },
      [&] {
        cv::remap(frame, cpu0, pixels, cv::noArray(), cv::INTER_LINEAR);
        cv::remap(frame, cpu1, pixels, cv::noArray(), cv::INTER_LINEAR);
      });
}
BENCHMARK(MapImageNorm)->UseRealTime();

// The per-frame map correction of both lenses, beside the CPU refinement of the same maps.
void LineSphereMap(benchmark::State& state) {
  support::UseCudaDevice();
  const cv::Size sphere(800, 400), belt(180, 3240);
  const cv::Mat fisheye2line = Uniform(belt, CV_32FC2, 0.1, 0.9);
  const cv::Mat flow = Uniform(belt, CV_32FC2, -2, 2);
  // The range passes 0 and 1 on both sides, so about two thirds of the cells lie outside the usual
  // range of a blend weight.
  cv::Mat alpha = Uniform(sphere, CV_32FC1, -1, 2);
  // Both channels stay below 170. Taken as belt positions, they are inside its 180 columns and use
  // only the first 170 of its 3240 rows.
  const cv::Mat line2sphere = Uniform(sphere, CV_32FC2, 0, 170);
  cv::Mat left = Uniform(sphere, CV_32FC2, 0.1, 0.9), right = left.clone();
  hqc::CUMat f2l(fisheye2line), flow_gpu(flow), alpha_gpu(alpha), l2s(line2sphere);
  hqc::CUMat left_gpu(left), right_gpu(right);
  // The first four are shared by both lenses; h[4] is the left map and h[5] the right one.
  cv::cuda::GpuMat h[] = {f2l.toGpuMat(), flow_gpu.toGpuMat(), alpha_gpu.toGpuMat(),
                          l2s.toGpuMat(), left_gpu.toGpuMat(), right_gpu.toGpuMat()};
  hqc::cud::CudaStream first, second;
  first.Create();
  second.Create();
  support::Compare(
      state,
      [&] {
        using tvq::cuda_tvq_seamless::gpu_getLineSphereMap;
        gpu_getLineSphereMap(h[0], h[1], h[2], h[3], h[4], 180, 3240, 800, 400, first.get());
        gpu_getLineSphereMap(h[0], h[1], h[2], h[3], h[5], 180, 3240, 800, 400, second.get());
        // Separate streams have no order between them, so the two lenses may overlap on the
        // device. Both must be waited for here, or a round could end with kernels still running
        // and leave their time to the next.
        first.Synchronize();
        second.Synchronize();
      },
      [&] {
        tvq::stitcher::refineSphereMapWithFlow(fisheye2line, flow, alpha, line2sphere, left);
        tvq::stitcher::refineSphereMapWithFlow(fisheye2line, flow, alpha, line2sphere, right);
      });
}
BENCHMARK(LineSphereMap)->UseRealTime();

// Only the element size in bytes is passed on, not the type: 2 for CV_8UC2, 16 for CV_32FC4.
std::unique_ptr<hqc::cud::CudBuffer2D> Device(const cv::Mat& image) {
  auto buffer = std::make_unique<hqc::cud::CudBuffer2D>();
  buffer->Create(image.cols, image.rows, static_cast<int>(image.elemSize()));
  buffer->Upload(image);
  return buffer;
}

// Both planes of a cube of 960-pixel faces from a 6080 x 3040 two-plane frame through 800 x 400
// tables, unturned and without gains, beside remaps of both planes of both lenses with
// precomputed full-size maps and a weighted sum.
void CubeBlend(benchmark::State& state) {
  support::UseCudaDevice();
  constexpr int kFace = 960;
  const cv::Size source(6080, 3040), map(800, 400), cube(3 * kFace, 2 * kFace);
  const cv::Mat y = Uniform(source, CV_8UC1, 0, 256), uv = Uniform(source / 2, CV_8UC2, 0, 256);
  std::vector<std::unique_ptr<hqc::cud::CudBuffer2D>> buffers;
  // The second argument is a tag whose value is ignored; it only gives T, which has to match the
  // image's element, as float2 does the 8 bytes of CV_32FC2. The vector owns each buffer until the
  // benchmark returns, so the device memory outlasts the views, and its growth moves only the
  // pointers.
  const auto view = [&]<typename T>(const cv::Mat& image, T) {
    buffers.push_back(Device(image));
    return buffers.back()->GetDev<T>();
  };
  tvq::stitcher::CubeBlendData data{};
  cv::Mat maps[2], alphas[2];
  for (int lens = 0; lens < 2; ++lens) {
    // Smooth tables, as lens maps are: neighbouring cells read neighbouring source pixels.
    maps[lens].create(map, CV_32FC2);
    // `at` is row, then column: row 200, column 400 gives (0.5, 0.5), the middle of the lens.
    // forEach may run on several threads, which is fine as each call writes only its own element.
    maps[lens].forEach<cv::Vec2f>([&](cv::Vec2f& p, const int* at) {
      p = {0.05f + 0.9f * at[1] / map.width, 0.05f + 0.9f * at[0] / map.height};
    });
    alphas[lens] = Uniform(map, CV_32FC1, 0, 1);
    data.maps.lens[lens] = view(maps[lens], float2{});
    data.alphas.lens[lens] = view(alphas[lens], float{});
    data.colorGain.y.lens[lens] = view(cv::Mat::zeros(map, CV_16SC1), int16_t{});
    data.colorGain.uv.lens[lens] = view(cv::Mat::zeros(map, CV_16SC2), short2{});
  }
  data.lensMask = view(cv::Mat(map, CV_8UC1, cv::Scalar(3)), uchar{});
  data.sphereMap = view(cv::Mat(map, CV_32FC4, cv::Scalar(1, 0, 0, 1)), float4{});
  data.mapWidth = map.width;
  data.mapHeight = map.height;
  const auto in_y = view(y, uchar{});
  const auto in_uv = view(uv, uchar2{});
  const auto out_y = view(cv::Mat(cube, CV_8UC1), uchar{});
  const auto out_uv = view(cv::Mat(cube / 2, CV_8UC2), uchar2{});

  // Each face shows a sixth of the panorama, three across and two down.
  tvq::stitcher::Cube2PanoMap faces{};
  std::vector<std::unique_ptr<hqc::cud::CudTexture>> textures;
  cv::Mat positions[2][6];
  for (const bool chroma : {false, true}) {
    // The chroma plane has half the resolution, so its faces are 480 pixels wide, yet their
    // positions span the same table cells.
    const int f = chroma ? kFace / 2 : kFace;
    for (int face = 0; face < 6; ++face) {
      cv::Mat& at = positions[chroma][face];
      at.create(f, f, CV_32FC2);
      at.forEach<cv::Vec2f>([&](cv::Vec2f& p, const int* texel) {
        // Positions are in table cells. Texel (480, 480) of luma face 4, the middle one below,
        // gives x = 1.5 * 800 / 3 = 400 and y = 1.5 * 399 / 2 = 299.25. The height less one keeps
        // y under 399, so interpolation always has a next row; x may pass 799, where the peer
        // wraps round to column 0.
        p = {(face % 3 + static_cast<float>(texel[1]) / f) * map.width / 3,
             (face / 3 + static_cast<float>(texel[0]) / f) * (map.height - 1) / 2};
      });
      // `faces` keeps only the texture handles, so this vector has to hold their owners until the
      // last blend.
      auto& texture = textures.emplace_back(std::make_unique<hqc::cud::CudTexture>());
      // Point filtering and element reads return the stored floats unchanged: each texel is
      // already the exact position for one output pixel.
      texture->SetTextureDesc(cudaAddressModeClamp, cudaFilterModePoint, cudaReadModeElementType,
                              0);
      texture->Create(f, f, CV_32FC2, hqc::cud::CudTexture::kSampled);
      texture->Upload(at);
      (chroma ? faces.uv : faces.y)[face] = {f, f, texture->tex_obj()};
    }
  }
  hqc::cud::CudKernelHelper y_helper, uv_helper;

  // The peer's per-lens source positions and weights over each whole plane, made before the
  // timing.
  cv::Mat source_maps[2][2], weights[2][2];
  for (const bool chroma : {false, true}) {
    cv::Mat top, bottom, at;
    // Faces 0 to 2 form the upper row and 3 to 5 the lower one, the layout of the cube planes, so
    // one remap covers a whole plane.
    cv::hconcat(positions[chroma], 3, top);
    cv::hconcat(positions[chroma] + 3, 3, bottom);
    cv::vconcat(top, bottom, at);
    const cv::Size lens_plane = chroma ? source / 2 : source;
    for (int lens = 0; lens < 2; ++lens) {
      cv::Mat scaled;
      // Looks up the lens's table at every output pixel, which leaves the timed peer one remap per
      // lens and plane. Wrapping blends column 799 with column 0 across the panorama's seam.
      cv::remap(maps[lens], scaled, at, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
      // A share of 0.5 becomes column 3040 in luma and 1520 in chroma.
      source_maps[chroma][lens] = scaled.mul(cv::Scalar(lens_plane.width, lens_plane.height));
      cv::remap(alphas[lens], weights[chroma][lens], at, cv::noArray(), cv::INTER_LINEAR,
                cv::BORDER_WRAP);
    }
  }
  // One set for each plane: the first run allocates them and later runs reuse them, which a single
  // set shared by two sizes could not do.
  cv::Mat a[2], b[2], blended[2];
  support::Compare(
      state,
      [&] {
        // One frame serves as the picture of both lenses, just as the peer remaps the same plane
        // twice.
        tvq::stitcher::AlphaCubeBlend(in_y, in_uv, in_y, in_uv, out_y, out_uv, faces, data,
                                      y_helper, uv_helper);
      },
      [&] {
        for (const bool chroma : {false, true}) {
          const cv::Mat& plane = chroma ? uv : y;
          cv::remap(plane, a[chroma], source_maps[chroma][0], cv::noArray(), cv::INTER_LINEAR);
          cv::remap(plane, b[chroma], source_maps[chroma][1], cv::noArray(), cv::INTER_LINEAR);
          cv::blendLinear(a[chroma], b[chroma], weights[chroma][0], weights[chroma][1],
                          blended[chroma]);
        }
      });
}
BENCHMARK(CubeBlend)->UseRealTime();

}  // namespace
