// Building and applying the panorama map of a lens pair, beside OpenCV on as many pixels.
#include <tbb/global_control.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "lens/map/apply_map.h"
#include "lens/map/fisheye_map.h"
#include "lens/offset/lens_rotation.h"
#include "support/compare.h"

namespace {

constexpr int kWidth = 5760;
constexpr int kHeight = 2880;
constexpr float kRadius = 1400;
constexpr int kLensType = 41;

// `part` is the region of the panorama that the lens fills.
void BuildHalf(cv::Mat& map, int lens, const cv::Rect& part) {
  const cv::Matx33f rotation = hqc::LensMatrix({.aY = 180.0f * lens});
  hqc::BuildEquirectToFisheyeMap(map.ptr<float>(), kHeight * (lens + 0.5f), kHeight / 2, kRadius,
                                 kWidth, kHeight, kWidth, kHeight, kWidth, kHeight, kLensType,
                                 rotation.val, part.x, part.y, part.width, part.height, 0, 0);
}

// A map in which every entry is a sample.
cv::Mat PairMap() {
  cv::Mat map(kHeight, kWidth, CV_32FC2);
  for (const int lens : {0, 1}) {
    cv::Mat half(kHeight, kWidth / 2, CV_32FC2);
    BuildHalf(half, lens, {kWidth / 4 + lens * kWidth / 2, 0, kWidth / 2, kHeight});
    half.copyTo(map.colRange(lens * kWidth / 2, (lens + 1) * kWidth / 2));
  }
  return map;
}

// The argument is the number of channels.
void Remap(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const cv::Mat map = PairMap();
  cv::Mat source(kHeight, kWidth, CV_8UC(channels));
  cv::Mat panorama = cv::Mat::zeros(source.size(), source.type());
  cv::randu(source, 0, 256);
  support::Compare(
      state,
      [&] {
        hqc::RemapBilinearParallel(source.data, panorama.data, map.ptr<float>(), kWidth, kHeight,
                                   kWidth, kHeight, channels, 0);
      },
      [&] { cv::remap(source, panorama, map, cv::noArray(), cv::INTER_LINEAR); });
}
BENCHMARK(Remap)->Arg(1)->Arg(3)->UseRealTime();

// The peer runs on one thread, so ours does too, on the half of the panorama that the lens sees.
void BuildMap(benchmark::State& state) {
  const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  const cv::Rect seen(kWidth / 4, 0, kWidth / 2, kHeight);
  const cv::Matx33d camera(800, 0, kHeight / 2, 0, 800, kHeight / 2, 0, 0, 1);
  const cv::Vec4d distortion(0.02, -0.01, 0.003, -0.001);
  // Zeroed, so that neither side is timed taking the pages.
  cv::Mat map = cv::Mat::zeros(seen.size(), CV_32FC2);
  cv::Mat columns = cv::Mat::zeros(seen.size(), CV_32FC1);
  cv::Mat rows = columns.clone();
  support::Compare(
      state, [&] { BuildHalf(map, 0, seen); },
      [&] {
        cv::fisheye::initUndistortRectifyMap(camera, distortion, cv::Matx33d::eye(), camera,
                                             seen.size(), CV_32FC1, columns, rows);
      });
}
BENCHMARK(BuildMap)->UseRealTime();

}  // namespace
