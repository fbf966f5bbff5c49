// Frames of the two CUDA seamless blenders on the CUDA runtime: a frame beside the CPU blender's
// frame on the same picture, and a thousand frames each with the device resources and the
// resident size after the first hundred and at the end, which must stay flat.
#include <unistd.h>

#include <fstream>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "gpu/cuda/cud_buffer_2d.h"
#include "gpu/cuda/cud_texture.h"
#include "gpu/cuda/cumat/cumat.h"
#include "stitch/cuda/cuda_hpc_seamless_blender.h"
#include "stitch/cuda/cuda_seamless_blender.h"
#include "stitch/seamless/seamless_blender_formats.h"
#include "support/compare.h"
#include "support/cuda.h"
#include "support/offsets.h"

namespace {

using namespace tvq::stitcher;

constexpr int kFrames = 1000, kWarmUp = 100;

// A textured side-by-side pair at a tenth of the offset's size.
cv::Mat Picture() {
  cv::Mat noise(61, 121, CV_8UC3);
  cv::RNG(25).fill(noise, cv::RNG::UNIFORM, 30, 226);
  cv::Mat image;
  cv::resize(noise, image, cv::Size(608, 304), 0, 0, cv::INTER_CUBIC);
  return image;
}

template <typename Blender>
bool Init(Blender& blender, int type) {
  blender.setBlenderType(type);
  blender.setSpeed(0);
  blender.setOptFlowType(kFlowDynamicStitcher);
  if (type == CUDA_HPC) blender.setTemplateOption(TRANSFORMTYPE::CUBE);
  return blender.init(support::kPairOffsetV1).ok() &&
         blender.initDynamicStitcher(0, 20, "", true, true, true, true, 60, 7).ok();
}

double ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

double LiveResources() {
#ifndef TELVANOR_CUDA_DEVICE
  return static_cast<double>(hostcuda::LiveResourceCount());
#else
  return 0;
#endif
}

// Runs `frame` kFrames times, recording what is alive after the warm-up and at the end.
template <typename Frame>
void Soak(benchmark::State& state, Frame frame) {
  for (auto _ : state) {
    double resources = 0, resident = 0;
    for (int n = 0; n < kFrames; ++n) {
      if (!frame()) {
        state.SkipWithError("a frame failed");
        return;
      }
      if (n + 1 == kWarmUp) {
        resources = LiveResources();
        resident = ResidentKilobytes();
      }
    }
    state.counters["resources_warm"] = resources;
    state.counters["resources_end"] = LiveResources();
    state.counters["resident_kb_warm"] = resident;
    state.counters["resident_kb_growth"] = ResidentKilobytes() - resident;
  }
}

// A frame of the GPU-matrix blender beside the CPU blender's frame of the same picture.
void CudaSeamlessFrame(benchmark::State& state) {
  support::UseCudaDevice();
  const cv::Mat picture = Picture();
  CudaSeamlessBlenderImpl ours;
  SeamlessBlenderBGR peer;
  if (!Init(ours, BGR_CUDA) || !Init(peer, BGR_CPU)) return state.SkipWithError("init failed");
  const hqc::CUMat source(picture);
  hqc::CUMat out(400, 800, CV_8UC3);
  cv::cuda::GpuMat output = out.toGpuMat();
  cv::Mat host_out(400, 800, CV_8UC3);
  support::Compare(
      state, [&] { ours.blendFrame(source.toGpuMat(), output); },
      [&] { peer.blendFrame(picture, host_out); });
}
BENCHMARK(CudaSeamlessFrame)->UseRealTime();

void CudaSeamlessThousandFrames(benchmark::State& state) {
  support::UseCudaDevice();
  const cv::Mat picture = Picture();
  {
    CudaSeamlessBlenderImpl blender;
    if (!Init(blender, BGR_CUDA)) return state.SkipWithError("init failed");
    const hqc::CUMat source(picture);
    hqc::CUMat out(400, 800, CV_8UC3);
    cv::cuda::GpuMat output = out.toGpuMat();
    Soak(state, [&] { return blender.blendFrame(source.toGpuMat(), output) == 0; });
  }
  state.counters["resources_after"] = LiveResources();
}
BENCHMARK(CudaSeamlessThousandFrames)->Iterations(1)->UseRealTime();

std::shared_ptr<hqc::cud::CudBuffer2D> Buffer(const cv::Mat& image) {
  auto buffer = std::make_shared<hqc::cud::CudBuffer2D>();
  if (buffer->Create(image.cols, image.rows, static_cast<int>(image.elemSize())).ok()) {
    buffer->Upload(image);
  }
  return buffer;
}

void CudaHpcSeamlessThousandFrames(benchmark::State& state) {
  support::UseCudaDevice();
  cv::Mat grey;
  cv::cvtColor(Picture(), grey, cv::COLOR_BGR2GRAY);
  constexpr int kFace = 96;
  {
    CudaHpcSeamlessBlenderImpl blender;
    if (!Init(blender, CUDA_HPC)) return state.SkipWithError("init failed");
    // Every face texel shows the middle of the panorama.
    CudTextures faces, uv_faces;
    for (int f = 0; f < 6; ++f) {
      for (CudTextures* list : {&faces, &uv_faces}) {
        const int side = list == &faces ? kFace : kFace / 2;
        auto texture = std::make_shared<hqc::cud::CudTexture>();
        texture->Create(side, side, CV_32FC2, hqc::cud::CudTexture::kSampled);
        texture->Upload(cv::Mat(side, side, CV_32FC2, cv::Scalar(400, 200)));
        list->push_back(texture);
      }
    }
    blender.setCube2PanoMapTex(faces, uv_faces);
    const CudFrame frame({Buffer(grey), Buffer(cv::Mat(152, 304, CV_8UC2, cv::Scalar::all(128)))});
    const CudFrame out({Buffer(cv::Mat::zeros(2 * kFace, 3 * kFace, CV_8UC1)),
                        Buffer(cv::Mat::zeros(kFace, 3 * kFace / 2, CV_8UC2))});
    Soak(state, [&] { return blender.blendFrame(frame, out) == 0; });
  }
  state.counters["resources_after"] = LiveResources();
}
BENCHMARK(CudaHpcSeamlessThousandFrames)->Iterations(1)->UseRealTime();

}  // namespace
