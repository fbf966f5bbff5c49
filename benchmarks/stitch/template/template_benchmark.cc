// The template blender's blend, initialisation and seam pass, each beside OpenCV doing the
// comparable work on the same data.
#include <malloc.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>

#include "geometry/remap_image.h"
#include "stitch/template/seam_finder.h"
#include "stitch/template/template_blender_formats.h"
#include "stitch/template/template_blender_raw.h"
#include "support/compare.h"
#include "support/threads.h"

namespace {

// Two 200-degree lenses side by side in 6080 x 3040.
constexpr char kOffset[] =
    "2_1480_1520_1520_0.000_0.000_180.000_1480_4560_1520_0_0_0_6080_3040_3113";

cv::Mat Frame(cv::Size size) {
  cv::Mat noise(size / 8, CV_8UC3);
  cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 255);
  cv::Mat frame;
  cv::resize(noise, frame, size, 0, 0, cv::INTER_LINEAR);
  return frame;
}

std::shared_ptr<tvq::stitcher::TemplateBlenderBGR> Blender(cv::Size map) {
  auto blender = std::make_shared<tvq::stitcher::TemplateBlenderBGR>();
  blender->setBlenderType(0);
  blender->setMapSize(map.width, map.height);
  if (blender->init(kOffset).code != 0) std::abort();
  return blender;
}

// The full-size pixel map of one lens, as cv::remap takes it.
cv::Mat PixelMap(const cv::Mat& normalised, cv::Size frame) {
  cv::Mat pixels(normalised.size(), CV_32FC2);
  normalised.forEach<cv::Vec2f>([&](const cv::Vec2f& v, const int* at) {
    pixels.at<cv::Vec2f>(at[0], at[1]) = {v[0] * frame.width, v[1] * frame.height};
  });
  return pixels;
}

// Both lenses of one 6080 x 3040 frame blended into a 3840 x 1920 BGR panorama at the maps' own
// size, on as many threads as the argument on both sides, from the same maps and alphas. Ours
// reads per pixel the coverage bits and each lens's alpha, and only for a covering lens of positive
// alpha its normalised map entry and a bilinear sample in single precision; then it divides by the
// weights and rounds. The peer samples both lenses at every pixel with cv::remap (bilinear in fixed
// point, from maps already scaled to pixels, two intermediate pictures) and blends them by the two
// alphas with cv::blendLinear; it reads no coverage mask.
void AlphaBlend(benchmark::State& state) {
  const support::Threads threads(static_cast<int>(state.range(0)));
  const cv::Size map(3840, 1920);
  const cv::Mat frame = Frame({6080, 3040});
  auto blender = Blender(map);
  cv::Mat ours(map, CV_8UC3);
  const cv::Mat left_map =
      PixelMap(blender->getFisheye2SphereMap()(blender->lensRects[0]), frame.size());
  const cv::Mat right_map =
      PixelMap(blender->getFisheye2SphereMap()(blender->lensRects[1]), frame.size());
  cv::Mat left_alpha, right_alpha;
  blender->getLeftAlpha(left_alpha);
  blender->getRightAlpha(right_alpha);
  cv::Mat a = left_alpha.clone(), b = right_alpha.clone(), lens0, lens1, theirs;
  support::Compare(
      state, [&] { blender->blendImage(frame, ours); },
      [&] {
        cv::remap(frame, lens0, left_map, cv::noArray(), cv::INTER_LINEAR);
        cv::remap(frame, lens1, right_map, cv::noArray(), cv::INTER_LINEAR);
        cv::blendLinear(lens0, lens1, a, b, theirs);
      });
}
BENCHMARK(AlphaBlend)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void Init(benchmark::State& state) {
  const cv::Size map(3840, 1920);
  const cv::Matx33d k(1480 / 1.7, 0, 1520, 0, 1480 / 1.7, 1520, 0, 0, 1);
  const cv::Vec4d d(0.01, -0.002, 0.0003, -0.00001);
  cv::Mat m1, m2;
  size_t retained = 0;
  support::Compare(
      state,
      [&] {
        const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
        auto blender = Blender(map);
        retained = mallinfo2().uordblks + mallinfo2().hblkhd - before;
      },
      [&] {
        for (int lens = 0; lens < 2; ++lens) {
          cv::fisheye::initUndistortRectifyMap(k, d, cv::Matx33d::eye(), k, map, CV_32FC1, m1, m2);
        }
      });
  state.counters["bytes_per_map_pixel"] = static_cast<double>(retained) / map.area();
}
BENCHMARK(Init)->Unit(benchmark::kMillisecond)->UseRealTime();

void SeamPass(benchmark::State& state) {
  const cv::Size map(1600, 800);
  const cv::Mat frame = Frame({6080, 3040});
  auto blender = Blender(map);
  tvq::SeamFinder finder;
  std::vector<cv::Mat> alphas, maps;
  for (int i = 0; i < 2; ++i) {
    alphas.push_back(blender->getBlendAlpha()(blender->lensRects[i]).clone());
    maps.push_back(blender->getFisheye2SphereMap()(blender->lensRects[i]));
  }
  finder.setSphereMap(blender->getSphereMap());
  finder.setAlphas(alphas);
  finder.setFisheye2SphereMaps(maps);
  std::vector<cv::Mat> views(2);
  for (int k = 0; k < 2; ++k) {
    views[k] = cv::Mat::zeros(map, CV_8UC3);
    tvq::remapImage<cv::Vec3b>(frame, views[k], finder.viewMaps[k], finder.viewMasks[k], 0, 1);
  }
  const std::vector<cv::Mat> pair = {frame, frame};
  support::Compare(
      state, [&] { finder.find(pair); },
      [&] {
        for (const auto& [a, b] : {std::pair{0, 1}, {1, 0}}) {
          cv::Mat fa, fb;
          views[a].convertTo(fa, CV_32FC3);
          views[b].convertTo(fb, CV_32FC3);
          std::vector<cv::UMat> images = {fa.getUMat(cv::ACCESS_READ), fb.getUMat(cv::ACCESS_READ)};
          cv::Mat ma = finder.viewMasks[a].clone(), mb = finder.viewMasks[b].clone();
          std::vector<cv::UMat> masks = {ma.getUMat(cv::ACCESS_RW), mb.getUMat(cv::ACCESS_RW)};
          cv::detail::GraphCutSeamFinder cut(cv::detail::GraphCutSeamFinderBase::COST_COLOR,
                                             10000.f, 1000.f);
          cut.find(images, {{0, 0}, {0, 0}}, masks);
        }
      });
}
BENCHMARK(SeamPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void GainAndClip(benchmark::State& state) {
  cv::Mat source(3040, 6080, CV_16UC3);
  cv::RNG(5).fill(source, cv::RNG::UNIFORM, 0, 65536);
  const float factor[3] = {1.25f, 1.0f, 1.5f};
  cv::Mat ours = source.clone(), theirs;
  support::Compare(
      state,
      [&] {
        source.copyTo(ours);
        tvq::stitcher::applyGainAndClip(ours, factor, 60000);
      },
      [&] {
        cv::multiply(source, cv::Scalar(factor[0], factor[1], factor[2]), theirs);
        cv::min(theirs, cv::Scalar::all(60000), theirs);
      });
}
BENCHMARK(GainAndClip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
