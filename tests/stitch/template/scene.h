// A dual-fisheye pair of a smooth analytic scene, rendered by numpy through the lens polynomial,
// with the scene's exact panorama, for the template blender suites.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "lens/curve/vision_table.h"
#include "lens/offset/camera_offset.h"
#include "support/files.h"
#include "support/process.h"

namespace tvq::stitcher::testing {

// Two 200-degree lenses of type 41 back to back, side by side in one 512 x 256 frame: the
// factory offset scaled down. Angles per lens are (first, second, third) of the text.
struct PairGeometry {
  float angles[2][3] = {{0, 0, 180}, {0, 0, 0}};
  int lens_type = 41;
  int camera_code = 3113;  // camera type 12, lens type 41
  int width = 512;
  int height = 256;

  std::string Offset() const {
    const double radius = 1480.0 * height / 3040.0;
    char text[256];
    std::snprintf(text, sizeof text,
                  "2_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%.3f_%d_%d_%d", radius,
                  width / 4.0, height / 2.0, angles[0][0], angles[0][1], angles[0][2], radius,
                  3 * width / 4.0, height / 2.0, angles[1][0], angles[1][1], angles[1][2], width,
                  height, camera_code);
    return text;
  }
};

struct Scene {
  cv::Mat fisheye;  // CV_8UC3, both lenses side by side
  cv::Mat pano;     // CV_64FC3, the exact panorama
};

// `turned_lens` is the lens whose rotation gains a half turn about z (0 for create parameter 0).
// The lenses are those of `offset`, scaled from its image size to `frame`. A `wave_seed` of 0 or
// more draws the band-limited scene of plane waves from that seed in place of the smooth one.
inline Scene RenderScene(const std::string& offset_text, int lens_type, cv::Size frame,
                         cv::Size pano, cv::Size map, int turned_lens = 0, int wave_seed = -1) {
  hqc::CameraOffset offset;
  offset.SetOffset(offset_text);
  std::vector<float> cx, cy, radius, third, second, first;
  std::vector<int> widths, heights;
  offset.GetLensCircles(cx, cy, radius);
  offset.GetLensRotations(third, second, first);
  offset.GetImageSizes(widths, heights);
  EXPECT_EQ(cx.size(), 2u);
  EXPECT_EQ(widths.size(), 2u);
  if (cx.size() != 2 || widths.size() != 2) return {};
  const float scale = static_cast<float>(frame.width) / static_cast<float>(widths[0]);
  support::TempDir dir;
  std::vector<std::string> argv = {support::kPython,
                                   SCENE_SCRIPT,
                                   dir.path(),
                                   std::to_string(frame.width),
                                   std::to_string(frame.height),
                                   std::to_string(hqc::GetLensFov(lens_type))};
  const auto& curve = hqc::GetLensCurve(lens_type);
  char number[64];
  for (double c : curve) {
    std::snprintf(number, sizeof number, "%.17g", c);
    argv.emplace_back(number);
  }
  for (int v : {pano.width, pano.height, map.width, map.height, turned_lens}) {
    argv.push_back(std::to_string(v));
  }
  for (int i = 0; i < 2; ++i) {
    for (float v :
         {cx[i] * scale, cy[i] * scale, radius[i] * scale, first[i], second[i], third[i]}) {
      std::snprintf(number, sizeof number, "%.9g", v);
      argv.emplace_back(number);
    }
  }
  if (wave_seed >= 0) argv.push_back(std::to_string(wave_seed));
  support::CommandOutput(argv);
  Scene scene;
  scene.fisheye.create(frame, CV_8UC3);
  scene.pano.create(pano, CV_64FC3);
  const std::string fisheye = support::ReadFile(dir / "fisheye.raw");
  const std::string panorama = support::ReadFile(dir / "pano.raw");
  EXPECT_EQ(fisheye.size(), scene.fisheye.total() * scene.fisheye.elemSize());
  EXPECT_EQ(panorama.size(), scene.pano.total() * scene.pano.elemSize());
  std::memcpy(scene.fisheye.data, fisheye.data(),
              std::min(fisheye.size(), scene.fisheye.total() * scene.fisheye.elemSize()));
  std::memcpy(scene.pano.data, panorama.data(),
              std::min(panorama.size(), scene.pano.total() * scene.pano.elemSize()));
  return scene;
}

inline Scene RenderScene(const PairGeometry& geometry, cv::Size pano, cv::Size map,
                         int turned_lens = 0) {
  return RenderScene(geometry.Offset(), geometry.lens_type,
                     cv::Size(geometry.width, geometry.height), pano, map, turned_lens);
}

// The Y, U and V planes of a BGR picture, the chroma at half size in both directions.
inline std::vector<cv::Mat> PlanarYuv(const cv::Mat& bgr) {
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV);
  std::vector<cv::Mat> planes;
  cv::split(yuv, planes);
  for (int p = 1; p < 3; ++p) {
    cv::resize(planes[p], planes[p], bgr.size() / 2, 0, 0, cv::INTER_AREA);
  }
  return planes;
}

struct Errors {
  double psnr = 0;
  double max = 0;
  double mean = 0;
};

// Ours minus the reference, over every channel of every pixel.
inline Errors Compare(const cv::Mat& ours, const cv::Mat& reference) {
  cv::Mat a, b;
  ours.convertTo(a, CV_64F);
  reference.convertTo(b, CV_64F);
  const cv::Mat diff = a - b;
  Errors e;
  e.mean = cv::mean(diff.reshape(1))[0];
  double lo, hi;
  cv::minMaxLoc(diff.reshape(1), &lo, &hi);
  e.max = std::max(-lo, hi);
  const cv::Mat squared = diff.mul(diff);
  const double mse = cv::mean(squared.reshape(1))[0];
  e.psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 1000;
  return e;
}

}  // namespace tvq::stitcher::testing
