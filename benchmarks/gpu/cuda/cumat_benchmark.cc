// The GPU matrix's kernels, one thread per pixel, beside OpenCV's vectorised CPU code.
#include <opencv2/imgproc.hpp>

#include "gpu/cuda/cumat/cumat.h"
#include "support/compare.h"
#include "support/cuda.h"

namespace {

// cv::Size takes the width first, so this is 1920 rows of 3840 pixels.
const cv::Size kPanorama{3840, 1920};

// The upper bound of randu is exclusive, so 8-bit images get values from 0 to 255; float images
// get the same range with fractions.
cv::Mat Noise(int type) {
  cv::Mat image(kPanorama, type);
  cv::randu(image, 0, 256);
  return image;
}

void Gaussian(benchmark::State& state, int type) {
  // Selects the device before the first GPU matrix is made.
  support::UseCudaDevice();
  const cv::Size ksize(7, 7);
  constexpr float kSigma = 1.5F;
  const cv::Mat source = Noise(type);
  cv::Mat blurred = source.clone();  // Its pages are touched before the timing starts.
  // Destination and buffer are cloned here to get the source's size and type, outside the timed
  // closure.
  hqc::CUMat src(source), dst = src.clone(), buffer = src.clone();
  support::Compare(
      state, [&] { hqc::gaussian(src, dst, buffer, ksize, kSigma, kSigma); },
      [&] { cv::GaussianBlur(source, blurred, ksize, kSigma, kSigma, cv::BORDER_REPLICATE); });
}
BENCHMARK_CAPTURE(Gaussian, 8UC1, CV_8UC1)->UseRealTime();
BENCHMARK_CAPTURE(Gaussian, 32FC3, CV_32FC3)->UseRealTime();

void LinearResize(benchmark::State& state, int type) {
  support::UseCudaDevice();
  const cv::Mat source = Noise(type);
  // zeros takes rows first: 2880 x 1440 pixels, three quarters of the source on each axis.
  cv::Mat scaled = cv::Mat::zeros(1440, 2880, type);
  hqc::CUMat src(source), dst(scaled);
  support::Compare(
      state,
      [&] {
        hqc::resize(src, dst, hqc::kResizeLinear);
        // Waits until the device has finished its queued work, so the time covers the kernel and
        // not just its launch.
        cudaDeviceSynchronize();
      },
      [&] { cv::resize(source, scaled, scaled.size(), 0, 0, cv::INTER_LINEAR); });
}
BENCHMARK_CAPTURE(LinearResize, 8UC1, CV_8UC1)->UseRealTime();
BENCHMARK_CAPTURE(LinearResize, 8UC3, CV_8UC3)->UseRealTime();

}  // namespace
