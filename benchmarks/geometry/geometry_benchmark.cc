// Remapping through coordinate maps and packing lens maps, beside OpenCV doing the same work.
// The argument is the thread count, given to both sides. Each run also reports "peak_kb": how far
// the resident size rose during one call of ours, beyond its inputs and outputs.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "geometry/dual_fisheye_packing.h"
#include "geometry/remap_image.h"
#include "support/compare.h"
#include "support/memory.h"
#include "support/threads.h"

namespace {

using support::ReportPeak;
using support::Threads;

constexpr int kPanoramaWidth = 3840;  // each panorama is half as high as it is wide
constexpr int kLensSize = 3040;

// A panorama's view through an equidistant lens of 190 degrees looking along +x, normalised in
// the lens image; (0, 0) where the lens does not see.
cv::Mat LensMap(int width, int height) {
  cv::Mat map(height, width, CV_32FC2);
  constexpr double kHalfFov = 95 * CV_PI / 180;
  for (int r = 0; r < height; ++r) {
    const double theta = CV_PI * (r + 0.5) / height;
    for (int c = 0; c < width; ++c) {
      const double phi = 2 * CV_PI * (c + 0.5) / width;
      const double x = std::sin(theta) * std::cos(phi), y = std::sin(theta) * std::sin(phi);
      const double z = std::cos(theta);
      const double angle = std::acos(x);
      const double radius = 0.5 * angle / kHalfFov;
      const double around = std::atan2(z, y);
      map.at<cv::Vec2f>(r, c) = angle < kHalfFov
                                    ? cv::Vec2f(static_cast<float>(0.5 + radius * std::cos(around)),
                                                static_cast<float>(0.5 + radius * std::sin(around)))
                                    : cv::Vec2f(0, 0);
    }
  }
  return map;
}

// A masked, clamped, normalised remap of an 8-bit lens into the panorama. The peer reads the same
// positions in pixels, with fixed-point weights.
void RemapLensMasked(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  const int width = static_cast<int>(state.range(1)), height = width / 2;
  cv::Mat lens(kLensSize, kLensSize, CV_8UC3);
  cv::randu(lens, 0, 256);
  const cv::Mat map = LensMap(width, height);
  const cv::Mat mask(height, width, CV_8UC1, cv::Scalar(255));
  cv::Mat pixels;
  cv::multiply(map, cv::Scalar(kLensSize, kLensSize), pixels);
  cv::Mat ours(height, width, CV_8UC3, cv::Scalar::all(0)), peer = ours.clone();
  const auto run = [&] { tvq::remapImage<cv::Vec3b>(lens, ours, map, mask, 0, 1); };
  ReportPeak(state, run);
  support::Compare(state, run, [&] {
    cv::remap(lens, peer, pixels, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  });
}
BENCHMARK(RemapLensMasked)
    ->Args({1, kPanoramaWidth})
    ->Args({8, kPanoramaWidth})
    ->Args({8, 2 * kPanoramaWidth})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Composing a lens map with a pixel map of positions that move it by a few pixels, x wrapping.
void ComposeMaps(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  const int width = static_cast<int>(state.range(1)), height = width / 2;
  const cv::Mat lens_map = LensMap(width, height);
  cv::Mat turn(height, width, CV_32FC2);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      turn.at<cv::Vec2f>(r, c) = {static_cast<float>(c + 3.25 * std::sin(r * 0.01)) + 0.5f,
                                  static_cast<float>(r + 2.5 * std::cos(c * 0.01)) + 3.5f};
    }
  }
  cv::Mat ours(height, width, CV_32FC2, cv::Scalar::all(0)), peer = ours.clone();
  const auto run = [&] { tvq::remapImage<cv::Vec2f>(lens_map, ours, turn, 2, 0); };
  ReportPeak(state, run);
  support::Compare(state, run, [&] {
    cv::remap(lens_map, peer, turn, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
  });
}
BENCHMARK(ComposeMaps)
    ->Args({1, kPanoramaWidth})
    ->Args({8, kPanoramaWidth})
    ->Args({8, 2 * kPanoramaWidth})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Packing a stacked two-lens map side by side; the peer only scales every entry.
void PackDualFisheye(benchmark::State& state) {
  const Threads threads(static_cast<int>(state.range(0)));
  constexpr int kSide = 3840;
  cv::Mat stacked(kSide, kSide, CV_32FC2);
  cv::randu(stacked, -0.1, 1);
  cv::Mat ours = stacked.clone(), peer = stacked.clone();
  ReportPeak(state, [&] { hqc::PackMapToDualFisheyeHorizontal(ours, 4); });
  // Packing and unpacking in turn keep the entries in range, at the same cost.
  bool packed = true;
  support::Compare(
      state,
      [&] {
        if (packed) {
          hqc::UnpackMapFromDualFisheyeHorizontal(ours);
        } else {
          hqc::PackMapToDualFisheyeHorizontal(ours, 4);
        }
        packed = !packed;
      },
      [&] { stacked.convertTo(peer, -1, 0.5); });
}
BENCHMARK(PackDualFisheye)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
