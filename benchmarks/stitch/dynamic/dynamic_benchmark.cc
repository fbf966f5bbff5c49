// The dynamic stitcher's matchers and the colour adjustment, each beside OpenCV doing the same
// work on the same data.
#include <sys/resource.h>
#include <tbb/parallel_for.h>

#include <unistd.h>
#include <cmath>
#include <fstream>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "stitch/dynamic/color_adjustment.h"
#include "stitch/dynamic/dynamic_stitcher.h"
#include "stitch/dynamic/integral.h"
#include "stitch/dynamic/template_matcher.h"
#include "support/compare.h"
#include "support/memory.h"

namespace {

using support::ResidentKb;

// Times the dynamic stitcher and the colour adjustment on generated belts, lens images and maps,
// built before the timed loop so that only the work itself is measured. Most benchmarks hand two
// lambdas to support::Compare, which runs ours and then OpenCV's in each iteration over the same
// inputs. StitchMemory and GainTableSamples drive the state loop themselves and report memory
// counters instead. A texture depends only on its size and seed.
cv::Mat Texture(cv::Size size, int seed) {
  cv::Mat noise(size, CV_32FC1);
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 255);
  cv::GaussianBlur(noise, noise, {0, 0}, 1.5);
  cv::normalize(noise, noise, 20, 235, cv::NORM_MINMAX);
  cv::Mat out;
  noise.convertTo(out, CV_8U);
  return out;
}

// The right belt shows the left one moved by dx columns.
std::pair<cv::Mat, cv::Mat> Belts(cv::Size size, int dx, int seed) {
  // The 40 extra columns leave 20 on each side, so dx must stay within -20 to 20 or the right crop
  // leaves the scene. With dx = -6 the right crop starts at column 26: scene column 30 is column
  // 10 in the left belt and column 4 in the right.
  const cv::Mat scene = Texture({size.width + 40, size.height}, seed);
  return {scene(cv::Rect(20, 0, size.width, size.height)).clone(),
          scene(cv::Rect(20 - dx, 0, size.width, size.height)).clone()};
}

void MultiRectangleRun(benchmark::State& state) {
  const cv::Mat strip = Texture({60, 52}, 1);
  const cv::Mat left = Texture({60, 52}, 2);
  std::vector<cv::Rect> rects;
  // Seven templates start at x = 0, 8, ... 48. The eighth, at 52, ends exactly at the 60-column
  // edge and overlaps its neighbour by four columns.
  for (int x = 0; x <= 48; x += 8) rects.emplace_back(x, 9, 8, 35);
  rects.emplace_back(52, 9, 8, 35);
  tvq::myMatchTemplate matcher;
  std::vector<cv::Mat> results(rects.size());
  matcher.setNeedPrepare(true);
  std::vector<cv::Mat> theirs(rects.size());
  // Ours correlates the templates in parallel, so the peer's matches run in parallel too.
  support::Compare(
      state, [&] { matcher.run(strip, left, results, rects, cv::TM_CCOEFF_NORMED); },
      [&] {
        // Each task writes only its own element of the presized vector, so the tasks need no lock.
        tbb::parallel_for(size_t{0}, rects.size(), [&](size_t i) {
          cv::matchTemplate(strip, left(rects[i]), theirs[i], cv::TM_CCOEFF_NORMED);
        });
      });
}
BENCHMARK(MultiRectangleRun);

// Arguments: image width and height, template width and height.
void SingleTemplateRun(benchmark::State& state) {
  const cv::Mat image =
      Texture({static_cast<int>(state.range(0)), static_cast<int>(state.range(1))}, 3);
  // The template is cut from the image itself, so a perfect match exists at (5, 7). The 60 x 52
  // case gives a 53 x 18 result, the 512 x 512 case 449 x 449.
  const cv::Mat templ =
      image(cv::Rect(5, 7, static_cast<int>(state.range(2)), static_cast<int>(state.range(3))))
          .clone();
  tvq::myMatchTemplate matcher;
  cv::Mat ours;
  cv::Mat theirs;
  support::Compare(
      state, [&] { matcher.run(image, templ, ours, cv::TM_CCOEFF_NORMED); },
      [&] { cv::matchTemplate(image, templ, theirs, cv::TM_CCOEFF_NORMED); });
}
BENCHMARK(SingleTemplateRun)->Args({60, 52, 8, 35})->Args({512, 512, 64, 64});

void IntegralImages(benchmark::State& state) {
  // With pixels up to 235 the total stays below 137,052,000 and fits 32 bits, but the squares can
  // add up to about 32 billion, hence the peer's CV_64F for them.
  const cv::Mat image = Texture({180, 3240}, 4);
  cv::Mat sum, sqsum, their_sum, their_sqsum;
  support::Compare(
      state, [&] { tvq::myIntegralImages(image, sum, sqsum); },
      [&] { cv::integral(image, their_sum, their_sqsum, CV_32S, CV_64F); });
}
BENCHMARK(IntegralImages);

// The 60 and 1080 match the belts that Stitch and StitchMemory pass in, so they must change
// together. The float literal keeps 400 / 1080 from truncating to zero.
void InitBelt(tvq::DynamicSticher& s) {
  s.init({}, {}, 0, 20, "", 0, 1, 1, 1, 60, 1080, 0, 0, 60, 7, 400.0f / 1080);
}

// Argument 0: every frame searches in full; 1: a video, tracked after the first frame.
void Stitch(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const auto [left, right] = Belts({60, 1080}, -6, 5);
  tvq::DynamicSticher stitcher;
  InitBelt(stitcher);
  cv::Mat map_left = cv::Mat::zeros(1080, 60, CV_32FC2);
  cv::Mat map_right = map_left.clone();
  cv::Mat l = left.clone();
  cv::Mat r = right.clone();
  // The first video frame runs here, untimed, so that the loop measures only the frames after it.
  if (mode == 1) stitcher.stitch(l, r, map_left, map_right, 1);
  auto flow = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_ULTRAFAST);
  cv::Mat forward, backward;
  support::Compare(
      state,
      [&] {
        // Refilling l and r starts each iteration from the same pixels, whatever stitch does to
        // them. The copies count towards our time.
        left.copyTo(l);
        right.copyTo(r);
        stitcher.stitch(l, r, map_left, map_right, mode);
      },
      [&] {
        flow->calc(left, right, forward);
        flow->calc(right, left, backward);
      });
}
BENCHMARK(Stitch)->Arg(0)->Arg(1);

// 10,000 video frames whose shift wanders: the resident size after the first thousand and at
// the end.
void StitchMemory(benchmark::State& state) {
  std::vector<std::pair<cv::Mat, cv::Mat>> scenes;
  // One seed gives all four pairs the same scene, so only the shift differs.
  for (const int dx : {-2, -5, -8, -4}) scenes.push_back(Belts({60, 1080}, dx, 6));
  for (auto _ : state) {
    tvq::DynamicSticher stitcher;
    InitBelt(stitcher);
    cv::Mat map_left = cv::Mat::zeros(1080, 60, CV_32FC2);
    cv::Mat map_right = map_left.clone();
    cv::Mat l, r;
    long early = 0;
    for (int frame = 0; frame < 10000; ++frame) {
      // The shift changes every 50 frames and the cycle repeats after 200, so the first thousand
      // frames have met each shift five times before the early reading.
      const auto& scene = scenes[(frame / 50) % scenes.size()];
      scene.first.copyTo(l);
      scene.second.copyTo(r);
      stitcher.stitch(l, r, map_left, map_right, 1);
      if (frame == 999) early = ResidentKb();
    }
    state.counters["rss_kb_after_1000"] = static_cast<double>(early);
    state.counters["rss_kb_after_10000"] = static_cast<double>(ResidentKb());
  }
}
BENCHMARK(StitchMemory)->Iterations(1)->Unit(benchmark::kSecond);

constexpr int kMapWidth = 800;
constexpr int kMapHeight = 400;
constexpr int kLensSize = 1024;

// Rows run from +Z at row 0 to -Z at row 399, both poles included. Columns divide by the full
// width, so column 800 would repeat column 0; x = 0 looks along +X, 200 along -Y and 400 along -X.
cv::Vec3f Direction(int x, int y) {
  const double theta = y * CV_PI / (kMapHeight - 1);
  const double phi = 2 * CV_PI - 2 * CV_PI * x / kMapWidth;
  return cv::Vec3f(static_cast<float>(std::sin(theta) * std::cos(phi)),
                   static_cast<float>(std::sin(theta) * std::sin(phi)),
                   static_cast<float>(std::cos(theta)));
}

// Equidistant 200-degree lenses along +X and -X, a 10-degree blend band either side of the seam.
struct Panorama {
  cv::Mat sphere = cv::Mat(kMapHeight, kMapWidth, CV_32FC3);
  std::vector<cv::Mat> weights{cv::Mat(kMapHeight, kMapWidth, CV_32FC1),
                               cv::Mat(kMapHeight, kMapWidth, CV_32FC1)};
  std::vector<cv::Mat> maps{cv::Mat(kMapHeight, kMapWidth, CV_32FC2),
                            cv::Mat(kMapHeight, kMapWidth, CV_32FC2)};
  std::vector<cv::Mat> images;

  Panorama() {
    for (int y = 0; y < kMapHeight; ++y) {
      for (int x = 0; x < kMapWidth; ++x) {
        const cv::Vec3f v = Direction(x, y);
        sphere.at<cv::Vec3f>(y, x) = v;
        // The weight is 0.5 on the seam and reaches 1 or 0 where v[0] is plus or minus sin(10
        // degrees), about 0.174. The two lenses' weights sum to 1.
        const float w = std::clamp(0.5f + v[0] / std::sin(0.1745f) * 0.5f, 0.0f, 1.0f);
        weights[0].at<float>(y, x) = w;
        weights[1].at<float>(y, x) = 1 - w;
        for (int lens = 0; lens < 2; ++lens) {
          // The second lens is the first turned half a circle about Z, so both the axis and the
          // horizontal component change sign.
          const float axis = lens == 0 ? v[0] : -v[0];
          const float u = lens == 0 ? v[1] : -v[1];
          // Straight along the axis u and v[2] are both zero; the floor avoids 0 / 0 and the entry
          // lands on the centre, 0.5.
          const float n = std::max(std::hypot(u, v[2]), 1e-9f);
          // An angle of 1.745 rad (100 degrees) falls 0.475 from the centre, just inside the
          // picture. Directions further out can map outside 0 to 1, but their blend weight is
          // zero. The clamp keeps rounding from turning acos into NaN.
          const float rho = std::acos(std::clamp(axis, -1.0f, 1.0f)) / 1.745f * 0.475f;
          maps[lens].at<cv::Vec2f>(y, x) = {0.5f + rho * u / n, 0.5f + rho * v[2] / n};
        }
      }
    }
    for (int lens = 0; lens < 2; ++lens) {
      cv::Mat image(kLensSize, kLensSize, CV_8UC3);
      cv::randu(image, 40, 200);
      cv::GaussianBlur(image, image, {0, 0}, 3);
      // The second lens is 15 percent darker, which gives the adjustment a difference to even out.
      images.push_back(image * (lens == 0 ? 1.0 : 0.85));
    }
  }

  tvq::ColorAdjustment Adjustment(int mode) const {
    tvq::ColorAdjustment adjustment;
    adjustment.setSphereMap(sphere);
    adjustment.setBlendAlphas(weights);
    adjustment.setFisheyeMaps(maps);
    adjustment.setAdjustMode(mode);
    return adjustment;
  }
};

void RampGainMaps(benchmark::State& state) {
  const Panorama p;
  tvq::ColorAdjustment adjustment = p.Adjustment(1);
  // The peer's four remaps: both lenses into the panorama and, as ours does for each lens, that
  // lens's gain image back through the rotation.
  std::vector<cv::Mat> pixel_maps(2);
  for (int lens = 0; lens < 2; ++lens) {
    // The maps hold fractions of the image, while cv::remap wants pixels: 0.5 becomes 512.
    pixel_maps[lens] = p.maps[lens] * static_cast<double>(kLensSize);
  }
  cv::Mat rotation(kMapHeight, kMapWidth, CV_32FC2);
  for (int y = 0; y < kMapHeight; ++y) {
    for (int x = 0; x < kMapWidth; ++x) {
      const cv::Vec3f v = Direction(x, y);
      // Adding a full turn before fmod brings atan2's negative angles into 0 to 2 pi. This grid
      // has its poles on the X axis: +X goes to row 0 and -X to row 399. An angle of 0 gives
      // column 800, which BORDER_WRAP takes back to column 0.
      const float lambda = std::fmod(std::atan2(v[1], -v[2]) + 6.2831855f, 6.2831855f);
      rotation.at<cv::Vec2f>(y, x) = {(6.2831855f - lambda) / 6.2831855f * kMapWidth,
                                      std::acos(v[0]) / 3.1415927f * (kMapHeight - 1)};
    }
  }
  const cv::Mat gains(kMapHeight, kMapWidth, CV_32FC3, cv::Scalar::all(1));
  cv::Mat out0, out1, out2, out3;
  support::Compare(
      state, [&] { adjustment.calcGainMaps(p.images); },
      [&] {
        cv::remap(p.images[0], out0, pixel_maps[0], cv::noArray(), cv::INTER_LINEAR);
        cv::remap(p.images[1], out1, pixel_maps[1], cv::noArray(), cv::INTER_LINEAR);
        cv::remap(gains, out2, rotation, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
        cv::remap(gains, out3, rotation, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
      });
}
BENCHMARK(RampGainMaps)->Unit(benchmark::kMillisecond);

// On Linux ru_maxrss is in kB and is the high-water mark of the whole process. It never falls, so
// a difference shows only growth beyond every earlier peak, including those of benchmarks run
// before.
long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Mode 2 collects every overlap pixel once per window that holds it; the growth of the peak
// resident size over the first frame shows how much that takes.
void GainTableSamples(benchmark::State& state) {
  const Panorama p;
  tvq::ColorAdjustment adjustment = p.Adjustment(2);
  // With failbit set, insertions into std::cout do nothing until clear() below restores the
  // stream.
  std::cout.setstate(std::ios::failbit);  // the solver's progress lines
  for (auto _ : state) {
    const long before = PeakKb();
    adjustment.calcGainMaps(p.images);
    state.counters["peak_growth_kb"] = static_cast<double>(PeakKb() - before);
  }
  std::cout.clear();
}
// A single iteration, because the peak stays up after the first frame and a later pass would
// overwrite the counter with a smaller growth.
BENCHMARK(GainTableSamples)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
