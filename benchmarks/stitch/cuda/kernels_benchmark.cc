// The stitching kernels on the CUDA runtime, beside the CPU code that does the same work.
#include <opencv2/imgproc.hpp>

#include "gpu/cuda/cuda_stream.h"
#include "gpu/cuda/cumat/cumat.h"
#include "stitch/cuda/map_kernels.h"
#include "stitch/cuda/seamless_map_kernels.h"
#include "stitch/cuda/template_blend_kernels.h"
#include "stitch/cuda/template_mask_kernels.h"
#include "stitch/seamless/map_kernels.h"
#include "support/compare.h"
#include "support/cuda.h"

namespace {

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
  const cv::Mat left = Uniform(source_size, CV_8UC3, 0, 256), right = left.clone();
  const cv::Mat maps = Uniform({800, 800}, CV_32FC2, 0.05, 0.95);
  const cv::Mat alphas = Uniform({800, 800}, CV_32FC1, 0, 1);
  const cv::Mat mask(map_size, CV_8UC1, cv::Scalar(3));
  const hqc::CUMat left_gpu(left), right_gpu(right), maps_gpu(maps), alphas_gpu(alphas);
  const hqc::CUMat mask_gpu(mask);
  hqc::CUMat sphere(400, 800, CV_32FC4), out(pano.height, pano.width, CV_8UC3);
  cv::cuda::GpuMat sphere_header = sphere.toGpuMat(), out_header = out.toGpuMat();
  tvq::cuda_tvq_template::getSphereMap(sphere_header, nullptr);
  cudaDeviceSynchronize();
  const std::vector<cv::cuda::GpuMat> sources = {left_gpu.toGpuMat(), right_gpu.toGpuMat()};

  // The peer's full-size maps and weights, made before the timing.
  cv::Mat map0, map1, weight0, weight1;
  cv::Mat pixels = maps.mul(cv::Scalar(source_size.width, source_size.height));
  cv::resize(pixels.rowRange(0, 400), map0, pano);
  cv::resize(pixels.rowRange(400, 800), map1, pano);
  cv::resize(alphas.rowRange(0, 400), weight0, pano);
  weight1 = 1 - weight0;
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
  cv::Mat alpha = Uniform(sphere, CV_32FC1, -1, 2);
  const cv::Mat line2sphere = Uniform(sphere, CV_32FC2, 0, 170);
  cv::Mat left = Uniform(sphere, CV_32FC2, 0.1, 0.9), right = left.clone();
  hqc::CUMat f2l(fisheye2line), flow_gpu(flow), alpha_gpu(alpha), l2s(line2sphere);
  hqc::CUMat left_gpu(left), right_gpu(right);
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
        first.Synchronize();
        second.Synchronize();
      },
      [&] {
        tvq::stitcher::refineSphereMapWithFlow(fisheye2line, flow, alpha, line2sphere, left);
        tvq::stitcher::refineSphereMapWithFlow(fisheye2line, flow, alpha, line2sphere, right);
      });
}
BENCHMARK(LineSphereMap)->UseRealTime();

}  // namespace
